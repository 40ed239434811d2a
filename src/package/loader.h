// The package file loader: package0 files into read-only arena blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "objects/machine.h"

// The package table is machine.PackageTable, entries 0 to packageCount - 1.

// Loads one package and returns its index, or ends in a fatal error. Besides
// the signature, it refuses (with "InstallPackage: ... " and the file name) a
// file shorter than its package size, a bad directory or package size, an
// object that does not fit the part, a pointer Ref that does not land on an
// object start of the same part, a symbol whose name is not 0-terminated
// inside it, and a root that is not an array holding a frame first. So the
// rest of the system may trust every package Ref.
int InstallPackage(const char* name);
// The same from an open file (read from its start, closed before return),
// with `name` in the messages.
int InstallPackageFile(FILE* file, const char* name);
// The same for a package held in memory (a compiled source file).
int InstallPackageBytes(const std::vector<uint8_t>& bytes, const char* name);
int InstallPackageBytes(const uint8_t* bytes, size_t size, const char* name);
uint32_t ReadPackageLong(FILE* file, uint32_t offset);  // big-endian; missing bytes read as 0
// Unchecked relocation of one stored word against entry packageCount.
Ref RelocateRef(uint32_t stored, uint32_t partOffset);

// Where a refusal lies, for tools that show it: the file offset of the
// object refused, or of the word holding the reference refused (`reference`);
// -1 when the message names no place (the signature, the sizes).
struct RefusedPlace {
  int64_t fileOffset = -1;
  bool reference = false;
};

// Loading for inspection (ktr-dump): the same reading, relocation and checks
// of an open file (read from its start, closed before return) into an arena
// block of its own, entered in no package table and touching nothing else of
// the machine. A refused package gives the message InstallPackage would end
// the run with, where it lies, and no block.
struct InspectedPackage {
  std::string refusal;  // empty when the package loaded
  RefusedPlace place;
  PackageEntry entry;   // the block, the part and its root
};
InspectedPackage InspectPackage(FILE* file, const char* name);
// Gives the block back to the arena (reused when it was the last one handed out).
void ReleaseInspectedPackage(InspectedPackage& package);

// Element 0 of the root object: the part frame.
Ref PartFrame(int packageIndex);
