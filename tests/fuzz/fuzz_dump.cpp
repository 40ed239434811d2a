// libFuzzer target: any bytes as a package file through every view of
// ktr-dump. Each must end in text or a message, never a crash, a hang or a
// read outside the part; and whatever --asm writes must assemble.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "asm/assembler.h"
#include "dump/dump.h"

namespace {

std::string inputPath;

void RemoveInput() { unlink(inputPath.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/ktr-fuzz-dump-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) std::abort();
  close(fd);
  inputPath = path;
  std::atexit(RemoveInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(inputPath.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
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
