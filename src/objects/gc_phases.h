// The collector's phases, each in two forms: the linear one the collector
// runs and the reference one selected by referenceAlgorithms. Marking leaves
// the mark bit on every reachable heap object; compaction slides the marked
// objects in order, rewrites every reference to them, clears both collector
// bits and leaves the function view and heapTop to the caller.
#pragma once

#include <cstdint>

#include "objects/ref.h"

void MarkWithStack();
void MarkByRepeatedPasses();
// What the last marking marked: the rounded sizes of its objects, summed.
extern uint64_t markedBytes;

// What a compaction hands out as room behind objects: `grow` (an object's
// address before the compaction, or 0) gets room for `extent` bytes and
// more; `small`: an allocation of `extent` bytes must find its place after
// it. `silent`: a compaction that is no collection, which keeps every heap
// symbol, dead or not (a heap walk for a symbol finds what it found before),
// and the symbol index with them.
struct CompactionRoom {
  Offset grow = 0;
  uint32_t extent = 0;
  bool small = false;
  bool silent = false;
};
// The room a collection started inside a growth gives the growing object.
extern CompactionRoom growthRoom;

// Both return the rounded sizes of the objects they kept, summed.
uint32_t CompactInOnePass(const CompactionRoom& room);
uint32_t CompactPerDeadRun();
