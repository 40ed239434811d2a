// The lookup memos and the invalidation events of every cache.
//
// Two memos remember lookups that read nothing but package memory, which is
// read-only until the arena releases it (each release counts
// arenaGeneration up, on which they forget everything):
//   - map walks (objects/frames.cpp): the outcome of a walk is a function
//     of the frame's map, its slot count and the names looked for; heap
//     frames with package maps (argument frames, copies) use it too;
//   - functions in package memory: what a call checks of one (a
//     well-formed CodeBlock) and the view RefreshCurrentFunction derives;
//     heap copies of them (closures) too, while the cache epoch and the
//     slots the entry was made from stay the same (FunctionMemoEntry).
//
// The interpreter's inline caches (interpreter/site_caches.h) remember
// lookups in the heap too. Each entry carries the epoch it was filled in;
// every change that can alter a remembered answer raises an event, which
// counts the epoch up, and so empties every cache at once.
#pragma once

#include <cstdint>

#include "formats/codeblock.h"
#include "objects/frames.h"
#include "objects/reference_algorithms.h"

// The changes that can alter a lookup's answer, and what raises each
// (docs/architecture.md lists them).
enum CacheEvent : uint8_t {
  kSlotAdded,        // a map grew: SetSlot adding a slot (objects/frames.cpp)
  kLinkWritten,      // a `_proto`, `_parent` or `_nextArgFrame` slot written
  kClassSet,         // SetClass, or a `class` slot written
  kMapWritten,       // an array that may serve as a map changed in place
  kObjectsReplaced,  // ReplaceObject: every reference to one object rewritten
  kObjectsMoved,     // a collection or a resize moved objects
  kSymbolRenamed,    // a heap symbol's name changed (StuffByte, SetLength, native
                     // code)
  kPackageAdded,     // a package was loaded
  kCacheEventCount,
};

inline void RaiseCacheEvent(CacheEvent e) {
  if ((machine.testHooks.skippedEvents >> e & 1u) != 0) return;
  machine.caches.epoch++;
  // A slot added gives its frame a map of its own: a lookup among the own
  // slots of any other frame keeps its answer.
  if (e != kSlotAdded) machine.caches.ownEpoch++;
}

// A slot of that name was stored: links and classes change lookups.
void NoteSlotWritten(Ref name);
// An in-place change of an array: maps carry an integer class, and a map of
// any other class is never remembered (NoteMapRead).
inline void NoteArrayWritten(Ref array) {
  if (IsInteger(ClassWord(ObjectAddress(array)))) RaiseCacheEvent(kMapWritten);
}
// A walk read this map. A heap array of another class than an integer can
// be changed without an event; a cache filled by a walk that read one is
// not kept (it compares untrackedMaps before and after).
inline void NoteMapRead(Ref map) {
  if (IsHeapPointer(map) && !IsInteger(ClassWord(ObjectAddress(map)))) machine.caches.untrackedMaps++;
}

// Drops every cache, memo and translated form (a restored heap, a reset).
// Not while the instruction loop runs.
void InvalidateMachineCaches();
// Empties the memos and adopts the current arena generation.
void ForgetLookups();

inline uint32_t MemoIndex(uint64_t h) { return static_cast<uint32_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - kMemoBits)); }

inline void AdoptGeneration() {
  if (machine.caches.memoGeneration != arenaGeneration) ForgetLookups();
}

inline WalkMemoEntry& WalkMemoSlot(const WalkKey& k) {
  return machine.caches.walkMemo[MemoIndex(k.a ^ (k.b << 7) ^ (uint64_t{k.map} << 17) ^ k.slots)];
}

// The remembered outcome of the walk `k`, or null.
inline const WalkOutcome* RememberedWalk(const WalkKey& k) {
  AdoptGeneration();
  const WalkMemoEntry& e = WalkMemoSlot(k);
  if (e.key.map != k.map || e.key.slots != k.slots || e.key.a != k.a || e.key.b != k.b) return nullptr;
  return &e.outcome;
}

inline void RememberWalk(const WalkKey& k, const WalkOutcome& outcome) {
  AdoptGeneration();
  WalkMemoSlot(k) = {k, outcome};
}

// Whether a heap function's entry still holds (FunctionMemoEntry): asked at
// every call of a closure and every return to one.
inline bool HeapFunctionMemoHolds(const FunctionMemoEntry& e, Ref f) {
  Offset o = ObjectAddress(f);
  const Ref* slots = PayloadRefs(o);
  // Or-ed differences: one branch for the whole test.
  uint32_t differs = (e.epoch ^ machine.caches.epoch) | (ClassWord(o) ^ e.map) | (SlotCount(o) ^ e.slotCount);
  if (differs != 0) return false;
  differs = (slots[e.classIndex] ^ e.classValue) | (slots[kInstructionsSlot] ^ e.code[0]) |
            (slots[kInstructionsSlot + 1] ^ e.code[1]) | (slots[kInstructionsSlot + 2] ^ e.code[2]) |
            (slots[kInstructionsSlot + 3] ^ e.code[3]);
  return differs == 0;
}
// The entry of a heap function whose map lies in package memory, made anew;
// null for any other heap object.
FunctionMemoEntry* NewHeapFunctionMemo(FunctionMemoEntry& e, Ref f);

// The entry of a function in package memory or of a heap copy of one
// (emptied first when it held another, or what it was made from changed),
// or null for any other function.
// Inline always: every call asks it.
[[gnu::always_inline]] inline FunctionMemoEntry* FunctionMemoFor(Ref f) {
  if (referenceAlgorithms.walks) return nullptr;
  AdoptGeneration();
  FunctionMemoEntry& e = machine.caches.functionMemo[(f >> 3) % kFunctionMemoEntries];
  if (e.function == f && (!e.inHeap || HeapFunctionMemoHolds(e, f))) return &e;
  if (!InPackage(f)) return NewHeapFunctionMemo(e, f);
  e = {f};
  return &e;
}
