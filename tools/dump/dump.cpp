// One file through ktr-dump: the directory, read here; the objects, loaded
// by the VM's own loader for inspection (its byte order, relocation and
// checks), whose refusal is a message instead of the end of the process.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dump/dump.h"
#include "objects/symbols.h"
#include "package/loader.h"

namespace ktrdump {

namespace {

// The root ktr-asm writes: a one-element array of class nil that nothing refers to.
bool StandardRoot(const Model& m) {
  // A payload of 4 bytes is one slot. Model takes back the count it makes when it starts at the
  // root, so a RefCount of 0 means that no object points to it.
  Offset root = ObjectAddress(m.part().root);
  return FlagByte(root) == kArrayKind && ClassWord(root) == NILREF && PayloadSize(root) == 4 && m.RefCount(root) == 0;
}

std::string PartDataNotes(const Directory& dir) {
  std::string notes;
  if (dir.numParts != 1)
    notes += "  note: the directory lists " + std::to_string(dir.numParts) +
             " parts; the loader reads everything after the directory as one run of objects\n";
  else if (!dir.parts.empty() && dir.parts[0].offset != 0)
    notes += "  note: part 0 does not start right after the directory; the loader reads from there anyway\n";
  // The low two bits hold the kind of part, and 1 is a NewtonScript part; this is noted even when
  // one of the notes above applies.
  if (!dir.parts.empty() && (dir.parts[0].flags & 3) != 1)
    notes += "  note: part 0 is not marked as a NewtonScript part\n";
  return notes;
}

bool FollowPath(const Model& m, const std::string& path, Ref& value, std::string& error) {
  // The path starts at the part frame, element 0 of the root array. For "a.2", slot a of that
  // frame is looked up first, then slot or element 2 of what it holds.
  value = GetElement(m.part().root, 0);
  size_t start = 0;
  // The test is <= so that a trailing dot is caught: after "a" in "a.", start equals the size and
  // one more round finds an empty name. For plain "a", start is already past the size and the loop
  // ends.
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    if (dot == std::string::npos) dot = path.size();
    std::string part = path.substr(start, dot - start);
    start = dot + 1;
    if (part.empty()) {
      error = "empty name in slot path " + path;
      return false;
    }
    // At most eight digits, so atoi below can't overflow an int.
    bool digits = part.find_first_not_of("0123456789") == std::string::npos && part.size() < 9;
    SlotLookup slot = m.FindSlot(value, part.c_str());  // nothing found unless value is a frame
    if (slot.found) {
      // A slot name is tried before an index, so a frame slot whose name is all digits can be
      // reached.
      value = slot.value;
    } else if (digits && m.InPart(value) && ObjectKind(ObjectAddress(value)) == kArrayKind &&
               static_cast<uint32_t>(std::atoi(part.c_str())) < SlotCount(ObjectAddress(value))) {
      value = Slot(ObjectAddress(value), static_cast<uint32_t>(std::atoi(part.c_str())));
    } else {
      error = "no slot " + part + " on the path " + path;
      return false;
    }
  }
  return true;
}

// 8-bit directory bytes: a string when they are mostly text, else x"...".
std::string DirectoryBytesSource(const std::vector<uint8_t>& bytes) {
  size_t text = std::count_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
  // Compares in integers for a share of at least three quarters: 3 text bytes of 4 give 12 >= 12
  // and a string, 7 of 10 give 28 < 30 and hex. In a string each byte becomes one 16-bit unit.
  if (4 * text >= 3 * bytes.size()) return StringLiteral(std::vector<uint16_t>(bytes.begin(), bytes.end()));
  std::string s = "x\"";
  for (uint8_t b : bytes) s += Hex(b, 2);
  return s + "\"";
}

std::string SourceDirectives(const Directory& dir, const Model& model) {
  std::string s = "; ktr-asm source written by ktr-dump\n";
  std::vector<uint16_t> units;
  // ktr-asm takes at most 32000 characters of each.
  if (InfoText(dir, dir.nameOffset, dir.nameLength, units) && !units.empty() && units.size() <= 32000)
    s += ".name " + StringLiteral(units) + "\n";
  if (InfoText(dir, dir.copyrightOffset, dir.copyrightLength, units) && !units.empty() && units.size() <= 32000)
    s += ".copyright " + StringLiteral(units) + "\n";
  if (dir.flags != 0) s += ".flags 0x" + Hex(dir.flags, 8) + "\n";
  if (dir.version != 0) s += ".version " + std::to_string(dir.version) + "\n";
  if (dir.date != 0) s += ".created \"" + DateText(dir.date) + "\"\n";
  if (!dir.parts.empty()) {
    // Only the first part entry is turned into directives.
    const PartEntry& e = dir.parts[0];
    // Flags of 0x81, like the type "form" below, get no directive.
    if (e.flags != 0x81) s += ".part-flags 0x" + Hex(e.flags, 8) + "\n";
    if (std::memcmp(e.type, "form", 4) != 0) {
      std::vector<uint16_t> type(e.type, e.type + 4);
      // Where char is signed, a type byte such as 0xE9 widens to 0xFFE9; the mask brings it back
      // to 0x00E9.
      for (uint16_t& u : type) u &= 0xFF;
      s += ".part-type " + StringLiteral(type) + "\n";
    }
    // Keeps the iterators below inside the variable data; a reference that runs outside it gets no
    // directive.
    if (e.infoLength != 0 && uint32_t{e.infoOffset} + e.infoLength <= dir.variable.size())
      s += ".part-info " +
           DirectoryBytesSource(std::vector<uint8_t>(dir.variable.begin() + e.infoOffset,
                                                     dir.variable.begin() + e.infoOffset + e.infoLength)) +
           "\n";
  }
  uint32_t extraOffset = 0;
  std::vector<uint8_t> extra = ExtraDirectoryBytes(dir, &extraOffset);
  if (!extra.empty()) s += ".directory-extra " + DirectoryBytesSource(extra) + "\n";
  if (model.MapClass() != 0) s += ".map-class " + std::to_string(model.MapClass()) + "\n";
  return s + "\n";
}

// The views of a loaded part.
int DumpPart(const std::string& path, const Options& options, const Directory& dir, const Part& part,
             std::string& out, std::string& err) {
  std::string error;
  // Walks the loaded objects at once and reads them again on later calls, so the package must stay
  // loaded until this function returns.
  Model model(part);

  // A slot path takes over the whole output: no part summary or notes are written, just the path
  // and its value.
  if (!options.slotPath.empty()) {
    Ref value;
    if (!FollowPath(model, options.slotPath, value, error)) {
      err += "ktr-dump: " + path + ": " + error + "\n";
      return 1;
    }
    out += options.slotPath + ": ";
    PrintValue(model, value, false, options.full, 0, out, error);
    out += "\n";
    return 0;
  }

  // ObjectCount covers every object laid out in the part, Reachable only those found from the
  // root; the difference is what the root does not lead to.
  uint32_t unreachable = model.ObjectCount() - static_cast<uint32_t>(model.Reachable().size());
  if (options.mode == Options::Mode::kAsm) {
    // Built apart from out, so that a value that can't be written as source leaves no
    // half-finished text on standard output.
    std::string text = SourceDirectives(dir, model);
    if (!StandardRoot(model))
      text += "; note: the root object is not a one-element array of class nil; only its element 0 is written\n";
    if (unreachable != 0)
      text += "; note: " + std::to_string(unreachable) + " objects not reachable from the root are not written\n";
    if (!PrintValue(model, GetElement(part.root, 0), true, false, 0, text, error)) {
      err += "ktr-dump: " + path + ": can't write source: " + error + "\n";
      return 1;
    }
    out += text + "\n";
    return 0;
  }

  out += "Part data\n  " + std::to_string(part.size) + " bytes at file offset " + std::to_string(part.fileOffset) +
         ", " + std::to_string(model.ObjectCount()) + " objects";
  if (unreachable != 0) out += ", " + std::to_string(unreachable) + " not reachable from the root";
  out += "\n" + PartDataNotes(dir);
  if (options.mode == Options::Mode::kRaw) {
    PrintRaw(model, options.full, out);
    return 0;
  }
  // With the usual root, only the part frame is shown. Any other root is printed whole, so that
  // what sets it apart stays visible.
  if (StandardRoot(model)) {
    out += "Part frame:\n";
    PrintValue(model, GetElement(part.root, 0), false, options.full, 0, out, error);
  } else {
    out += "Root object (element 0 is the part frame):\n";
    PrintValue(model, part.root, false, options.full, 0, out, error);
  }
  out += "\n";
  return 0;
}

}  // namespace

int DumpFile(const std::string& path, const Options& options, std::string& out, std::string& err) {
  Directory dir;
  std::string error;
  std::vector<uint8_t> bytes;
  // The order matters: ReadDirectory runs only once the bytes are complete, and either failure
  // leaves its message in error.
  if (!ReadInput(path, bytes, error) || !ReadDirectory(bytes, path, dir, error)) {
    err += "ktr-dump: " + error + "\n";
    return 1;
  }
  // Also true in raw mode, which shows the directory as well; only source output and a single slot
  // value go without it.
  bool person = options.mode != Options::Mode::kAsm && options.slotPath.empty();
  if (person) {
    out += "File " + path + "\n";
    PrintDirectory(dir, out);
  }

  // The loader seeks; a memory stream serves pipes and files alike.
  InspectedPackage loaded;
  // The stream reads directly from bytes, which must stay alive and unchanged while it is in use.
  // The size can't be 0 here, since ReadDirectory has already required a signature.
  if (FILE* file = fmemopen(bytes.data(), bytes.size(), "rb")) {
    loaded = InspectPackage(file, path.c_str());
  } else {
    loaded.refusal = "ktr-dump: can't read " + path + " from memory";
  }
  // Also handles a failed fmemopen, which sets the same field. The directory already in out is
  // kept, so the user still sees what could be read.
  if (!loaded.refusal.empty()) {
    std::string place;
    // A negative offset means that the refusal names no place in the file.
    if (loaded.place.fileOffset >= 0) {
      uint32_t at = static_cast<uint32_t>(loaded.place.fileOffset);
      place = std::string(loaded.place.reference ? "the reference" : "the object") + " at file offset " +
              std::to_string(at) + " (0x" + Hex(at, 8) + ")";
    }
    if (person) {
      out += "Part data\n  not decoded: " + loaded.refusal + "\n";
      if (!place.empty()) out += "  refused: " + place + "\n";
    }
    err += "ktr-dump: " + path + ": objects not decoded: " + loaded.refusal + "\n";
    if (!place.empty()) err += "ktr-dump: " + path + ": refused " + place + "\n";
    return 1;
  }
  // The file offset of the part data is the declared directory size, and Model adds to it to give
  // each object's file offset.
  Part part{loaded.entry.partBase, loaded.entry.partSize, dir.directorySize, loaded.entry.root};
  int code = DumpPart(path, options, dir, part, out, err);
  // Released only after DumpPart is done, because the part and its model refer to objects in the
  // loaded package.
  ReleaseInspectedPackage(loaded);
  return code;
}

}  // namespace ktrdump
