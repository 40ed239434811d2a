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
// Also marks every heap symbol, live or dead (for a compaction that must not
// change what a heap walk for a symbol finds).
void MarkHeapSymbols();

// What a compaction hands out as room behind objects: `grow` (an object's
// address before the compaction, or 0) gets room for `extent` bytes and
// more; `small` keeps the rest small (the heap is nearly full).
struct CompactionRoom {
  Offset grow = 0;
  uint32_t extent = 0;
  bool small = false;
};
// The room a collection started inside a growth gives the growing object.
extern CompactionRoom growthRoom;

// Both return the rounded sizes of the objects they kept, summed.
uint32_t CompactInOnePass(const CompactionRoom& room);
uint32_t CompactPerDeadRun();
