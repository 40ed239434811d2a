#include <cstddef>
#include <cstdint>

#include "host/command_line.h"
#include "host/library_package.h"

// build/ktrlib.pkg, built into the program (ktrlib_package.cpp, generated).
extern const uint8_t kLibraryPackage[];
extern const size_t kLibraryPackageSize;

int main(int argc, char** argv) {
  SetLibraryPackage(kLibraryPackage, kLibraryPackageSize);
  KtrMain(argc, argv);
}
