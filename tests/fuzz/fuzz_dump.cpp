// libFuzzer target: any bytes as a package file through every view of
// ktr-dump. Each must end in text or a message, never a crash, a hang or a
// read outside the part; and whatever --asm writes must assemble.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "asm/assembler.h"
#include "dump/dump.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CreateFuzzInputFile("ktr-fuzz-dump");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* inputPath = WriteFuzzInput(data, size);
  using Mode = ktrdump::Options::Mode;
  for (Mode mode : {Mode::kPerson, Mode::kRaw, Mode::kAsm}) {
    ktrdump::Options options;
    options.mode = mode;
    std::string out, err;
    int code = ktrdump::DumpFile(inputPath, options, out, err);
    if (mode == Mode::kAsm && code == 0 && !Assemble(out, "dump.nsa").ok) __builtin_trap();
  }
  return 0;
}
