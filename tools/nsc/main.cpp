// ktr-nsc a.ns [b.ns ...] -o app.pkg: compiles NewtonScript source into one
// package0 file; --asm prints the package as ktr-asm source instead. The
// package is written to a temporary name beside the output and renamed, so
// a failed run never leaves a partial package behind.
#include <cstdio>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "compiler/compiler.h"

namespace {

const char kUsage[] =
    "usage: ktr-nsc file.ns [file.ns ...] -o out.pkg\n"
    "       ktr-nsc --asm file.ns [file.ns ...] [-o out.nsa]\n"
    "  file.ns       NewtonScript source (docs/newtonscript.md); - reads standard input\n"
    "  -o out.pkg    the package0 file to write; -o - writes standard output\n"
    "  --asm         write the package as ktr-asm source instead (standard output unless -o)\n"
    "  --help        this text\n"
    "  --version     the version of ktr-nsc\n";

// Exit code 2: the command line is wrong.
int Usage(FILE* to, int code) {
  std::fputs(kUsage, to);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  std::string output;
  bool asmOutput = false, haveOutput = false, optionsEnd = false;
  for (int k = 1; k < argc; k++) {
    std::string arg = argv[k];
    if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
      inputs.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-o") {
      if (k + 1 >= argc || haveOutput) return Usage(stderr, 2);
      output = argv[++k];
      haveOutput = true;
    } else if (arg == "--asm") {
      asmOutput = true;
    } else if (arg == "--help" || arg == "-h") {
      return Usage(stdout, 0);
    } else if (arg == "--version") {
      std::printf("ktr-nsc %s\n", KTR_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "ktr-nsc: unknown option %s\n", arg.c_str());
      return Usage(stderr, 2);
    }
  }
  if (inputs.empty() || (!haveOutput && !asmOutput) || (haveOutput && output.empty())) return Usage(stderr, 2);

  NsCompileResult result = CompileNewtonScriptFiles(inputs);
  std::fputs(result.diagnostics.c_str(), stderr);
  if (!result.ok) {
    if (haveOutput && output != "-") std::remove(output.c_str());  // a stale package must not pass for this one
    return 1;
  }
  if (asmOutput) {
    if (!haveOutput) output = "-";
    return WriteOutputFile("ktr-nsc", output, result.asmText.data(), result.asmText.size());
  }
  return WriteOutputFile("ktr-nsc", output, result.package.data(), result.package.size());
}
