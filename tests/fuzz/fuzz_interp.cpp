// libFuzzer target: the input becomes the install script of the harness
// package (interp_harness.h), run with a step budget. No input may crash the
// machine, hang it, or leave the heap unsound (the verifier runs after every
// run). Built twice: fuzz-interp runs each input once; fuzz-interp-diff
// (KTR_FUZZ_DIFFERENTIAL) runs it with and without GC torture, once more
// with every map walk made afresh (no lookup memo), and once on the reference
// bytecode loop (no translated form, no inline caches), and traps when
// standard output, standard error or the exit status differ: a script's
// result must not depend on when the collector runs or on what the memos and
// caches remember.
#include <cstdint>
#include <cstdio>

#include "fuzz_input.h"
#include "interp_harness.h"
#include "objects/reference_algorithms.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CreateFuzzInputFile("ktr-fuzz-interp");
  return interp_fuzz::Initialize() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace interp_fuzz;
  std::vector<uint8_t> package = PackageFor(data, size);
  const char* path = FuzzInputPath().c_str();
  int32_t heap = HeapSizeFor(data, size);
#ifdef KTR_FUZZ_DIFFERENTIAL
  Outcome plain = Run(package, path, heap, false);
  // Traps unless a run the other way gave what the plain run gave.
  auto same = [&plain](const Outcome& other, const char* way) {
    if (plain.out == other.out && plain.err == other.err && plain.status == other.status) return;
    std::fprintf(stderr, "the run differs %s\n--- plain (status %d)\n%s%s--- %s (status %d)\n%s%s", way, plain.status,
                 plain.out.c_str(), plain.err.c_str(), way, other.status, other.out.c_str(), other.err.c_str());
    __builtin_trap();
  };
  same(Run(package, path, heap, true), "under GC torture");
  referenceAlgorithms.walks = true;
  Outcome fresh = Run(package, path, heap, false);
  referenceAlgorithms.walks = false;
  same(fresh, "with fresh walks");
  referenceAlgorithms.bytecodeLoop = true;
  Outcome bytes = Run(package, path, heap, false);
  referenceAlgorithms.bytecodeLoop = false;
  same(bytes, "on the bytecode loop");
#else
  Run(package, path, heap, TortureAskedFor(data, size));
#endif
  return 0;
}
