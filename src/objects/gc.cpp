// The mark-and-compact garbage collector. The collector bits live in each
// object's flag byte; see gc_phases.h for the two forms of each phase.
#include "objects/gc.h"

#include <cstdio>

#include "interpreter/stacks.h"
#include "objects/gc_phases.h"
#include "objects/heap.h"
#include "objects/reference_algorithms.h"
#include "objects/symbol_index.h"

bool gcMessages = false;

void GCEntryPoint() {
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: before %ld\n", static_cast<long>(FreeBytes()));
  if (referenceAlgorithms.marking)
    MarkByRepeatedPasses();
  else
    MarkWithStack();
  if (referenceAlgorithms.compaction)
    CompactPerDeadRun();
  else
    CompactInOnePass();
  SymbolIndexInvalidate();  // symbols died and moved: rebuilt on the next lookup
  RefreshCurrentFunction();
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: after %ld\n", static_cast<long>(FreeBytes()));
  if (afterCollectionObserver != nullptr) afterCollectionObserver();
}
