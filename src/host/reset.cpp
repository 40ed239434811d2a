#include "host/reset.h"

#include "builtins/igfn_table.h"
#include "host/fatal.h"
#include "host/interrupt.h"
#include "host/run_sequence.h"
#include "interpreter/stacks.h"
#include "native/native.h"
#include "objects/arena.h"
#include "objects/frames.h"
#include "objects/gc.h"
#include "objects/heap.h"
#include "package/loader.h"
#include "printer/printer.h"

void ResetMachine(int32_t size) {
  ArenaReleaseAll();
  ResetPackages();
  ResetStacks();
  ResetNative();
  for (Ref& word : IgfnArgs) word = NILREF;
  globalFrame = NILREF;
  globalFunctions = NILREF;
  slotFound = false;
  printLevel = -1;
  gcMessages = false;
  interruptRequested = 0;
  stepsLeft = UINT64_MAX;
  if (!CreateHeap(size)) FatalError("main: can't allocate memory for heap");
}
