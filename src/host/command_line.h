// Command line and start-up.
#pragma once

#include <cstdint>

extern int32_t heapSize;

void PrintUsage(const char* optionCharacter);
const char* CheckParameter(const char* argument);
// The whole program: argument pass, heap, run sequence, exit. Never returns.
[[noreturn]] void KtrMain(int argc, char** argv);
