// The mark-and-compact garbage collector. The collector bits live in each
// object's flag byte; see gc_phases.h for the two forms of each phase.
#include "objects/gc.h"

#include "objects/lookup_memo.h"

#include <cstdio>
#include <cstring>

#include "objects/gc_phases.h"
#include "objects/heap.h"
#include "objects/lookup_memo.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/verify.h"


void GCEntryPoint() {
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: before %ld\n", static_cast<long>(FreeBytes()));
  if (referenceAlgorithms.marking)
    MarkByRepeatedPasses();
  else
    MarkWithStack();
  Offset oldTop = machine.heapTop;
  if (referenceAlgorithms.compaction)
    CompactPerDeadRun();
  else
    CompactInOnePass();
  // Freed bytes read as zero, whichever way they were freed: the padding of
  // later objects then never depends on what lay there before.
  std::memset(ArenaPointer(machine.heapTop), 0, oldTop - machine.heapTop);
  SymbolIndexInvalidate();  // symbols died and moved: rebuilt on the next lookup
  RaiseCacheEvent(kObjectsMoved);
  RefreshCurrentFunction();
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: after %ld\n", static_cast<long>(FreeBytes()));
  if (afterCollectionObserver != nullptr) afterCollectionObserver();
  if (verifyAfterCollection) VerifyHeapOrAbort();
}
