// The console interrupt: SIGINT, SIGTERM and SIGHUP end the run with
// "Win32CtrlHandler: quitting on user's request".
#pragma once

#include "objects/machine.h"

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
