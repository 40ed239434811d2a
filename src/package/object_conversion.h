// The conversion of one package object in place, from the file's byte order
// to the arena's, with the relocation of its Refs: shared by the loader's
// one-pass and parallel loading, which differ only in how they check where a
// pointer lands.
#pragma once

#include <bit>
#include <cstdint>

#include "objects/arena.h"
#include "objects/ref.h"
#include "objects/symbols.h"

// Package files are big-endian; the arena holds host-order words.
inline uint32_t BigToHost(uint32_t stored) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(stored);
  return stored;
}

// Symbol names are read as 0-terminated text: the 0 must lie in the payload.
inline bool SymbolIsValid(Offset o) { return SymbolPayloadIsValid(Payload(o), PayloadSize(o)); }

// The steps of the checked passes for the object at `o` (its header already
// converted) of the part at `base`, `size` bytes long, found at `partOffset`
// in the file. A pointer Ref is relocated when `lands(target)` accepts its
// offset in the part (which wraps below it). False for anything the checked
// passes would refuse, and the object is then left half converted.
template <class Lands>
inline bool ConvertObject(Offset o, Offset base, uint32_t partOffset, Lands&& lands) {
  auto relocate = [&](Ref& word) {
    Ref v = BigToHost(word);
    if ((v & kTagMask) == kTagPointer) {
      uint32_t target = v - 1u - partOffset;
      if (!lands(target)) return false;
      v = base + target + 1u;
    }
    word = v;
    return true;
  };
  uint8_t kind = ObjectKind(o);
  if (kind == kArrayKind || kind == kFrameKind) {
    Ref* words = PayloadRefs(o);
    for (uint32_t i = 0, n = SlotCount(o); i < n; i++)
      if (!relocate(words[i])) return false;
  }
  if (kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind) {
    if (!relocate(ClassWord(o))) return false;
    if (ClassWord(o) == kSymbolClass) {
      // A symbol is a binary object; an array or frame of the symbol class
      // would have its first element swapped a second time.
      if (kind != kBinaryKind || !SymbolIsValid(o)) return false;
      *PayloadRefs(o) = BigToHost(*PayloadRefs(o));
    }
    return true;
  }
  return ClassWord(o) != kSymbolClass || SymbolIsValid(o);  // IsSymbol looks at the class word whatever the kind
}
