// The package writer: the objects laid out as a package0 file with one
// part. Every number is big-endian; pointer Refs are file offsets plus 1.
#include <algorithm>

#include "formats/package_format.h"
#include "pkgbuild/pkgbuild.h"

namespace pkgbuild {

namespace {

// Overwrites four bytes that must already exist; it never grows the vector.
void Put32(std::vector<uint8_t>& out, uint32_t at, uint32_t w) {
  for (int k = 0; k < 4; k++) out[at + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
}

// Sums in 64 bits and caps the result at one above the limit, so an oversized payload can't wrap
// to a small number and Write can still refuse it.
uint32_t PayloadSize(const Obj& o) {
  uint64_t n = 0;
  for (const Piece& p : o.payload) n += p.isRef ? 4 : p.bytes.size();
  return n > kMaxPayloadSize ? kMaxPayloadSize + 1 : static_cast<uint32_t>(n);
}

// Text of the directory's variable data: UTF-16 big-endian with a 0 unit.
void PutText(std::vector<uint8_t>& out, const std::vector<uint16_t>& units) {
  for (uint16_t u : units) {
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

// Works in two passes: the first gives every kept object its offset, the second writes the bytes.
// A Ref may point to a later object, so all offsets must be known before any Ref is written.
std::vector<uint8_t> Package::Write(SourcePos where) const {
  std::vector<uint8_t> variable;
  PutText(variable, info.copyright);
  uint32_t copyrightSize = static_cast<uint32_t>(variable.size());
  PutText(variable, info.name);
  uint32_t nameSize = static_cast<uint32_t>(variable.size()) - copyrightSize;
  uint32_t infoOffset = info.partInfo.empty() ? 0 : static_cast<uint32_t>(variable.size());
  variable.insert(variable.end(), info.partInfo.begin(), info.partInfo.end());
  variable.insert(variable.end(), info.directoryExtra.begin(), info.directoryExtra.end());
  // The info's offset and length are 16-bit fields.
  if (infoOffset > 0xFFFF || info.partInfo.size() > 0xFFFF)
    Fail(where, ".part-info does not fit: it must end within 65535 bytes of the copyright's start");
  uint32_t directorySize = RoundUp8(kFixedDirectorySize + kPartEntrySize + static_cast<uint32_t>(variable.size()));

  // Each object at the next multiple of 8; the last one is not padded.
  std::vector<uint32_t> offsets(objects_.size(), 0);
  // 64-bit, so that passing 4 GB is seen by the check below instead of wrapping.
  uint64_t at = directorySize, end = directorySize;
  for (size_t k = 0; k < objects_.size(); k++) {
    if (objects_[k].omitted) continue;
    uint32_t payload = PayloadSize(objects_[k]);
    if (payload > kMaxPayloadSize) Fail(where, "an object is larger than 16777215 bytes");
    offsets[k] = static_cast<uint32_t>(at);
    end = at + kHeaderSize + payload;
    // If an object starts at 96 and takes 17 bytes with its header, end is 113 and the next one
    // starts at 120.
    at = (end + 7) & ~uint64_t{7};
    if (at > 0xFFFFFFF0u) Fail(where, "package larger than 4 GB");
  }

  // Objects start at multiples of 8, so the added 1 lands in clear low bits: an object at 96 is
  // stored as 97. Other values go out as their resolved word.
  auto word = [&](const Value& v) -> uint32_t {
    Value r = Resolve(v);
    return r.kind == Value::kObject ? offsets[r.object] + 1 : r.word;
  };

  std::vector<uint8_t> out(directorySize, 0);
  out.reserve(end);
  std::copy_n("package0", kSignatureLength, out.begin() + kSignatureField);
  std::copy_n("xxxx", 4, out.begin() + kTypeField);
  Put32(out, kFlagsField, info.flags);
  Put32(out, kVersionField, info.version);
  Put32(out, kCopyrightField, copyrightSize);                  // offset 0
  Put32(out, kNameField, copyrightSize << 16 | nameSize);      // follows the copyright
  Put32(out, kPackageSizeField, static_cast<uint32_t>(end));
  Put32(out, kDateField, info.created);                        // 0 unless given, so output is reproducible
  Put32(out, kDirectorySizeField, directorySize);
  Put32(out, kNumPartsField, 1);
  uint32_t partSize = static_cast<uint32_t>(end) - directorySize;
  uint32_t e = kFixedDirectorySize;
  Put32(out, e + kPartOffsetField, 0);                         // right after the directory
  Put32(out, e + kPartSizeField, partSize);
  Put32(out, e + kPartSize2Field, partSize);
  std::copy_n(info.partType, 4, out.begin() + e + kPartTypeField);
  Put32(out, e + kPartFlagsField, info.partFlags);
  Put32(out, e + kPartInfoField, infoOffset << 16 | static_cast<uint32_t>(info.partInfo.size()));
  std::copy(variable.begin(), variable.end(), out.begin() + kFixedDirectorySize + kPartEntrySize);

  for (size_t k = 0; k < objects_.size(); k++) {
    const Obj& o = objects_[k];
    if (o.omitted) continue;
    // Fills the alignment gap after the previous object with zeros; the next resize makes room for
    // this object, which Put32 and the copy need.
    out.resize(offsets[k], 0);
    uint32_t size = kHeaderSize + PayloadSize(o);
    out.resize(offsets[k] + size, 0);
    uint32_t p = offsets[k];
    // The size, header included, fills the upper 24 bits: 17 bytes with flags 0x40 give
    // 0x00001140.
    Put32(out, p, size << 8 | o.flags);
    Put32(out, p + 4, 0);
    Put32(out, p + 8, word(o.cls));
    p += kHeaderSize;
    // Pieces follow one another without padding, so p advances exactly by what PayloadSize
    // counted.
    for (const Piece& piece : o.payload) {
      if (piece.isRef) {
        Put32(out, p, word(piece.ref));
        p += 4;
      } else {
        std::copy(piece.bytes.begin(), piece.bytes.end(), out.begin() + p);
        p += static_cast<uint32_t>(piece.bytes.size());
      }
    }
  }
  return out;
}

}  // namespace pkgbuild
