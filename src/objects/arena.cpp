#include "objects/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

uint8_t* arenaBase = nullptr;
uint32_t arenaGeneration = 1;

namespace {

// All 2^32 offsets, plus the largest object, plus a guard page: no Ref, however
// malformed, plus any in-object offset reaches outside the reservation.
constexpr uint64_t kLargestObject = 16u << 20;
constexpr uint64_t kOffsetRange = uint64_t{1} << 32;

uint64_t pageSize = 4096;
uint64_t nextBlock = 0;  // next offset to hand out; the first page never is

uint64_t RoundUpToPage(uint64_t n) { return (n + pageSize - 1) / pageSize * pageSize; }
uint64_t RoundUpTo(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

// A package block this big starts and ends on a huge-page boundary of the
// host, so the kernel can back all of it with huge pages: a handful of
// faults and zeroings in place of thousands.
constexpr uint64_t kHugePage = 2u << 20;


}  // namespace

void ArenaReserve() {
  if (arenaBase != nullptr) return;
  pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // One huge page more, so that the base can sit on a huge-page boundary.
  uint64_t total = kOffsetRange + kLargestObject + pageSize + kHugePage;
  void* p = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fputs("main: can't reserve the object arena\n", stderr);
    std::exit(1);
  }
  arenaBase = static_cast<uint8_t*>(p) + (RoundUpTo(reinterpret_cast<uintptr_t>(p), kHugePage) - reinterpret_cast<uintptr_t>(p));
  nextBlock = pageSize;
}

namespace {

std::optional<Offset> AllocateAligned(uint64_t size, uint64_t rounded, uint64_t alignment) {
  ArenaReserve();
  uint64_t start = RoundUpTo(nextBlock, alignment);
  if (size > kOffsetRange || start + rounded > kOffsetRange) return std::nullopt;
  if (mprotect(arenaBase + start, rounded, PROT_READ | PROT_WRITE) != 0) return std::nullopt;
  nextBlock = start + rounded;
  return static_cast<Offset>(start);
}

}  // namespace

std::optional<Offset> ArenaAllocateBlock(uint64_t size) {
  return AllocateAligned(size, RoundUpToPage(size == 0 ? 1 : size), pageSize);
}

std::optional<Offset> ArenaAllocatePackageBlock(uint64_t size, uint64_t* span) {
  bool huge = size >= kHugePage;
  uint64_t rounded = huge ? RoundUpTo(size, kHugePage) : RoundUpToPage(size == 0 ? 1 : size);
  std::optional<Offset> start = AllocateAligned(size, rounded, huge ? kHugePage : pageSize);
  if (start) *span = rounded;
  return start;
}

namespace {

// Drops the pages' contents and makes them inaccessible again, so a block
// handed out there again reads as zeros.
void Discard(uint64_t start, uint64_t rounded) {
  madvise(arenaBase + start, rounded, MADV_DONTNEED);
  mprotect(arenaBase + start, rounded, PROT_NONE);
}

}  // namespace

void ArenaReleaseBlock(Offset start, uint64_t size) {
  arenaGeneration++;  // the range may be handed out again
  if (arenaBase == nullptr) return;
  uint64_t rounded = RoundUpToPage(size == 0 ? 1 : size);
  Discard(start, rounded);
  if (start + rounded == nextBlock) nextBlock = start;
}

void ArenaPrefault(Offset start, uint64_t size) {
  uint64_t rounded = RoundUpToPage(size == 0 ? 1 : size);
#ifdef MADV_HUGEPAGE
  // Only whole huge pages: a block that straddles their boundaries gets a
  // mix that costs more than small pages alone.
  if (start % kHugePage == 0 && rounded % kHugePage == 0) madvise(arenaBase + start, rounded, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  madvise(arenaBase + start, rounded, MADV_POPULATE_WRITE);
#endif
}

void ArenaProtectReadOnly(Offset start, uint64_t size) {
  mprotect(arenaBase + start, RoundUpToPage(size == 0 ? 1 : size), PROT_READ);
}

void ArenaReleaseAll() {
  arenaGeneration++;
  if (arenaBase == nullptr) return;
  if (nextBlock > pageSize) Discard(pageSize, nextBlock - pageSize);
  nextBlock = pageSize;
}
