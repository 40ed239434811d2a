// libFuzzer target: any bytes as a package file. The loader must refuse bad
// files through its fatal-error path (which the hook turns into an exception)
// and must leave every accepted package sound: each pointer Ref on an object
// start of the same part, each symbol name terminated inside its object, the
// part frame a frame.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host/reset.h"
#include "objects/fatal.h"
#include "objects/ref.h"
#include "objects/verify.h"
#include "package/loader.h"

namespace {

struct Refused {};

// Object starts of the part, found by an independent walk.
std::vector<bool> starts;

// A pointer Ref must name an object of the part.
bool IsObjectStart(const PackageEntry& e, Ref r) {
  uint32_t at = ObjectAddress(r) - e.partBase;
  return at < e.partSize && starts[at];
}

void Require(bool sound) {
  if (!sound) __builtin_trap();
}

void CheckPackage(const PackageEntry& e) {
  starts.assign(e.partSize, false);
  for (uint32_t p = 0; p < e.partSize; p += RoundUp8(ObjectSize(e.partBase + p))) starts[p] = true;
  Require(IsFrame(PartFrame(0)) && IsReadOnly(PartFrame(0)));
  for (uint32_t p = 0; p < e.partSize; p += RoundUp8(ObjectSize(e.partBase + p))) {
    Offset o = e.partBase + p;
    Require(ObjectSize(o) >= kHeaderSize && ObjectSize(o) <= e.partSize - p);
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind) {
      if (IsPointer(ClassWord(o))) Require(IsObjectStart(e, ClassWord(o)));
    }
    if (kind == kArrayKind || kind == kFrameKind) {
      for (uint32_t i = 0; i < SlotCount(o); i++)
        if (IsPointer(Slot(o, i))) Require(IsObjectStart(e, Slot(o, i)));
    }
    if (ClassWord(o) == kSymbolClass) {
      Require(PayloadSize(o) >= 5);
      Require(std::memchr(Payload(o) + 4, 0, PayloadSize(o) - 4) != nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFatalErrorHook([](const std::string&) { throw Refused{}; });
  CreateFuzzInputFile("ktr-fuzz-loader");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* inputPath = WriteFuzzInput(data, size);
  try {
    ResetMachine(4096);
    InstallPackage(inputPath);
  } catch (const Refused&) {
    return 0;
  }
  CheckPackage(machine.PackageTable[0]);
  Require(VerifyHeap().empty());
  return 0;
}
