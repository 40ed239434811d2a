// The symbol index: outside the heap, from a heap symbol's stored hash word
// and case-folded name to the oldest heap symbol with both, so MakeSymbol
// finds what a walk from the heap's start would find without the walk.
//
// Whatever creates, renames, moves or kills a heap symbol tells the index:
// new symbols are added, a resize relocates, a collection rebuilds it from
// the symbols it kept, and anything rarer (a changed name or class, native
// code given a symbol's bytes) invalidates it; the next lookup then rebuilds
// it with one heap walk.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/machine.h"
#include "objects/ref.h"

// The oldest heap symbol whose stored hash is `hash` and whose name equals
// `text` ignoring case, or kNoObject (0).
Offset SymbolIndexFind(uint32_t hash, const char* text);
// `o` has just become a heap symbol (made, copied or given the class).
void SymbolIndexAdd(Offset o);
void SymbolIndexInvalidate();
// When the table holds every heap symbol (none younger of a name, none
// malformed), calls mark(o) for each and returns true; false otherwise.
bool SymbolIndexMarkEverySymbol(void (*mark)(Offset));
// The heap's symbols are now exactly `symbols` (and any object listed that
// is not well formed), in address order: the index made from them at once.
void SymbolIndexRebuild(const std::vector<Offset>& symbols);
// The objects from `bound` up have moved by `distance` bytes.
void SymbolIndexRelocate(Offset bound, int32_t distance);
// Each object from `bound` up has moved to newAddress(its old address); no
// heap symbol died.
void SymbolIndexForward(Offset bound, Offset (*newAddress)(Offset));

// Counts up whenever an answer of the index may change other than by a new
// name: an invalidation, a relocation, an older symbol taking a name's
// place. A heap symbol found for a name (`RememberedSymbol`) stays the
// answer for that name, and a symbol of that name, while the count holds.
inline uint64_t& symbolIndexEpoch = machine.caches.symbolIndex.epoch;
inline bool IsRemembered(Ref r, const RememberedSymbol& memo) {
  return r == memo.ref && memo.epoch == symbolIndexEpoch;
}
inline void Remember(Ref r, RememberedSymbol& memo) {
  memo.ref = r;
  memo.epoch = symbolIndexEpoch;
}
