// The heap: one fixed block of objects with bump allocation, in-place
// resizing and reference rewriting. Every allocation may collect and move
// heap objects (see the ref-stack rule in objects/stacks.h).
#pragma once

#include <cstdint>

#include "objects/machine.h"

constexpr Offset kNoObject = 0;  // offset 0 is never handed out by the arena

// Makes the heap on a fresh arena block of `size` bytes. False when the block
// can't be had (also for a size of 0 or less).
bool CreateHeap(int32_t size);

int32_t FreeBytes();
Offset FirstObject();            // kNoObject when the heap is empty
Offset NextObject(Offset o);     // kNoObject after the last object

// Payload size p (unsigned), flag byte -> address. Only the header is set.
Offset AllocateObject(uint32_t payloadSize, uint8_t flags);
// Grows or shrinks an object in place; later objects slide.
void ResizeObject(Offset o, uint32_t payloadSize);

// Replaces every word equal to `oldRef` in heap objects and roots by `newRef`.
void ReplaceReferences(Ref oldRef, Ref newRef);
// The same rewriting without re-deriving the cached view of the current
// function: for the collector, whose heap is only consistent again once its
// compaction is done (it refreshes then).
void ReplaceReferencesWithoutRefresh(Ref oldRef, Ref newRef);
// Adds `distance` to every heap pointer Ref >= bound (unsigned compare).
void RelocateReferences(Ref bound, int32_t distance);

// When set (GC-torture build or tests), every allocation and every growth
// collects first.
inline bool& gcTorture = machine.testHooks.gcTorture;
