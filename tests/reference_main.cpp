// ktr with every instruction run from its bytes (the reference loop, no
// translated form and no inline caches) and every call made the general way
// (each argument frame through AllocateObject): the e2e runner runs every program
// with it too and requires the same output, messages, dumps and exit code.
#include <cstddef>
#include <cstdint>

#include "host/command_line.h"
#include "host/library_package.h"
#include "objects/reference_algorithms.h"

extern const uint8_t kLibraryPackage[];
extern const size_t kLibraryPackageSize;

int main(int argc, char** argv) {
  referenceAlgorithms.bytecodeLoop = true;
  referenceAlgorithms.calls = true;
  SetLibraryPackage(kLibraryPackage, kLibraryPackageSize);
  KtrMain(argc, argv);
}
