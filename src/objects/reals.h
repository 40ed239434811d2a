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

constexpr uint32_t kRealObjectSize = kHeaderSize + 8;  // 20 bytes, 24 in the heap

extern RememberedSymbol realClass;

// The full path; remembers the class symbol it found.
Ref MakeRealSlowly(double value);

// IsReal, first by the class that MakeReal gives.
[[gnu::always_inline]] inline bool IsRealQuickly(Ref r) {
  if (IsPointer(r)) {
    Offset o = ObjectAddress(r);
    if (ClassWord(o) == realClass.ref && realClass.epoch == symbolIndexEpoch && ObjectKind(o) == kBinaryKind &&
        PayloadSize(o) == 8 && !referenceAlgorithms.makeSymbol)
      return true;
  }
  return IsReal(r);
}

// Always inlined: the fast path is the stores themselves, no call.
[[gnu::always_inline]] inline Ref MakeReal(double value) {
  constexpr uint32_t rounded = (kRealObjectSize + 7u) & ~7u;
  if (realClass.epoch == symbolIndexEpoch && !gcTorture && !referenceAlgorithms.makeSymbol &&
      machine.heapEnd - machine.heapTop > rounded && machine.heapEnd - machine.heapFrontier >= rounded) {
    // As AllocateObject: heapTop counts it, and it lies where the objects and
    // the rooms behind them end.
    Offset o = machine.heapFrontier;
    machine.heapTop += rounded;
    machine.heapFrontier = o + rounded;
    HeaderWord(o) = (kRealObjectSize << 8) | kBinaryKind;
    ReservedWord(o) = 0;
    ClassWord(o) = realClass.ref;
    StoreRealBytes(Payload(o), value);
    // The differential test sees the lookup this path saved.
    if (makeSymbolObserver != nullptr) makeSymbolObserver("Real", realClass.ref);
    return PointerRef(o);
  }
  return MakeRealSlowly(value);
}
