// Making reals. A real result is one bump of the heap's top and frontier and
// its stores: the class symbol `Real` is the one MakeSymbol found last, as
// long as the symbol index vouches that it would find it again, and the
// object goes at the frontier when it fits without a collection or a
// compaction. Everything else (the first real, a collection due, the
// reference algorithms) takes the full path, which asks MakeSymbol and
// AllocateObject.
#pragma once

#include <cstdint>

#include "objects/heap.h"
#include "objects/machine.h"
#include "objects/reference_algorithms.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

constexpr uint32_t kRealObjectSize = kHeaderSize + 8;  // 20 bytes, 24 in the heap

inline RememberedSymbol& realClass = machine.caches.symbols.real;

// The full path; remembers the class symbol it found.
Ref MakeRealSlowly(double value);

// The package symbol `Real` that IsReal found last (a literal's class).
inline KnownSymbol& packageRealClass = machine.caches.symbols.realClass.package;

// The class MakeReal gives while MakeSymbol would still find it, else nil:
// a caller testing many values asks once.
[[gnu::always_inline]] inline Ref MadeRealClass() {
  return realClass.epoch == symbolIndexEpoch && !referenceAlgorithms.makeSymbol ? realClass.ref : NILREF;
}

// A real by `madeClass` (MadeRealClass) or by the package class IsReal
// found; false says nothing.
[[gnu::always_inline]] inline bool IsRealOfClass(Ref r, Ref madeClass) {
  if (!IsPointer(r)) return false;
  Offset o = ObjectAddress(r);
  Ref c = ClassWord(o);
  bool known = c == madeClass || IsKnownSymbol(c, packageRealClass);
  // The kind and the size in one compare, leaving out the collector's bits.
  constexpr uint32_t kKindAndSize = ~static_cast<uint32_t>(0xFF) | kKindMask;
  return known && (HeaderWord(o) & kKindAndSize) == ((kRealObjectSize << 8) | kBinaryKind);
}

// A real by the class that MakeReal gives, or by the package class IsReal
// found; false says nothing.
[[gnu::always_inline]] inline bool IsRealByItsClass(Ref r) { return IsRealOfClass(r, MadeRealClass()); }

// IsReal, first by the class that MakeReal gives.
[[gnu::always_inline]] inline bool IsRealQuickly(Ref r) { return IsRealByItsClass(r) || IsReal(r); }

constexpr uint32_t kRealHeapSize = (kRealObjectSize + 7u) & ~7u;

// Whether the next `count` MakeReal calls all take the inline path: then
// none of them collects, and no Ref held across them moves.
[[gnu::always_inline]] inline bool RealsFitQuickly(uint32_t count) {
  return realClass.epoch == symbolIndexEpoch && !gcTorture && !referenceAlgorithms.makeSymbol &&
         machine.heapEnd - machine.heapTop > count * kRealHeapSize &&
         machine.heapEnd - machine.heapFrontier >= count * kRealHeapSize;
}

// The inline path itself, once RealsFitQuickly has said it fits. As
// AllocateObject: heapTop counts the real, and it lies where the objects and
// the rooms behind them end.
[[gnu::always_inline]] inline Ref PlaceReal(double value) {
  Offset o = machine.heapFrontier;
  machine.heapTop += kRealHeapSize;
  machine.heapFrontier = o + kRealHeapSize;
  HeaderWord(o) = (kRealObjectSize << 8) | kBinaryKind;
  ReservedWord(o) = 0;
  ClassWord(o) = realClass.ref;
  StoreRealBytes(Payload(o), value);
  // Every byte but the padding is stored: the freed bytes it takes in need
  // no other zeroing, and heapZeroFrom may stay below the new frontier
  // (objects/heap.h ClaimFreeBytes).
  ArenaWord(o)[kRealObjectSize / 4] = 0;
  // The differential test sees the lookup this path saved.
  if (makeSymbolObserver != nullptr) makeSymbolObserver("Real", realClass.ref);
  return PointerRef(o);
}

// Reals made and dropped at once, which nothing could ever reach (the
// partial results and made operands inside one expression): counted as
// MakeReal counts them (heapTop, and with it FreeBytes and the collector's
// trigger, and the lookup of their class), but never placed, since no
// collection, dump or walk can tell a dead real from one never written.
// Once RealsFitQuickly has said that they and whatever comes with them fit.
[[gnu::always_inline]] inline void CountDroppedReals(uint32_t count) {
  machine.heapTop += count * kRealHeapSize;
  if (makeSymbolObserver != nullptr)
    for (uint32_t i = 0; i < count; i++) makeSymbolObserver("Real", realClass.ref);
}

// Always inlined: the fast path is the stores themselves, no call.
[[gnu::always_inline]] inline Ref MakeReal(double value) {
  if (RealsFitQuickly(1)) return PlaceReal(value);
  return MakeRealSlowly(value);
}
