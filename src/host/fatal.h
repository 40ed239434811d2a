// The end of the process. Fatal errors themselves are raised through
// objects/fatal.h; the host makes them end here (InstallProgramExit).
#pragma once

#include <string>

// Flushes the streams and ends the process. Output that standard output (or
// the /O file) did not take turns the exit code to 1, after the message
// "ExitProgram: write error on <stream>: <reason>".
[[noreturn]] void ExitProgram(int code);

// Makes every fatal error end the process through ExitProgram.
void InstallProgramExit();

// The name the write-error message gives standard output: the /O file's
// (kept, not copied), or null for "standard output".
void SetOutputName(const char* name);

// For runs of NewtonScript source with the heap's default size: a fatal
// error that ran out of heap is followed, after its dump, by the line of
// OutOfHeapNote.
void ExplainOutOfHeap();
// The line (with its line feed) naming the heap's size and /H when the fatal
// error's text says the heap ran out; else empty.
std::string OutOfHeapNote(const std::string& fatalText);
