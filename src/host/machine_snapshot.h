// The machine as it was before one input at the prompt, so that a fatal
// error can put it back exactly: the heap's bytes, the machine record (the
// stacks, the roots, the package table) and what lies beside the heap.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/machine.h"

struct MachineSnapshot {
  MachineState record;
  std::vector<uint8_t> heap;  // heapStart to heapFrontier
  int32_t printLevel = -1;
};

void TakeSnapshot(MachineSnapshot& snapshot);
// Gives back the blocks of the packages loaded since, the heap's bytes
// (those above its frontier read as zero again, as after a collection) and the
// record, then drops every cache that may remember what was undone.
void RestoreSnapshot(const MachineSnapshot& snapshot);
