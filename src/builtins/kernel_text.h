// What the text kernels share: string units, the case-blind order, new
// strings.
#pragma once

#include <cstdint>

#include "objects/ref.h"

// Unit i of a string's payload (big-endian 16-bit units).
inline uint32_t UnitAt(const uint8_t* payload, uint32_t i) {
  return (uint32_t{payload[2 * i]} << 8) | payload[2 * i + 1];
}
inline void StoreUnit(uint8_t* payload, uint32_t i, uint32_t unit) {
  payload[2 * i] = static_cast<uint8_t>(unit >> 8);
  payload[2 * i + 1] = static_cast<uint8_t>(unit);
}
// The letters a to z taken as upper case, as the period system compared them.
inline uint32_t FoldCase(uint32_t unit) { return unit >= 'a' && unit <= 'z' ? unit - 32 : unit; }

// -1, 0 or 1: two strings in the case-blind order, then by length.
int CompareStringsFolded(Ref a, Ref b);

// A new string of class String with room for `units` characters and the 0
// unit after them. Only that 0 unit is stored: the caller writes every
// character before anything else can allocate. Allocates: every Ref held is
// stale after.
Offset NewString(uint32_t units);
