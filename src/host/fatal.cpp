#include "host/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "host/interrupt.h"
#include "objects/arena.h"
#include "objects/fatal.h"

void ExitProgram(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  BlockInterrupts();  // the handler reads names from the memory released next
  ArenaReleaseAll();
  std::exit(code);
}

void InstallProgramExit() { SetProgramExit(ExitProgram); }
