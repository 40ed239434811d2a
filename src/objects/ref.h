// Refs and object layout: the 32-bit tagged value word and the object header
// shared by heap objects and package objects.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "objects/arena.h"

using Ref = uint32_t;

// Tags (low two bits).
constexpr Ref kTagMask = 3;
constexpr Ref kTagInteger = 0;
constexpr Ref kTagPointer = 1;
constexpr Ref kTagImmediate = 2;
constexpr Ref kTagMagic = 3;

// Immediates the system tells apart.
constexpr Ref NILREF = 0x2;
constexpr Ref TRUEREF = 0x1A;
constexpr Ref kSymbolClass = 0x55552;

// The "call started, nothing to push" result of primitive and built-in
// functions.
constexpr Ref kNoResult = 0xFFFFFFFFu;

// Object kinds and collector bits of the flag byte.
constexpr uint8_t kKindMask = 0x5F;
constexpr uint8_t kBinaryKind = 0x40;
constexpr uint8_t kArrayKind = 0x41;
constexpr uint8_t kFrameKind = 0x43;
constexpr uint8_t kMarkBit = 0x80;
constexpr uint8_t kScannedBit = 0x20;

constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMaxObjectSize = 0xFFFFFF;                       // 24-bit size field
constexpr uint32_t kMaxPayloadSize = kMaxObjectSize - kHeaderSize;  // 16777203

inline uint32_t RoundUp8(uint32_t n) { return (n + 7u) & ~7u; }

// Conversions. Integer arithmetic on Refs is done in unsigned types: it wraps.
inline Ref IntegerToRef(int32_t v) { return static_cast<uint32_t>(v) << 2; }
inline int32_t RefToInteger(Ref r) { return static_cast<int32_t>(r) >> 2; }
inline Ref MakeCharacter(uint32_t code) { return ((code & 0xFFFFu) << 4) | 6u; }
inline uint32_t CharacterCode(Ref r) { return (r >> 4) & 0xFFFFu; }
inline Ref BooleanToRef(bool b) { return b ? TRUEREF : NILREF; }
inline Offset ObjectAddress(Ref r) { return r - 1; }
inline Ref PointerRef(Offset o) { return o + 1; }

// Object accessors, on object addresses.
inline uint32_t& HeaderWord(Offset o) { return *ArenaWord(o); }
inline uint32_t& ReservedWord(Offset o) { return *ArenaWord(o + 4); }
inline Ref& ClassWord(Offset o) { return *ArenaWord(o + 8); }
inline uint8_t* Payload(Offset o) { return ArenaPointer(o + kHeaderSize); }
inline Ref* PayloadRefs(Offset o) { return ArenaWord(o + kHeaderSize); }
inline uint8_t FlagByte(Offset o) { return static_cast<uint8_t>(HeaderWord(o)); }
inline uint8_t ObjectKind(Offset o) { return FlagByte(o) & kKindMask; }
inline uint32_t ObjectSize(Offset o) { return HeaderWord(o) >> 8; }
inline uint32_t PayloadSize(Offset o) { return ObjectSize(o) - kHeaderSize; }
inline uint32_t SlotCount(Offset o) { return PayloadSize(o) / 4; }
inline Ref& Slot(Offset o, uint32_t i) { return PayloadRefs(o)[i]; }
inline Ref GetElement(Ref r, uint32_t index) { return Slot(ObjectAddress(r), index); }

// Predicates.
inline bool IsInteger(Ref r) { return (r & kTagMask) == kTagInteger; }
inline bool IsPointer(Ref r) { return (r & kTagMask) == kTagPointer; }
inline bool IsImmediate(Ref r) { return (r & kTagMask) == kTagImmediate; }
inline bool IsMagicPointer(Ref r) { return (r & kTagMask) == kTagMagic; }
inline bool IsCharacter(Ref r) { return (r & 0xFu) == 6u; }
inline bool IsBinary(Ref r) { return IsPointer(r) && ObjectKind(ObjectAddress(r)) == kBinaryKind; }
inline bool IsArray(Ref r) { return IsPointer(r) && ObjectKind(ObjectAddress(r)) == kArrayKind; }
inline bool IsFrame(Ref r) { return IsPointer(r) && ObjectKind(ObjectAddress(r)) == kFrameKind; }
inline bool IsSymbol(Ref r) { return IsPointer(r) && ClassWord(ObjectAddress(r)) == kSymbolClass; }
bool IsString(Ref r);
bool IsReal(Ref r);
inline bool IsNumber(Ref r) { return IsInteger(r) || IsReal(r); }

// Symbol payload: hash word, then the 0-terminated name.
inline uint32_t SymbolHashWord(Ref sym) { return *PayloadRefs(ObjectAddress(sym)); }
inline const char* SymbolName(Ref sym) {
  return reinterpret_cast<const char*>(Payload(ObjectAddress(sym)) + 4);
}

// Reals: a big-endian IEEE double in 8 payload bytes, whatever the host.
// MakeReal (objects/reals.h) makes one.
inline uint64_t BigEndian64(uint64_t bits) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(bits);
  return bits;
}
inline double RealValue(Ref r) {
  uint64_t bits;
  std::memcpy(&bits, Payload(ObjectAddress(r)), 8);
  return std::bit_cast<double>(BigEndian64(bits));
}
inline void StoreRealBytes(uint8_t* payload, double value) {
  uint64_t bits = BigEndian64(std::bit_cast<uint64_t>(value));
  std::memcpy(payload, &bits, 8);
}

// Number of characters of a string: 16-bit units, less a final 0 unit.
uint32_t StringLength(Ref r);
// 16-bit big-endian code unit i of a string.
uint32_t StringUnit(Ref r, uint32_t i);
// The low byte of each of the first n units, then a 0 byte.
void CopyStringText(Ref r, char* buffer, uint32_t n);
