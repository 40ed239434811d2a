#include "host/machine_snapshot.h"

#include <cstring>

#include "objects/arena.h"
#include "objects/heap.h"
#include "objects/lookup_memo.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "printer/printer.h"

void TakeSnapshot(MachineSnapshot& snapshot) {
  ZeroFreedBytes();  // a restore leaves the free bytes zero, as they are now
  snapshot.record = machine;
  const uint8_t* start = ArenaPointer(machine.heapStart);
  snapshot.heap.assign(start, start + (machine.heapFrontier - machine.heapStart));
  snapshot.printLevel = printLevel;
}

void RestoreSnapshot(const MachineSnapshot& snapshot) {
  const MachineState& before = snapshot.record;
  // Last loaded first, so that the arena hands out the same places again.
  for (int i = machine.packageCount - 1; i >= before.packageCount; i--) {
    const PackageEntry& p = machine.PackageTable[i];
    if (p.blockSize != 0) ArenaReleaseBlock(p.block, p.blockSize);
  }
  // Objects and the rooms behind them end at the frontier, not at heapTop.
  Offset frontier = machine.heapFrontier;
  ZeroFreedBytes();  // before the snapshot's objects are back: it may reach below them
  if (!snapshot.heap.empty()) std::memcpy(ArenaPointer(before.heapStart), snapshot.heap.data(), snapshot.heap.size());
  if (frontier > before.heapFrontier) std::memset(ArenaPointer(before.heapFrontier), 0, frontier - before.heapFrontier);
  // A signal that came during the input is the process's, not the input's:
  // the prompt still has to see it.
  sig_atomic_t pending = machine.interruptRequested;
  machine = before;
  machine.interruptRequested = pending;
  machine.heapZeroFrom = machine.heapZeroEnd = before.heapFrontier;
  printLevel = snapshot.printLevel;
  InvalidateMachineCaches();
  AfterObjectsMoved();  // the heap's objects are the snapshot's again
}
