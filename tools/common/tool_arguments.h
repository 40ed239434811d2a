// The command line ktr-asm and ktr-nsc share: operands (a word not starting
// with '-', "-" and "", and every word after "--"), "-o NAME" at most once,
// --help or -h, --version, and the flags a tool adds of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ToolCommandLine {
  const char* tool;     // "ktr-asm": begins its messages and the --version line
  const char* usage;
  const char* version;
  size_t maxInputs = SIZE_MAX;  // an operand beyond these makes the command line wrong
  std::function<bool(const std::string&)> flag;  // takes one of the tool's own flags, or says false
};

struct ToolArguments {
  std::vector<std::string> inputs;
  std::string output;
  bool haveOutput = false;
};

// Writes the usage text to `to` and returns `code` (2: the command line is wrong).
int ShowUsage(FILE* to, const char* usage, int code);

// -1 to go on with `args`; else the exit code to stop with: 0 after --help or
// --version, 2 (after the usage text on standard error) for a wrong command line.
int ReadToolArguments(const ToolCommandLine& line, int argc, char** argv, ToolArguments& args);
