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

int InstallPackage(const char* name);
uint32_t ReadPackageLong(FILE* file, uint32_t offset);  // big-endian
void RelocatePart(uint32_t size, uint32_t partOffset);
Ref RelocateRef(uint32_t stored, uint32_t partOffset);
// Element 0 of the root object: the part frame.
Ref PartFrame(int packageIndex);
void ResetPackages();
