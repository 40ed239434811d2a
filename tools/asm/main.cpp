// ktr-asm in.nsa -o out.pkg: assembles one text file into a package0 file.
// The package is written to a temporary name beside the output and renamed,
// so a failed run never leaves a partial package behind. "-" reads standard
// input; "-o -" writes standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "asm/assembler.h"
#include "common/output_file.h"
#include "common/tool_arguments.h"
#include "pkgbuild/text.h"

namespace {

const char kUsage[] =
    "usage: ktr-asm in.nsa -o out.pkg\n"
    "  in.nsa        assembler text (docs/assembler.md); - reads standard input\n"
    "  -o out.pkg    the package0 file to write; -o - writes standard output\n"
    "  --help        this text\n"
    "  --version     the version of ktr-asm\n";

int Run(int argc, char** argv) {
  ToolArguments args;
  int stop = ReadToolArguments({"ktr-asm", kUsage, KTR_VERSION, 1, nullptr}, argc, argv, args);
  if (stop >= 0) return stop;
  if (args.inputs.empty() || !args.haveOutput || args.inputs[0].empty() || args.output.empty())
    return ShowUsage(stderr, kUsage, 2);
  const std::string& input = args.inputs[0];
  const std::string& output = args.output;
  bool toStdout = output == "-";

  std::string text;
  if (!pkgbuild::ReadSourceFile(input, text)) {
    std::fprintf(stderr, "ktr-asm: can't read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }

  AssemblyResult result = Assemble(text, input == "-" ? "<stdin>" : input);
  if (!result.ok) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
    if (!toStdout) std::remove(output.c_str());  // a stale package must not pass for this one
    return 1;
  }

  return WriteOutputFile("ktr-asm", output, result.package.data(), result.package.size());
}

}  // namespace

int main(int argc, char** argv) { return FinishStandardOutput("ktr-asm", Run(argc, argv)); }
