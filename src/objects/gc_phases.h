// The collector's phases, each in two forms: the linear one the collector
// runs and the reference one selected by referenceAlgorithms. Marking leaves
// the mark bit on every reachable heap object; compaction slides the marked
// objects in order, rewrites every reference to them, clears both collector
// bits and leaves the function view and heapTop to the caller.
#pragma once

#include <cstdint>

#include "objects/machine.h"
#include "objects/ref.h"

void MarkWithStack();
void MarkByRepeatedPasses();
// What the last marking marked: the rounded sizes of its objects, summed.
extern uint64_t markedBytes;

// The room a compaction hands out is a CompactionRoom (objects/machine.h).
// The room a collection started inside a growth gives the growing object.
inline CompactionRoom& growthRoom = machine.growthRoom;

// Both return the rounded sizes of the objects they kept, summed.
uint32_t CompactInOnePass(const CompactionRoom& room);
uint32_t CompactPerDeadRun();
