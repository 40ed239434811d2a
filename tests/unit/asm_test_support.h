// Reading back what ktr-asm wrote: big-endian words, objects by pointer Ref.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asm/assembler.h"

// Holds the bytes of an assembled package and follows its object graph by hand. The word at offset
// 44 locates the part data, and everything else is reached from there through Refs that At turns
// into offsets. Header and slot reads go through Word, whose bounds check fails the test and
// yields 0 instead of reading outside the bytes.
struct AsmPackage {
  std::vector<uint8_t> bytes;

  uint32_t Word(uint32_t at) const {
    if (at + 4 > bytes.size()) {
      ADD_FAILURE() << "read past the end at " << at;
      return 0;
    }
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  }
  uint32_t Directory() const { return Word(44); }
  uint32_t RootRef() const { return Directory() + 1; }
  uint32_t PartFrame() const { return Slot(RootRef(), 0); }

  uint32_t At(uint32_t ref) const {
    EXPECT_EQ(ref & 3u, 1u) << "not a pointer: " << std::hex << ref;
    return ref - 1;
  }
  uint32_t Size(uint32_t ref) const { return Word(At(ref)) >> 8; }
  uint8_t Flags(uint32_t ref) const { return static_cast<uint8_t>(Word(At(ref))); }
  uint32_t Class(uint32_t ref) const { return Word(At(ref) + 8); }
  uint32_t Count(uint32_t ref) const { return (Size(ref) - 12) / 4; }
  uint32_t Slot(uint32_t ref, uint32_t i) const { return Word(At(ref) + 12 + 4 * i); }
  // Copies without Word's bounds check, so the size in the header must be at least 12 and end
  // inside the bytes.
  std::vector<uint8_t> Payload(uint32_t ref) const {
    uint32_t at = At(ref);
    return std::vector<uint8_t>(bytes.begin() + at + 12, bytes.begin() + at + Size(ref));
  }
  // For "foo" the payload is 8 bytes: four skipped, three letters, and one final byte dropped.
  std::string SymbolName(uint32_t ref) const {
    if ((ref & 3u) != 1u || Class(ref) != 0x55552) return "<not a symbol>";
    auto p = Payload(ref);
    return std::string(p.begin() + 4, p.end() - 1);
  }
  // Slot names of a frame, supermap names first, as the slots are laid out.
  std::vector<std::string> Names(uint32_t frame) const { return MapNames(Class(frame)); }
  std::vector<std::string> MapNames(uint32_t map) const {
    std::vector<std::string> names;
    // Recursing first puts inherited names in front, so position i in the result matches slot i of
    // the frame.
    if (Slot(map, 0) != 0x2) names = MapNames(Slot(map, 0));
    for (uint32_t i = 1; i < Count(map); i++) names.push_back(SymbolName(Slot(map, i)));
    return names;
  }
  // The value of a slot found by name; fails the test when there is none.
  uint32_t Get(uint32_t frame, const std::string& name) const {
    auto names = Names(frame);
    for (uint32_t i = 0; i < names.size(); i++)
      if (names[i] == name) return Slot(frame, i);
    ADD_FAILURE() << "no slot " << name;
    return 0;
  }
  uint32_t Part(const std::string& name) const { return Get(PartFrame(), name); }
  // Offsets of every object of the part data, in order.
  std::vector<uint32_t> Objects() const {
    std::vector<uint32_t> out;
    // Objects start on multiples of 8: size 20 at offset 48 puts the next one at 72.
    for (uint32_t at = Directory(); at < bytes.size(); at = (at + (Word(at) >> 8) + 7) & ~7u) {
      out.push_back(at);
      // A size of 0 would leave the offset where it is, so the walk stops at an impossible size.
      if ((Word(at) >> 8) < 12) break;
    }
    return out;
  }
};

inline AsmPackage AssembleOk(const std::string& text) {
  AssemblyResult r = Assemble(text, "t.nsa");
  EXPECT_TRUE(r.ok) << r.error;
  return AsmPackage{r.package};
}

inline std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  // A single digit left at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      i++;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}
