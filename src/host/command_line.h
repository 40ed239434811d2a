// Command line and start-up.
#pragma once

#include <cstdint>

#include "objects/machine.h"

inline int32_t& heapSize = machine.options.heapSize;

// The usage text, with every "?" of it printed as the option character.
void PrintUsage(const char* optionCharacter);
// The argument after /H, /I or /O; null (the option came last) is fatal.
const char* CheckParameter(const char* argument);
// The /H number, read as atol reads it: leading white space, one sign,
// decimal digits up to the first non-digit; none gives 0. Out-of-range
// values stop at the 32-bit limits.
int32_t ReadHeapSize(const char* text);
// An argument that is not an option. "/" also begins absolute paths here, so
// "/..." names a package when it holds a further "/" or names an existing
// regular file.
bool IsPackageArgument(const char* argument);
// The first argument where a package may stand (what /H, /I and /O consume
// is skipped, as the argument pass consumes it) that `match` accepts, or null.
const char* FindPackageArgument(int argc, char** argv, bool (*match)(const char*));
// "--help", "--version" and "-i": the options that are words, which stand
// where packages do.
bool IsWordOption(const char* argument);
// The whole program: argument pass, heap, run sequence, exit. Never returns.
[[noreturn]] void KtrMain(int argc, char** argv);
