// The harness of the interpreter fuzz targets: one fixed package whose install
// script takes its instruction bytes, literals and argument frame from the
// fuzz input, and the run of it with the fatal-error hook and both output
// streams caught.
//
// Input layout:
//   byte 0        heap size 1024 + 128 * (b & 63); bit 7 asks for GC torture
//                 (fuzz-interp only: fuzz-interp-diff runs both ways)
//   bytes 1..16   the 16 literals, each an index into the value pool
//   bytes 17..23  the argument frame's slot 0 (_nextArgFrame) and its six
//                 locals (slots 5 to 10), pool indices; slots 3 and 4 hold
//                 the two arguments of the install send
//   bytes 24...   the instruction bytes (at most kMaxCode)
// Missing header bytes read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace interp_fuzz {

constexpr size_t kLiterals = 16;
constexpr size_t kSlotPicks = 7;
constexpr size_t kHeaderBytes = 1 + kLiterals + kSlotPicks;
constexpr size_t kMaxCode = 2048;
// Branches and calls one run may take.
constexpr uint64_t kStepBudget = 1000;

// Assembles the harness package once; false (with the reason on stderr) when
// it can't. Also points standard input at /dev/null.
bool Initialize();

// The package file of one input.
std::vector<uint8_t> PackageFor(const uint8_t* data, size_t size);

int32_t HeapSizeFor(const uint8_t* data, size_t size);
bool TortureAskedFor(const uint8_t* data, size_t size);

struct Outcome {
  std::string out;
  std::string err;
  int status;  // 0 after a complete run, 1 after a fatal error
};

// Loads the package (written to `path`) into a fresh machine of that heap
// size and runs it; the heap verifier runs afterwards and a fault traps.
Outcome Run(const std::vector<uint8_t>& package, const char* path, int32_t heapSize, bool torture);

// Pool entries in the harness package, for the seed converter: the count,
// and the package's own path once written.
size_t PoolSize();
const std::vector<uint8_t>& HarnessTemplate();

}  // namespace interp_fuzz
