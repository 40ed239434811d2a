#include "host/library_package.h"

#include <vector>

#include "compiler/compiler.h"
#include "host/command_line.h"
#include "host/fatal.h"
#include "package/loader.h"

namespace {

const uint8_t* libraryBytes = nullptr;
size_t librarySize = 0;

inline char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

void SetLibraryPackage(const uint8_t* bytes, size_t size) {
  libraryBytes = bytes;
  librarySize = size;
}

bool CommandLineNamesSource(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (IsPackageArgument(argument)) {
      if (IsNewtonScriptSourceName(argument)) return true;
      continue;
    }
    char letter = UpperCase(argument[1]);
    if (letter == 'H' || letter == 'I' || letter == 'O') i++;
  }
  return false;
}

void InstallLibraryPackage() {
  if (libraryBytes == nullptr) FatalError("InstallLibraryPackage: no library package built in");
  InstallPackageBytes(std::vector<uint8_t>(libraryBytes, libraryBytes + librarySize), "ktrlib.pkg");
}
