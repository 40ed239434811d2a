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
  Outcome torture = Run(package, path, heap, true);
  if (plain.out != torture.out || plain.err != torture.err || plain.status != torture.status) {
    std::fprintf(stderr, "the run differs under GC torture\n--- plain (status %d)\n%s%s--- torture (status %d)\n%s%s",
                 plain.status, plain.out.c_str(), plain.err.c_str(), torture.status, torture.out.c_str(),
                 torture.err.c_str());
    __builtin_trap();
  }
  referenceAlgorithms.walks = true;
  Outcome fresh = Run(package, path, heap, false);
  referenceAlgorithms.walks = false;
  if (plain.out != fresh.out || plain.err != fresh.err || plain.status != fresh.status) {
    std::fprintf(stderr, "the run differs with fresh walks\n--- memos (status %d)\n%s%s--- fresh (status %d)\n%s%s",
                 plain.status, plain.out.c_str(), plain.err.c_str(), fresh.status, fresh.out.c_str(),
                 fresh.err.c_str());
    __builtin_trap();
  }
  referenceAlgorithms.bytecodeLoop = true;
  Outcome bytes = Run(package, path, heap, false);
  referenceAlgorithms.bytecodeLoop = false;
  if (plain.out != bytes.out || plain.err != bytes.err || plain.status != bytes.status) {
    std::fprintf(stderr, "the run differs on the bytecode loop\n--- translated (status %d)\n%s%s--- bytecode (status %d)\n%s%s",
                 plain.status, plain.out.c_str(), plain.err.c_str(), bytes.status, bytes.out.c_str(),
                 bytes.err.c_str());
    __builtin_trap();
  }
#else
  Run(package, path, heap, TortureAskedFor(data, size));
#endif
  return 0;
}
