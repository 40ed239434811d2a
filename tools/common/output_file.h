// How the tools write their output: "-" is standard output; any other name
// gets a temporary file beside it that is renamed into place, so a failed
// run never leaves a partial file behind.
#pragma once

#include <cstddef>
#include <string>

// Returns the tool's exit code: 0, or 1 after "<tool>: can't write <output>: <reason>".
int WriteOutputFile(const char* tool, const std::string& output, const void* data, size_t size);

// The tool's end: what it wrote through stdout (usage, listings) must have
// reached it all, else the exit code is 1, after the same message.
int FinishStandardOutput(const char* tool, int code);
