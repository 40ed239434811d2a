// The package file loader: package0 files into read-only arena blocks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objects/ref.h"

constexpr int kMaxPackages = 7;

struct PackageEntry {
  Offset block;      // start of the arena block
  uint64_t blockSize;
  Offset partBase;   // first byte of the part data
  uint32_t partSize;
  Ref root;          // pointer Ref of the first object of the part (the root array)
  Ref packageFrame;  // root of the collector
};

extern PackageEntry PackageTable[kMaxPackages];
extern int packageCount;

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

// Where the last refusal lies, for tools that show it: the file offset of the
// object refused, or of the word holding the reference refused (`reference`);
// -1 when the message names no place (the signature, the sizes).
struct RefusedPlace {
  int64_t fileOffset;
  bool reference;
};
extern RefusedPlace refusedPlace;
uint32_t ReadPackageLong(FILE* file, uint32_t offset);  // big-endian; missing bytes read as 0
// Converts and relocates the part of entry packageCount in place, with the
// checks above.
void RelocatePart(uint32_t size, uint32_t partOffset);
// Unchecked relocation of one stored word against entry packageCount.
Ref RelocateRef(uint32_t stored, uint32_t partOffset);
// Element 0 of the root object: the part frame.
Ref PartFrame(int packageIndex);
void ResetPackages();
