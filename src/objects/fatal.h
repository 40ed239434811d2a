// Fatal errors, as every layer raises them: report and stop. Every error is
// fatal: one message on standard error, the dump of the active functions,
// exit code 1.
//
// The report is made here (it reads only the machine state); how the process
// then ends is the host's to say (SetProgramExit): it flushes the streams and
// releases memory. Until it says so the process simply exits.
#pragma once

#include <string>

// Plain form: the text and a line feed. A null message writes no message line.
[[noreturn]] void FatalError(const char* message);
// Prefix-and-name form: the prefix (ending in a blank), the name, a line feed.
[[noreturn]] void FatalErrorWithName(const char* prefix, const char* name);
// Formatted form without a line end: the dump's first line feed ends the line.
[[noreturn]] __attribute__((format(printf, 1, 2))) void FatalErrorFormatted(const char* format, ...);

// The whole text FatalError writes to standard error (message and dump).
std::string FatalErrorText(const char* message);

// How the process ends once the text is written; must not return.
using ProgramExit = void (*)(int code);
void SetProgramExit(ProgramExit programExit);

// Test seam: called with the whole standard-error text before the process
// ends. A hook that throws keeps the process alive.
using FatalErrorHook = void (*)(const std::string& stderrText);
void SetFatalErrorHook(FatalErrorHook hook);
