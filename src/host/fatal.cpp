#include "host/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "host/interrupt.h"
#include "objects/fatal.h"

void ExitProgram(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  BlockInterrupts();  // nothing more is printed
  // The arena is left to the process's end, which unmaps it anyway: giving
  // its pages back first cost a few tenths of a millisecond.
  std::exit(code);
}

void InstallProgramExit() { SetProgramExit(ExitProgram); }
