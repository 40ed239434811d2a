// The collector's phases, each in two forms: the linear one the collector
// runs and the reference one selected by referenceAlgorithms. Marking leaves
// the mark bit on every reachable heap object, and records the marked
// objects below the frontier in the mark record; compaction slides the
// marked objects in order, rewrites every reference to them, clears both
// collector bits and leaves the function view and heapTop to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objects/machine.h"
#include "objects/ref.h"

inline CollectorRecord& collector = machine.collector;

void MarkWithStack();
// Marks o, an object with no references to follow (a heap symbol), after
// the marking: kept by the compaction as if reached.
void MarkKept(Offset o);
void MarkByRepeatedPasses();
// What the last marking marked: the rounded sizes of its objects, summed.
inline uint64_t& markedBytes = machine.collector.markedBytes;

// The mark record: a bit per 8-byte heap word, set at the start of each
// object marked below the frontier, so that the compaction finds the marked
// objects in address order without stepping through the dead ones. Bit
// (o / 8) % 64 of word o / 512 - heapStart / 512 stands for the word at o.
// StartMarkRecord makes it cover the frontier and clears what the last
// marking left set.
void StartMarkRecord();
inline size_t MarkWordIndex(Offset o, Offset start) { return (o >> 9) - (start >> 9); }
inline void RecordMark(uint64_t* bits, Offset o, Offset start) {
  bits[MarkWordIndex(o, start)] |= uint64_t{1} << ((o >> 3) & 63);
}
// The object address bit b of word w stands for.
inline Offset MarkedAddress(size_t w, unsigned b, Offset start) {
  return static_cast<Offset>((((start >> 9) + w) << 9) + (b << 3));
}

// The room a compaction hands out is a CompactionRoom (objects/machine.h).
// The room a collection started inside a growth gives the growing object.
inline CompactionRoom& growthRoom = machine.growthRoom;

// Both return the rounded sizes of the objects they kept, summed.
uint32_t CompactInOnePass(const CompactionRoom& room);
uint32_t CompactPerDeadRun();
