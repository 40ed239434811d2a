/*
 * Sorts the words of a command line into inputs, an output name and options, and answers usage or
 * version requests itself.
 */
#include "common/tool_arguments.h"

int ShowUsage(FILE* to, const char* usage, int code) {
  std::fputs(usage, to);
  return code;
}

int ReadToolArguments(const ToolCommandLine& line, int argc, char** argv, ToolArguments& args) {
  bool optionsEnd = false;
  for (int k = 1; k < argc; k++) {
    std::string arg = argv[k];
    if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
      if (args.inputs.size() >= line.maxInputs) return ShowUsage(stderr, line.usage, 2);
      args.inputs.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-o") {
      if (k + 1 >= argc || args.haveOutput) return ShowUsage(stderr, line.usage, 2);
      // The next word is taken whatever it looks like, so "-o --help" names the output --help.
      args.output = argv[++k];
      args.haveOutput = true;
    } else if (line.flag && line.flag(arg)) {
      // The tool's own flags are asked before --help and --version, so a tool could take those
      // over; the callback keeps what it learns.
      continue;
    } else if (arg == "--help" || arg == "-h") {
      return ShowUsage(stdout, line.usage, 0);
    } else if (arg == "--version") {
      std::printf("%s %s\n", line.tool, line.version);
      return 0;
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", line.tool, arg.c_str());
      return ShowUsage(stderr, line.usage, 2);
    }
  }
  return -1;
}
