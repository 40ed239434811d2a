// The conversion of one package object in place, from the file's byte order
// to the arena's, with the relocation of its Refs: the step of the loader's
// one pass, told by its caller how to check where a pointer lands.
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

// The steps of the checked passes for one object of a part at arena offset
// `base`, stored at `partOffset` in the file: `object` points at it in the
// arena, its header word already converted to `header`. A pointer Ref is
// relocated when `lands(target)` accepts its offset in the part (which wraps
// below it). False for anything the checked passes would refuse, and the
// object is then left half converted. (Everything comes in as values, so
// that the words written cannot be taken for them.)
template <class Lands>
inline bool ConvertObject(uint8_t* object, uint32_t header, Offset base, uint32_t partOffset, Lands&& lands) {
  const uint32_t relocation = base - partOffset;  // stored pointer to arena Ref, wrapping
  auto relocate = [&](uint32_t* word) {
    Ref v = BigToHost(*word);
    if ((v & kTagMask) == kTagPointer) {
      if (!lands(v - 1u - partOffset)) return false;
      v += relocation;
    }
    *word = v;
    return true;
  };
  uint8_t kind = static_cast<uint8_t>(header) & kKindMask;
  uint32_t payloadSize = (header >> 8) - kHeaderSize;
  uint32_t* words = reinterpret_cast<uint32_t*>(object);
  if (kind == kArrayKind || kind == kFrameKind) {
    // The class word and the slots, one run of Refs. An array or frame of
    // the symbol class would have its first element swapped a second time.
    for (uint32_t *word = words + 2, *end = words + 3 + payloadSize / 4; word < end; word++)
      if (!relocate(word)) return false;
    return words[2] != kSymbolClass;
  }
  if (kind == kBinaryKind) {
    if (!relocate(words + 2)) return false;
    if (words[2] == kSymbolClass) {
      if (!SymbolPayloadIsValid(object + kHeaderSize, payloadSize)) return false;
      words[3] = BigToHost(words[3]);
    }
    return true;
  }
  // IsSymbol looks at the class word whatever the kind.
  return words[2] != kSymbolClass || SymbolPayloadIsValid(object + kHeaderSize, payloadSize);
}
