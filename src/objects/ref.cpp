#include "objects/ref.h"

#include <cstring>

#include "objects/heap.h"
#include "objects/reals.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

namespace {

// The class symbols the system tests most, remembered by identity: the heap
// symbol last found to carry the name (while the symbol index holds) and the
// package symbol (until the arena is released). Only a class that is
// neither is compared by name.
bool IsClassNamed(Ref cls, const char* name, ClassSymbolMemo& known) {
  if ((IsRemembered(cls, known.heap) && !referenceAlgorithms.makeSymbol) || IsKnownSymbol(cls, known.package))
    return true;
  if (!SymbolIsNamed(cls, name)) return false;
  if (IsReadOnly(cls)) {
    LearnSymbol(cls, known.package);
  } else {
    Remember(cls, known.heap);
  }
  return true;
}

}  // namespace

bool IsString(Ref r) { return IsBinary(r) && IsClassNamed(ClassWord(ObjectAddress(r)), "String", machine.caches.symbols.string); }

bool IsReal(Ref r) {
  return IsBinary(r) && PayloadSize(ObjectAddress(r)) == 8 &&
         IsClassNamed(ClassWord(ObjectAddress(r)), "Real", machine.caches.symbols.realClass);
}

Ref MakeRealSlowly(double value) {
  ParkRef(MakeSymbolRemembered("Real", realClass));
  Offset o = AllocateWrittenObject(8, kBinaryKind);
  ClassWord(o) = PopRef();
  StoreRealBytes(Payload(o), value);
  return PointerRef(o);
}

uint32_t StringUnit(Ref r, uint32_t i) {
  const uint8_t* p = Payload(ObjectAddress(r)) + 2 * i;
  return (uint32_t{p[0]} << 8) | p[1];
}

uint32_t StringLength(Ref r) {
  uint32_t n = PayloadSize(ObjectAddress(r)) / 2;
  if (n >= 1 && StringUnit(r, n - 1) == 0) return n - 1;
  return n;
}

void CopyStringText(Ref r, char* buffer, uint32_t n) {
  const uint8_t* p = Payload(ObjectAddress(r));
  for (uint32_t i = 0; i < n; i++) buffer[i] = static_cast<char>(p[2 * i + 1]);
  buffer[n] = 0;
}
