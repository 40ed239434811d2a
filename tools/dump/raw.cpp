// The raw view: every object of the part in file order, with its file
// offset, header fields and payload, pointers shown as file offsets.
#include <set>

#include "dump/dump.h"
#include "objects/symbols.h"

namespace ktrdump {

namespace {

// Four lines of 16 bytes; a longer payload is cut here unless the full view is asked for.
constexpr uint32_t kShortBytes = 64;

// InPart comes first because the later tests read the object's header, which must lie inside the
// part. Callers rely on this check before they call SymbolName.
bool NamedSymbol(const Model& m, Ref r) {
  return m.InPart(r) && ObjectKind(ObjectAddress(r)) == kBinaryKind && ClassWord(ObjectAddress(r)) == kSymbolClass &&
         PayloadSize(ObjectAddress(r)) >= 5;
}

std::string Word(const Model& m, Ref r) {
  if (!IsPointer(r)) return ImmediateText(r);
  // A pointer that leaves the part has no file offset to show, so its raw value is printed.
  if (!m.InPart(r)) return "#0x" + Hex(r, 8);
  std::string s = "-> " + Hex(m.FileOffset(ObjectAddress(r)), 8);
  if (NamedSymbol(m, r)) s += " " + SymbolLiteral(SymbolName(r));
  return s;
}

void HexLines(const uint8_t* p, uint32_t n, bool full, std::string& out) {
  // With n = 100 and full off, 64 bytes are shown and the trailer reports 36 more; n = 64 prints
  // whole, with no trailer.
  uint32_t shown = full || n <= kShortBytes ? n : kShortBytes;
  for (uint32_t at = 0; at < shown; at += 16) {
    out += "            " + Hex(at, 4) + " ";
    for (uint32_t k = at; k < at + 16 && k < shown; k++) out += " " + Hex(p[k], 2);
    out += "\n";
  }
  if (shown < n) out += "            ... " + std::to_string(n - shown) + " more bytes\n";
}

}  // namespace

void PrintRaw(const Model& m, bool full, std::string& out) {
  const Part& part = m.part();
  // The two iterators come from separate calls, so Reachable() has to hand back the same container
  // both times.
  std::set<Offset> reachable(m.Reachable().begin(), m.Reachable().end());
  out += "Objects in file order (file offset, kind, flag byte, size, class or map)\n";
  // Objects start on 8-byte steps: one of size 20 moves p by 24. ObjectSize itself is printed
  // unrounded.
  for (uint32_t p = 0; p < part.size; p += RoundUp8(ObjectSize(part.base + p))) {
    Offset o = part.base + p;
    uint8_t kind = ObjectKind(o);
    const char* kindName = kind == kArrayKind ? "array" : kind == kFrameKind ? "frame" : kind == kBinaryKind ? "binary" : "other";
    bool known = kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind;
    std::string line = Hex(m.FileOffset(o), 8) + "  " + kindName + "  flags 0x" + Hex(FlagByte(o), 2) +
                       "  size " + std::to_string(ObjectSize(o));
    if (ReservedWord(o) != 0) line += "  reserved 0x" + Hex(__builtin_bswap32(ReservedWord(o)), 8);
    if (known) {
      line += std::string(kind == kFrameKind ? "  map " : "  class ") + Word(m, ClassWord(o));
    } else {
      // The class word of an unknown kind is not followed as a reference, only printed with its
      // bytes swapped: 0x12345678 shows as 78563412.
      line += "  class word as stored 0x" + Hex(__builtin_bswap32(ClassWord(o)), 8);
    }
    if (!reachable.count(o)) line += "  (not reachable from the root)";
    out += line + "\n";
    if (kind == kArrayKind || kind == kFrameKind) {
      std::vector<std::string> names;
      if (kind == kFrameKind) names = m.SlotNames(PointerRef(o));
      for (uint32_t i = 0, n = SlotCount(o); i < n; i++) {
        std::string label = std::to_string(i);
        // Arrays leave names empty, and a frame's list may be shorter than its slot count, hence
        // the bounds test.
        if (i < names.size() && !names[i].empty()) label += " " + SlotNameText(names[i]);
        out += "            " + label + ": " + Word(m, Slot(o, i)) + "\n";
      }
      // Bytes left after the last whole 4-byte slot, three at most, with offsets counted from the
      // start of this tail.
      if (PayloadSize(o) % 4 != 0) HexLines(Payload(o) + SlotCount(o) * 4, PayloadSize(o) % 4, full, out);
    } else if (kind == kBinaryKind && ClassWord(o) == kSymbolClass && PayloadSize(o) >= 5) {
      out += "            symbol " + SymbolLiteral(SymbolName(PointerRef(o))) + "  hash 0x" +
             Hex(SymbolHashWord(PointerRef(o)), 8) +
             (SymbolHashWord(PointerRef(o)) == SymbolHash(SymbolName(PointerRef(o))) ? "" : " (not the name's hash)") +
             "\n";
    } else if (kind == kBinaryKind && NamedSymbol(m, ClassWord(o)) && NamesEqual(SymbolName(ClassWord(o)), "String")) {
      std::vector<uint16_t> units;
      // Units are high byte first, so 00 41 becomes 0x0041, and an odd last byte is dropped.
      // Without full, 402 bytes give 200 of 201 units and a closing " ...".
      for (uint32_t i = 0; i + 1 < PayloadSize(o) && (full || units.size() < 200); i += 2)
        units.push_back(static_cast<uint16_t>((Payload(o)[i] << 8) | Payload(o)[i + 1]));
      out += "            " + StringLiteral(units) + (PayloadSize(o) / 2 > units.size() ? " ..." : "") + "\n";
    } else {
      HexLines(Payload(o), PayloadSize(o), full, out);
    }
  }
}

}  // namespace ktrdump
