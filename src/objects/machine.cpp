#include "objects/machine.h"

MachineState machine;

void EndScriptStep() {
  CheckInterrupt();
  FatalError("InstructionLoop: step budget exhausted");
}

void ResetMachineState() { machine = MachineState{}; }
