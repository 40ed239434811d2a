// ktr-nsc a.ns [b.ns ...] -o app.pkg: compiles NewtonScript source into one
// package0 file; --asm prints the package as ktr-asm source instead. The
// package is written to a temporary name beside the output and renamed, so
// a failed run never leaves a partial package behind.
#include <cstdio>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/tool_arguments.h"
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

int Run(int argc, char** argv) {
  ToolArguments args;
  bool asmOutput = false;
  auto flag = [&](const std::string& arg) {
    if (arg != "--asm") return false;
    asmOutput = true;
    return true;
  };
  int stop = ReadToolArguments({"ktr-nsc", kUsage, KTR_VERSION, SIZE_MAX, flag}, argc, argv, args);
  if (stop >= 0) return stop;
  const std::vector<std::string>& inputs = args.inputs;
  const std::string& output = args.output;
  bool haveOutput = args.haveOutput;
  if (inputs.empty() || (!haveOutput && !asmOutput) || (haveOutput && output.empty())) return ShowUsage(stderr, kUsage, 2);

  // Diagnostics are written as they come, not gathered.
  NsCompileResult result =
      CompileNewtonScriptFiles(inputs, [](const std::string& text) { std::fputs(text.c_str(), stderr); });
  if (!result.ok) {
    if (haveOutput && output != "-") std::remove(output.c_str());  // a stale package must not pass for this one
    return 1;
  }
  if (asmOutput) {
    const char* to = haveOutput ? output.c_str() : "-";
    return WriteOutputFile("ktr-nsc", to, result.asmText.data(), result.asmText.size());
  }
  return WriteOutputFile("ktr-nsc", output, result.package.data(), result.package.size());
}

}  // namespace

int main(int argc, char** argv) { return FinishStandardOutput("ktr-nsc", Run(argc, argv)); }
