// The console interrupt: SIGINT, SIGTERM and SIGHUP end the run with
// "Win32CtrlHandler: quitting on user's request".
#pragma once

#include <csignal>
#include <cstdint>

#include "host/fatal.h"

extern volatile sig_atomic_t interruptRequested;

// Registers the handler for the three signals (without SA_RESTART, so a
// blocked read returns). Until ScriptsBegin, nothing has been written to
// standard output, so a signal ends the process at once: the argument pass
// may block (opening a FIFO, say) where no one looks at the flag.
void InstallInterruptHandlers();
// From here on the first signal only sets the flag.
void ScriptsBegin();
// Holds back the signals for the last steps of the process, once its memory
// is being released and the handler may no longer read the function stack.
void BlockInterrupts();

// The normal path: the interpreter and _GetChar call this where they can
// stop; standard output is flushed on the way out.
inline void CheckInterrupt() {
  if (interruptRequested) FatalError("Win32CtrlHandler: quitting on user's request");
}

// How many more branches and calls the scripts may take: no limit in a normal
// run; the fuzz targets set one so that every input ends.
extern uint64_t stepsLeft;

// Every loop of a script passes a branch or a call: both are such a step.
inline void ScriptStep() {
  CheckInterrupt();
  if (--stepsLeft == 0) FatalError("InstructionLoop: step budget exhausted");
}
