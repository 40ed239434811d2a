// The mark-and-compact garbage collector. The collector bits live in each
// object's flag byte; see gc_phases.h for the two forms of each phase.
#include "objects/gc.h"

#include <cstdio>
#include <cstring>

#include "objects/gc_phases.h"
#include "objects/heap.h"
#include "objects/lookup_memo.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/verify.h"

namespace {

// The bytes the compaction freed read as zero once the frontier takes them
// in again (objects/heap.h ClaimFreeBytes): the padding of later objects
// then never depends on what lay there before. Bytes a shrinking last object
// gave back since the last compaction keep what they hold, so what is still
// to be zeroed above them is zeroed now. Then the objects' new places are told.
void FinishCompaction(Offset oldFrontier) {
  if (oldFrontier > machine.heapFrontier) {
    if (oldFrontier < machine.heapZeroFrom) {
      if (machine.heapZeroFrom < machine.heapZeroEnd)
        std::memset(ArenaPointer(machine.heapZeroFrom), 0, machine.heapZeroEnd - machine.heapZeroFrom);
      machine.heapZeroEnd = oldFrontier;
    } else if (oldFrontier > machine.heapZeroEnd) {
      machine.heapZeroEnd = oldFrontier;
    }
    machine.heapZeroFrom = machine.heapFrontier;
  }
  machine.heapSettled = machine.heapFrontier;
  AfterObjectsMoved();
}

}  // namespace

void GCEntryPoint() {
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: before %ld\n", static_cast<long>(FreeBytes()));
  if (referenceAlgorithms.marking)
    MarkByRepeatedPasses();
  else
    MarkWithStack();
  Offset oldFrontier = machine.heapFrontier;
  uint32_t live = referenceAlgorithms.compaction ? CompactPerDeadRun() : CompactInOnePass(growthRoom);
  machine.heapTop = machine.heapStart + live;
  // Symbols died and moved. The one-pass compaction listed those it kept,
  // which is all the heap's symbols now; after the other the index is
  // rebuilt on the next lookup.
  if (referenceAlgorithms.compaction) {
    SymbolIndexInvalidate();
  } else {
    SymbolIndexRebuild(machine.collector.keptSymbols);
    machine.collector.keptSymbols.clear();
  }
  FinishCompaction(oldFrontier);
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: after %ld\n", static_cast<long>(FreeBytes()));
  if (afterCollectionObserver != nullptr) afterCollectionObserver();
  if (verifyAfterCollection) VerifyHeapOrAbort();
}

// Dead objects may go, since nothing can reach them again; heap symbols stay,
// since MakeSymbol may hand out a dead one, and heapTop keeps counting what
// went until the next collection frees it as well. When the symbol index
// holds every heap symbol, they are marked from it, and the compaction
// takes what it keeps from the mark record without a walk of the dead.
void CompactForRoom(Offset grow, uint32_t extent, bool fromAllocation) {
  MarkWithStack();
  Offset oldFrontier = machine.heapFrontier;
  bool marked = !referenceAlgorithms.compactionWalk && SymbolIndexMarkEverySymbol(MarkKept);
  CompactInOnePass({grow, extent, fromAllocation, true, marked});
  FinishCompaction(oldFrontier);
  if (verifyAfterCollection) VerifyHeapOrAbort();
}
