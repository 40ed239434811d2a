#include "host/reset.h"

#include "host/interrupt.h"
#include "objects/arena.h"
#include "objects/fatal.h"
#include "objects/gc.h"
#include "objects/heap.h"
#include "printer/printer.h"

void ResetMachine(int32_t size) {
  ArenaReleaseAll();
  ResetMachineState();  // the options, the test hooks and the native handles too
  if (!CreateHeap(size)) FatalError("main: can't allocate memory for heap");
}
