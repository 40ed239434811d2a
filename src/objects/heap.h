// The heap: one fixed block of objects with bump allocation, in-place
// resizing and reference rewriting. Every allocation may collect and move
// heap objects (see the ref-stack rule in objects/stacks.h).
#pragma once

#include <cstdint>

#include "objects/lookup_memo.h"
#include "objects/machine.h"

constexpr Offset kNoObject = 0;  // offset 0 is never handed out by the arena

// Makes the heap on a fresh arena block of `size` bytes. False when the block
// can't be had (also for a size of 0 or less).
bool CreateHeap(int32_t size);

int32_t FreeBytes();

// Room behind an object: free bytes an object may grow into without moving
// anything. The objects keep their order and every address comparison its
// meaning; only the gaps between them differ from a tight heap, and heapTop
// counts the objects alone. A room starts with a zero word (no object's
// header is zero: its size is at least 12) and its length in the next word,
// a multiple of 8, with kRoomGrown set once its object grew into it.
constexpr uint32_t kRoomGrown = 1;
inline bool IsRoom(Offset at) { return at < machine.heapFrontier && *ArenaWord(at) == 0; }
inline uint32_t RoomLength(Offset at) { return ArenaWord(at)[1] & ~7u; }
inline void WriteRoom(Offset at, uint32_t length, uint32_t bits) {
  ArenaWord(at)[0] = 0;
  ArenaWord(at)[1] = length | bits;
}
// Inline: the collector's walks step through every object, dead or alive.
// kNoObject when the heap is empty.
inline Offset FirstObject() { return machine.heapFrontier == machine.heapStart ? kNoObject : machine.heapStart; }
// kNoObject after the last object.
inline Offset NextObject(Offset o) {
  uint64_t next = uint64_t{o} + RoundUp8(ObjectSize(o));
  if (next >= machine.heapFrontier) return kNoObject;
  if (*ArenaWord(static_cast<Offset>(next)) == 0) next += RoomLength(static_cast<Offset>(next));
  return next < machine.heapFrontier ? static_cast<Offset>(next) : kNoObject;
}

// The room behind o, 0 when there is none.
inline uint32_t RoomBehind(Offset o) {
  Offset end = o + RoundUp8(ObjectSize(o));
  return IsRoom(end) ? RoomLength(end) : 0;
}

// The frontier is about to move up to `to`: the freed bytes it takes in from
// `from` on are zeroed first (those below `from` its caller stores).
void ZeroClaimedBytes(Offset from, uint64_t to);
inline void ClaimFreeBytes(Offset from, uint64_t to) {
  if (to <= machine.heapZeroFrom) return;
  if (from >= to)
    machine.heapZeroFrom = static_cast<Offset>(to);  // the caller stores every byte
  else
    ZeroClaimedBytes(from, to);
}
// Zeroes at once every freed byte still to be zeroed: for heap images that
// read the free bytes as well.
void ZeroFreedBytes();

// Payload size p (unsigned), flag byte -> address. Only the header is set;
// the class word and the payload read as zero.
Offset AllocateObject(uint32_t payloadSize, uint8_t flags);
// The same for a caller that stores the class word and every payload byte
// itself, before anything can read them (no allocation in between): only
// the padding and the room behind the object are zeroed, so the heap ends up
// byte for byte as AllocateObject and those stores leave it.
Offset AllocateWrittenObject(uint32_t payloadSize, uint8_t flags);

// Where the bytes of a new object at `o` of `size` bytes (header included)
// start to need zeroing: after them when its caller writes them all.
inline Offset ZeroingFrom(Offset o, uint32_t size, bool written) {
  return written && !referenceAlgorithms.zeroing ? o + size : o;
}

// AllocateWrittenObject's outcome for an object that gets no room behind it
// (a copy), when no collection or compaction is due: the same place,
// heapTop and zeroing, without a call; nothing but heapTop and the frontier
// is set. kNoObject when the general path must run (GC torture, a size it
// refuses, no place at the frontier). `padded`: the caller stores the
// padding's zeros as well.
inline Offset AllocateWrittenQuickly(uint32_t payloadSize, bool padded = false) {
  if (machine.testHooks.gcTorture || payloadSize > kMaxPayloadSize) return kNoObject;
  uint32_t size = payloadSize + kHeaderSize;
  uint32_t rounded = RoundUp8(size);
  Offset top = machine.heapTop, o = machine.heapFrontier, end = machine.heapEnd;
  if (top + uint64_t{rounded} >= end || o + uint64_t{rounded} > end) return kNoObject;
  machine.heapTop = static_cast<Offset>(top + rounded);
  machine.heapFrontier = static_cast<Offset>(o + rounded);
  ClaimFreeBytes(ZeroingFrom(o, padded ? rounded : size, true), uint64_t{o} + rounded);
  return o;
}
// Grows or shrinks an object in place; later objects slide.
void ResizeObject(Offset o, uint32_t payloadSize);
// The usual growths: into the room behind the object, or of the last object
// that is no frame (a map copy getting its name) past its end, with no
// collection due: nothing to collect, compact or hand out, so no Ref moves.
// Each leaves the heap as the whole of ResizeObject does; false leaves the
// growth to it. Inline: an append in the dispatch loop takes it at once.
inline bool GrowInPlace(Offset o, uint32_t payloadSize);

// Every movement of heap objects ends here, once every reference names the
// new places: a collection, a compaction that makes room, a slide, a
// ReplaceObject. It re-derives the cached view of the current function;
// whatever else caches object addresses is told here, by the cache event
// `cause` (objects/lookup_memo.h).
void AfterObjectsMoved(CacheEvent cause = kObjectsMoved);
// Told by AfterObjectsMoved (tests count the compactions with it).
inline auto& objectsMovedObserver = machine.testHooks.objectsMovedObserver;

// Compacts without collecting: nothing is printed, heapTop stays, dead
// objects go but every heap symbol stays (MakeSymbol may still find a dead
// one, as a heap walk would). `grow` (or kNoObject) then has room for
// `extent` bytes. `fromAllocation`: an allocation of `extent` bytes found no
// place; the room handed out then stays small enough for it.
void CompactForRoom(Offset grow, uint32_t extent, bool fromAllocation);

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

inline bool GrowInPlace(Offset o, uint32_t payloadSize) {
  if (referenceAlgorithms.resizing || referenceAlgorithms.wholeResize || gcTorture || payloadSize <= PayloadSize(o) ||
      payloadSize > kMaxPayloadSize)
    return false;
  uint32_t size = payloadSize + kHeaderSize;
  uint32_t rounded = RoundUp8(size);
  uint32_t old = RoundUp8(ObjectSize(o));
  uint32_t d = rounded - old;
  if (machine.heapEnd - machine.heapTop < d) return false;
  Offset end = o + old;
  if (IsRoom(end)) {
    uint32_t extent = old + RoomLength(end);
    if (rounded >= extent) return false;
    WriteRoom(o + rounded, extent - rounded, kRoomGrown);
  } else if (end == machine.heapFrontier && ObjectKind(o) != kFrameKind && o + uint64_t{rounded} <= machine.heapEnd) {
    ClaimFreeBytes(end, uint64_t{o} + rounded);
    machine.heapFrontier = o + rounded;
  } else {
    return false;
  }
  HeaderWord(o) = (size << 8) | FlagByte(o);
  machine.heapTop += d;
  return true;
}
