// The library package (lib/*.ns, built into build/ktrlib.pkg) that ktr loads
// first when its command line names a NewtonScript source, so that `&`,
// Sort and the rest work in `ktr app.ns`. Package files alone load nothing
// else: a package built for the original machine runs as it did there.
#pragma once

#include <cstddef>
#include <cstdint>

// ktr's main hands over the copy of build/ktrlib.pkg built into the program;
// the tools and the tests have none.
void SetLibraryPackage(const uint8_t* bytes, size_t size);
// Whether an argument where a package may stand is a source (".ns"); the
// argument after /H, /I or /O is skipped, as the argument pass consumes it.
bool CommandLineNamesSource(int argc, char** argv);
// Installs the library as the next package.
void InstallLibraryPackage();
