// Fatal errors and the end of the process. Every error is fatal: one message
// on standard error, the function-stack dump, exit code 1.
#pragma once

#include <string>

// Plain form: the text and a line feed. A null message writes no message line.
[[noreturn]] void FatalError(const char* message);
// Prefix-and-name form: the prefix (ending in a blank), the name, a line feed.
[[noreturn]] void FatalErrorWithName(const char* prefix, const char* name);
// Formatted form without a line end: the dump's first line feed ends the line.
[[noreturn]] __attribute__((format(printf, 1, 2))) void FatalErrorFormatted(const char* format, ...);

// Flushes the streams, releases the memory blocks and ends the process.
[[noreturn]] void ExitProgram(int code);

// The whole text FatalError writes to standard error (message and dump).
std::string FatalErrorText(const char* message);

// Test seam: called with the whole standard-error text before the process
// ends. A hook that throws keeps the process alive.
using FatalErrorHook = void (*)(const std::string& stderrText);
void SetFatalErrorHook(FatalErrorHook hook);
