#include "objects/machine.h"

MachineState machine;
volatile sig_atomic_t interruptRequested = 0;
uint64_t stepsLeft = UINT64_MAX;

void EndScriptStep() {
  CheckInterrupt();
  FatalError("InstructionLoop: step budget exhausted");
}

void ResetMachineState() { machine = MachineState{}; }
