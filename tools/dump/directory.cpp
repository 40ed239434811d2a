// The package directory: read field by field from the file with every
// length checked against the file, so a truncated or inconsistent directory
// is described rather than trusted.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dump/dump.h"
#include "formats/package_format.h"

namespace ktrdump {

namespace {

constexpr uint64_t kMaxInput = uint64_t{1} << 32;  // a package's sizes are 32-bit
// Seconds from 1904-01-01 (the Newton epoch) to 1970-01-01.
constexpr int64_t kNewtonEpoch = 2082844800;

// Does no bounds check: the caller must know that at + 3 is inside the vector. Each byte is
// widened to 32 bits before its shift, so a top byte of 0x80 or more does not land in the sign bit
// of an int.
uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
uint16_t Big16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

std::string FourChars(const char* c, size_t n) {
  std::string s;
  for (size_t k = 0; k < n; k++) {
    // Goes through uint8_t because char may be signed; a byte such as 0xE9 would otherwise be
    // negative and give the wrong hex.
    uint8_t u = static_cast<uint8_t>(c[k]);
    // Backslash and quote are escaped too, so a \x in the output always stands for one byte of the
    // file.
    if (u >= 0x20 && u < 0x7F && u != '\\' && u != '"') {
      s += static_cast<char>(u);
    } else {
      s += "\\x" + Hex(u, 2);
    }
  }
  return "\"" + s + "\"";
}

// Flag bits of the Newton package format that this tool names.
std::string PackageFlagsText(uint32_t flags) {
  // Bits without an entry here are left out of the text; PrintDirectory shows the whole word in
  // hex beside it, so they are not lost. For example 0x90000000 gives "auto-remove, no
  // compression".
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{0x80000000u, "auto-remove"},
                {0x40000000u, "copy-protected"},
                {0x10000000u, "no compression"},
                {0x04000000u, "relocation data"},
                {0x02000000u, "faster compression"}};
  std::string s;
  for (const auto& n : kNames)
    if (flags & n.bit) s += std::string(s.empty() ? "" : ", ") + n.name;
  return s;
}

std::string PartFlagsText(uint32_t flags) {
  static const char* const kKinds[] = {"protocol part", "NewtonScript part", "raw part", "package part"};
  // The low two bits are a number, not separate flags, and the mask keeps the index inside the
  // four names. 0x81 gives "NewtonScript part, notify".
  std::string s = kKinds[flags & 3];
  if (flags & 0x10) s += ", auto-load";
  if (flags & 0x20) s += ", auto-remove";
  if (flags & 0x80) s += ", notify";
  if (flags & 0x100) s += ", auto-copy";
  return s;
}

void Line(std::string& out, const char* field, const std::string& value) {
  char pad[32];
  // Pads the field name to 16 columns so the values line up; a longer name would push its value to
  // the right, and snprintf cuts it at the buffer's end.
  std::snprintf(pad, sizeof pad, "  %-16s", field);
  out += pad;
  out += value;
  out += '\n';
}

std::string InfoRefText(const Directory& dir, uint16_t offset, uint16_t length) {
  std::vector<uint16_t> units;
  std::string where = "(offset " + std::to_string(offset) + ", " + std::to_string(length) + " bytes)";
  // Tested before the range, so an empty reference reads as "none" even when its offset lies
  // outside the variable data.
  if (length == 0) return "none " + where;
  if (!InfoText(dir, offset, length, units)) return "outside the directory " + where;
  return StringLiteral(units);
}

}  // namespace

bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  bool standardInput = path == "-";
  FILE* f = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "can't open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // A directory can be opened with fopen on some systems and fails only when read, so it is turned
  // away here with a clearer message.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Standard input belongs to the process and is left open on every way out; only a file opened
    // here is closed.
    if (!standardInput) std::fclose(f);
    error = path + " is not a regular file";
    return false;
  }
  // Read whole, whatever it is (a file, a pipe, /dev/stdin): the views seek.
  bytes.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Checked before the block is appended, so the vector never grows past the limit; an input of
    // exactly 4 GB still passes.
    if (bytes.size() + n > kMaxInput) {
      if (!standardInput) std::fclose(f);
      error = path + " is larger than 4 GB";
      return false;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
    // Stops an endless or huge input early. The result is still true: ReadDirectory makes the same
    // comparison and gives the message.
    if (bytes.size() >= 7 && std::memcmp(bytes.data(), "package", 7) != 0) break;  // shown as no package
  }
  bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may itself change errno.
  int savedErrno = errno;
  if (!standardInput) std::fclose(f);
  if (failed) {
    error = "can't read " + path + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

bool ReadDirectory(const std::vector<uint8_t>& file, const std::string& path, Directory& dir, std::string& error) {
  dir.fileSize = file.size();

  // The fixed part, then as much of the declared directory as the file holds.
  std::vector<uint8_t> head(kFixedDirectorySize, 0);
  size_t got = std::min<size_t>(kFixedDirectorySize, file.size());
  // Bytes that a short file lacks stay 0 in head, so the fixed fields below can be read without a
  // check on each one.
  std::copy_n(file.begin(), got, head.begin());
  // Only the first seven bytes are compared; the whole signature is copied below and shown as
  // found.
  if (got < kSignatureLength || std::memcmp(head.data(), "package", 7) != 0) {
    error = path + " is not a package (it does not begin with \"package\")";
    return false;
  }
  std::memcpy(dir.signature, head.data() + kSignatureField, kSignatureLength);
  if (got < kFixedDirectorySize)
    dir.problems.push_back("the file ends inside the directory's fixed fields (" + std::to_string(got) +
                           " of 52 bytes)");
  std::memcpy(dir.type, head.data() + kTypeField, 4);
  dir.flags = Big32(head, kFlagsField);
  dir.version = Big32(head, kVersionField);
  dir.copyrightOffset = Big16(head, kCopyrightField);
  dir.copyrightLength = Big16(head, kCopyrightField + 2);
  dir.nameOffset = Big16(head, kNameField);
  dir.nameLength = Big16(head, kNameField + 2);
  dir.size = Big32(head, kPackageSizeField);
  dir.date = Big32(head, kDateField);
  dir.reserved2 = Big32(head, kReserved2Field);
  dir.reserved3 = Big32(head, kReserved3Field);
  dir.directorySize = Big32(head, kDirectorySizeField);
  dir.numParts = Big32(head, kNumPartsField);
  // A file cut off inside the fixed fields stops here: parts and variable data stay empty, and no
  // size is compared, since the missing fields are only zeros.
  if (got < kFixedDirectorySize) return true;

  if (dir.size != dir.fileSize)
    dir.problems.push_back("the package size (" + std::to_string(dir.size) + ") is not the file size (" +
                           std::to_string(dir.fileSize) + ")");
  if (dir.directorySize < kFixedDirectorySize) dir.problems.push_back("the directory size is below 52 bytes");
  if (dir.directorySize > dir.fileSize) dir.problems.push_back("the directory size runs past the end of the file");

  // The smaller of the declared and the real end bounds everything below. With a directory size of
  // 200 in a file of 120 bytes, rest gets bytes 52 to 119, which is 68 bytes.
  uint64_t dirEnd = std::min<uint64_t>(dir.directorySize, dir.fileSize);
  std::vector<uint8_t> rest;
  if (dirEnd > kFixedDirectorySize) rest.assign(file.begin() + kFixedDirectorySize, file.begin() + static_cast<ptrdiff_t>(dirEnd));

  // Multiplied in 64 bits because numParts comes straight from the file and the product could wrap
  // in 32.
  uint64_t entriesEnd = uint64_t{dir.numParts} * kPartEntrySize;
  if (entriesEnd > rest.size())
    dir.problems.push_back("the " + std::to_string(dir.numParts) + " part entries do not fit in the directory");
  // Ends at the last entry that fits whole, so a huge numParts costs nothing. parts can thus be
  // shorter than numParts, which keeps the declared count; index by parts.size().
  for (uint64_t k = 0; k < dir.numParts && (k + 1) * kPartEntrySize <= rest.size(); k++) {
    size_t at = static_cast<size_t>(k * kPartEntrySize);
    PartEntry e;
    e.offset = Big32(rest, at + kPartOffsetField);
    e.size = Big32(rest, at + kPartSizeField);
    e.size2 = Big32(rest, at + kPartSize2Field);
    std::memcpy(e.type, rest.data() + at + kPartTypeField, 4);
    e.reserved1 = Big32(rest, at + kPartReserved1Field);
    e.flags = Big32(rest, at + kPartFlagsField);
    e.infoOffset = Big16(rest, at + kPartInfoField);
    e.infoLength = Big16(rest, at + kPartInfoField + 2);
    e.reserved2 = Big32(rest, at + kPartReserved2Field);
    dir.parts.push_back(e);
  }
  // When the entries overrun the directory, the variable data is empty and starts at its end.
  uint64_t variableAt = std::min<uint64_t>(entriesEnd, rest.size());
  dir.variableStart = static_cast<uint32_t>(kFixedDirectorySize + variableAt);
  dir.variable.assign(rest.begin() + static_cast<ptrdiff_t>(variableAt), rest.end());
  return true;
}

bool InfoText(const Directory& dir, uint16_t offset, uint16_t length, std::vector<uint16_t>& units) {
  units.clear();
  // Summed in 32 bits: two 16-bit values give at most 131070, so the sum can't wrap and slip past
  // the test.
  if (uint32_t{offset} + length > dir.variable.size()) return false;
  // An odd last byte is ignored: a length of 5 gives two units.
  for (uint32_t k = 0; k + 1 < length; k += 2) {
    uint16_t u = static_cast<uint16_t>((dir.variable[offset + k] << 8) | dir.variable[offset + k + 1]);
    units.push_back(u);
  }
  // Drops one terminator only; further zeros before it remain part of the text.
  if (!units.empty() && units.back() == 0) units.pop_back();
  return true;
}

std::string DateText(uint32_t seconds) {
  // Subtracts in signed 64 bits, because dates before 1970 become negative: 0 is 1904-01-01, and
  // 2082844800 is 1970-01-01.
  time_t t = static_cast<time_t>(int64_t{seconds} - kNewtonEpoch);
  struct tm tm;
  char text[64];
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return "?";
  return text;
}

std::vector<uint8_t> ExtraDirectoryBytes(const Directory& dir, uint32_t* offset) {
  // Finds the highest end of any reference. One that points past the variable data raises it
  // beyond the end, and then no extra bytes are reported.
  uint64_t end = uint64_t{dir.copyrightOffset} + dir.copyrightLength;
  end = std::max(end, uint64_t{dir.nameOffset} + dir.nameLength);
  for (const PartEntry& e : dir.parts) end = std::max(end, uint64_t{e.infoOffset} + e.infoLength);
  *offset = static_cast<uint32_t>(end);
  if (end >= dir.variable.size()) return {};
  std::vector<uint8_t> extra(dir.variable.begin() + static_cast<ptrdiff_t>(end), dir.variable.end());
  // Rounds the file position after n extra bytes up to a multiple of 8. With variableStart + end
  // at 104, eight extra bytes ending in three zeros give 112, and five bytes (109) still round to
  // 112, so the three zeros go. Eight zeros shrink to one, since none at all would round to 104.
  auto rounded = [&](size_t n) { return (uint64_t{dir.variableStart} + end + n + 7) & ~uint64_t{7}; };
  uint64_t size = rounded(extra.size());
  while (!extra.empty() && extra.back() == 0 && rounded(extra.size() - 1) == size) extra.pop_back();
  return extra;
}

void PrintDirectory(const Directory& dir, std::string& out) {
  out += "Package directory\n";
  Line(out, "signature", FourChars(dir.signature, 8));
  Line(out, "type", FourChars(dir.type, 4));
  std::string flags = "0x" + Hex(dir.flags, 8);
  std::string named = PackageFlagsText(dir.flags);
  Line(out, "flags", named.empty() ? flags : flags + " (" + named + ")");
  Line(out, "version", std::to_string(dir.version));
  Line(out, "name", InfoRefText(dir, dir.nameOffset, dir.nameLength));
  Line(out, "copyright", InfoRefText(dir, dir.copyrightOffset, dir.copyrightLength));
  Line(out, "size", std::to_string(dir.size) + " bytes (file " + std::to_string(dir.fileSize) + " bytes)");
  Line(out, "created", dir.date == 0 ? std::string("0 (not set)") : DateText(dir.date));
  Line(out, "directory size", std::to_string(dir.directorySize) + " bytes");
  Line(out, "parts", std::to_string(dir.numParts));
  // Goes through the entries actually read, which may be fewer than the count printed above.
  for (size_t k = 0; k < dir.parts.size(); k++) {
    const PartEntry& e = dir.parts[k];
    out += "Part " + std::to_string(k) + "\n";
    Line(out, "type", FourChars(e.type, 4));
    Line(out, "flags", "0x" + Hex(e.flags, 8) + " (" + PartFlagsText(e.flags) + ")");
    // Part offsets count from the end of the directory; the sum is made in 64 bits so that it
    // can't wrap.
    Line(out, "offset", std::to_string(e.offset) + " (file offset " +
                            std::to_string(uint64_t{dir.directorySize} + e.offset) + ")");
    Line(out, "size", std::to_string(e.size) + " bytes" +
                          (e.size2 != e.size ? " (size2 " + std::to_string(e.size2) + ")" : std::string()));
    if (e.infoLength != 0) {
      std::vector<uint16_t> units;
      std::string info = "offset " + std::to_string(e.infoOffset) + ", " + std::to_string(e.infoLength) + " bytes";
      // Guards the byte reads below; a bad reference is described and the listing goes on.
      if (uint32_t{e.infoOffset} + e.infoLength > dir.variable.size()) {
        info += ", outside the directory";
      } else {
        info += ":";
        for (uint32_t b = 0; b < e.infoLength && b < 32; b++) info += " " + Hex(dir.variable[e.infoOffset + b], 2);
        if (e.infoLength > 32) info += " ...";
      }
      Line(out, "info", info);
    }
  }
  uint32_t extraOffset = 0;
  std::vector<uint8_t> extra = ExtraDirectoryBytes(dir, &extraOffset);
  if (!extra.empty()) {
    std::string text = "offset " + std::to_string(extraOffset) + ", " + std::to_string(extra.size()) + " bytes:";
    for (size_t b = 0; b < extra.size() && b < 32; b++) text += " " + Hex(extra[b], 2);
    if (extra.size() > 32) text += " ...";
    Line(out, "unnamed data", text);
  }
  // The notes come last because they gather what ReadDirectory found anywhere in the directory.
  for (const std::string& p : dir.problems) out += "  note: " + p + "\n";
}

}  // namespace ktrdump
