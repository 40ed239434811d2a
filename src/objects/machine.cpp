#include "objects/machine.h"

#include <memory>

MachineState machine;

void EndScriptStep() {
  CheckInterrupt();
  FatalError("InstructionLoop: step budget exhausted");
}

// In place: a temporary of the whole record, then a copy of it, would cost
// every run a megabyte of stack and twice the record's stores.
void ResetMachineState() {
  uint64_t symbolEpoch = machine.caches.symbolIndex.epoch;
  std::destroy_at(&machine);
  std::construct_at(&machine);
  machine.caches.symbolIndex.epoch = symbolEpoch + 1;
}
