// The console interrupt: SIGINT, SIGTERM and SIGHUP end the run with
// "Win32CtrlHandler: quitting on user's request".
#pragma once

#include <csignal>

#include "host/fatal.h"

extern volatile sig_atomic_t interruptRequested;

// Registers the handler for the three signals (without SA_RESTART, so a
// blocked read returns).
void InstallInterruptHandlers();

// The normal path: the interpreter and _GetChar call this where they can
// stop; standard output is flushed on the way out.
inline void CheckInterrupt() {
  if (interruptRequested) FatalError("Win32CtrlHandler: quitting on user's request");
}
