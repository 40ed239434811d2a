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
#include "pkgbuild/text.h"

namespace {

const char kUsage[] =
    "usage: ktr-asm in.nsa -o out.pkg\n"
    "  in.nsa        assembler text (docs/assembler.md); - reads standard input\n"
    "  -o out.pkg    the package0 file to write; -o - writes standard output\n"
    "  --help        this text\n"
    "  --version     the version of ktr-asm\n";

// Exit code 2: the command line is wrong.
int Usage(FILE* to, int code) {
  std::fputs(kUsage, to);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  bool haveInput = false, haveOutput = false, optionsEnd = false;
  for (int k = 1; k < argc; k++) {
    std::string arg = argv[k];
    if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
      if (haveInput) return Usage(stderr, 2);
      input = arg;
      haveInput = true;
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-o") {
      if (k + 1 >= argc || haveOutput) return Usage(stderr, 2);
      output = argv[++k];
      haveOutput = true;
    } else if (arg == "--help" || arg == "-h") {
      return Usage(stdout, 0);
    } else if (arg == "--version") {
      std::printf("ktr-asm %s\n", KTR_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "ktr-asm: unknown option %s\n", arg.c_str());
      return Usage(stderr, 2);
    }
  }
  if (!haveInput || !haveOutput || input.empty() || output.empty()) return Usage(stderr, 2);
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
