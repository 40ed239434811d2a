/*
 * Remembers where the library package lies and installs it on request through InstallPackageBytes.
 */
#include "host/library_package.h"

#include "compiler/compiler.h"
#include "host/command_line.h"
#include "host/fatal.h"
#include "package/loader.h"

namespace {

// A borrowed pointer: the bytes must stay valid at least until InstallLibraryPackage has run. Null
// means none was set, which is fatal there.
const uint8_t* libraryBytes = nullptr;
size_t librarySize = 0;

}  // namespace

void SetLibraryPackage(const uint8_t* bytes, size_t size) {
  libraryBytes = bytes;
  librarySize = size;
}

bool CommandLineNamesSource(int argc, char** argv) {
  return FindPackageArgument(argc, argv, IsNewtonScriptSourceName) != nullptr;
}

void InstallLibraryPackage() {
  if (libraryBytes == nullptr) FatalError("InstallLibraryPackage: no library package built in");
  InstallPackageBytes(libraryBytes, librarySize, "ktrlib.pkg");
}
