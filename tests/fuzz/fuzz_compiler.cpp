// libFuzzer target: any bytes as NewtonScript source. The compiler must end
// every input in a package or in one error, never in a crash or a hang, and
// every package it writes must load.
#include <cstdint>
#include <string>

#include "compiler/compiler.h"
#include "host/fatal.h"
#include "host/reset.h"
#include "package/loader.h"

namespace {

struct Refused {};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFatalErrorHook([](const std::string&) { throw Refused{}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  NsCompileResult result = CompileNewtonScript({{"fuzz.ns", text}}, "fuzz");
  if (!result.ok) {
    if (result.diagnostics.find(": error: ") == std::string::npos) __builtin_trap();
    return 0;
  }
  try {
    ResetMachine(65536);
    InstallPackageBytes(result.package, "fuzz.ns");
  } catch (const Refused&) {
    __builtin_trap();  // the compiler wrote a package the loader refuses
  }
  return 0;
}
