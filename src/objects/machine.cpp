#include "objects/machine.h"

MachineState machine;
volatile sig_atomic_t interruptRequested = 0;

void ResetMachineState() { machine = MachineState{}; }
