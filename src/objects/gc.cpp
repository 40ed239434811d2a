// The mark-and-compact garbage collector. The collector bits live in each
// object's flag byte; see gc_phases.h for the two forms of each phase.
#include "objects/gc.h"

#include "objects/lookup_memo.h"

#include <cstdio>
#include <cstring>

#include "objects/gc_phases.h"
#include "objects/heap.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/verify.h"


namespace {

// Freed bytes read as zero, whichever way they were freed: the padding of
// later objects then never depends on what lay there before. Then the
// objects' new places are told.
void FinishCompaction(Offset oldFrontier) {
  if (oldFrontier > machine.heapFrontier)
    std::memset(ArenaPointer(machine.heapFrontier), 0, oldFrontier - machine.heapFrontier);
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
  SymbolIndexInvalidate();  // symbols died and moved: rebuilt on the next lookup
  FinishCompaction(oldFrontier);
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: after %ld\n", static_cast<long>(FreeBytes()));
  if (afterCollectionObserver != nullptr) afterCollectionObserver();
  if (verifyAfterCollection) VerifyHeapOrAbort();
}

// Dead objects may go, since nothing can reach them again; heap symbols stay,
// since MakeSymbol may hand out a dead one, and heapTop keeps counting what
// went until the next collection frees it as well.
void CompactForRoom(Offset grow, uint32_t extent, bool fromAllocation) {
  MarkWithStack();
  Offset oldFrontier = machine.heapFrontier;
  CompactInOnePass({grow, extent, fromAllocation, true});
  FinishCompaction(oldFrontier);
  if (verifyAfterCollection) VerifyHeapOrAbort();
}
