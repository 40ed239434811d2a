// The lookup memos: remembered outcomes of slot lookups in package memory.
//
// Package memory is read-only (the loader protects it) until the arena
// releases it, and every release counts arenaGeneration up. A lookup that
// read nothing but package memory, for a name that is a package symbol or
// one of the system's fixed names, therefore has the same outcome until the
// generation changes. Such lookups alone are remembered, and the memos
// forget everything when they see a new generation. Nothing the heap does
// (collections, slot stores, resizes, class changes, native code) can reach
// what such an outcome depends on, so nothing else needs to tell the memos.
//
// Three memos:
//   - map walks (objects/frames.cpp): the outcome of a walk is a function
//     of the frame's map, its slot count and the names looked for; heap
//     frames with package maps (argument frames, copies) use it too;
//   - chains (interpreter/calls.cpp): a `_proto` or inherited lookup that
//     starts at a frame in package memory, whose every frame, map and name
//     lies there: the whole SlotLookup;
//   - functions in package memory: what a call checks of one (a
//     well-formed CodeBlock) and the view RefreshCurrentFunction derives.
#pragma once

#include <cstdint>

#include "objects/frames.h"
#include "objects/reference_algorithms.h"

struct WalkKey {
  Ref map;
  uint32_t slots;  // the frame's slot count
  uint64_t a;      // the name looked up (MemoKey, or a fixed name's); never 0
  uint64_t b;      // the name noted on the way; 0: none
};

struct WalkOutcome {
  uint8_t result;  // frames.cpp's Lookup
  bool bFound;
  uint32_t aIndex;
  uint32_t bIndex;
};

struct ChainKey {
  Ref start;
  uint64_t name;   // MemoKey of the name; never 0
  uint64_t chain;  // which chain (calls.cpp)
};

struct WalkMemoEntry {
  WalkKey key;
  WalkOutcome outcome;
};

struct ChainMemoEntry {
  ChainKey key;
  SlotLookup result;
};

struct FunctionMemoEntry {
  Ref function = 0;                  // a frame in package memory; 0: none
  bool wellFormedCodeBlock = false;  // its class is CodeBlock and a call may enter it
  bool runnable = false;             // HasRunnableCode holds; then the view of it:
  const uint8_t* instructions = nullptr;
  uint32_t instructionsLength = 0;
  Offset literals = 0;
};

constexpr unsigned kMemoBits = 9;
constexpr uint32_t kFunctionMemoEntries = 64;
constexpr uint32_t kMemoEntries = 1u << kMemoBits;

extern WalkMemoEntry walkMemo[kMemoEntries];
extern ChainMemoEntry chainMemo[kMemoEntries];
extern FunctionMemoEntry functionMemo[kFunctionMemoEntries];
extern uint32_t memoGeneration;

// Empties the memos and adopts the current arena generation.
void ForgetLookups();

inline uint32_t MemoIndex(uint64_t h) { return static_cast<uint32_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - kMemoBits)); }

// The remembered outcome of the walk `k`, or null.
inline const WalkOutcome* RememberedWalk(const WalkKey& k) {
  if (memoGeneration != arenaGeneration) ForgetLookups();
  const WalkMemoEntry& e = walkMemo[MemoIndex(k.a ^ (k.b << 7) ^ (uint64_t{k.map} << 17) ^ k.slots)];
  if (e.key.map != k.map || e.key.slots != k.slots || e.key.a != k.a || e.key.b != k.b) return nullptr;
  return &e.outcome;
}

inline void RememberWalk(const WalkKey& k, const WalkOutcome& outcome) {
  if (memoGeneration != arenaGeneration) ForgetLookups();
  walkMemo[MemoIndex(k.a ^ (k.b << 7) ^ (uint64_t{k.map} << 17) ^ k.slots)] = {k, outcome};
}

inline const SlotLookup* RememberedChain(const ChainKey& k) {
  if (memoGeneration != arenaGeneration) ForgetLookups();
  const ChainMemoEntry& e = chainMemo[MemoIndex(k.name ^ (k.chain << 5) ^ (uint64_t{k.start} << 17))];
  if (e.key.start != k.start || e.key.name != k.name || e.key.chain != k.chain) return nullptr;
  return &e.result;
}

inline void RememberChain(const ChainKey& k, const SlotLookup& result) {
  if (memoGeneration != arenaGeneration) ForgetLookups();
  chainMemo[MemoIndex(k.name ^ (k.chain << 5) ^ (uint64_t{k.start} << 17))] = {k, result};
}

// The entry of a function in package memory (emptied first when it held
// another), or null for any other function.
inline FunctionMemoEntry* FunctionMemoFor(Ref f) {
  if (referenceAlgorithms.walks) return nullptr;
  if (memoGeneration != arenaGeneration) ForgetLookups();
  FunctionMemoEntry& e = functionMemo[(f >> 3) % kFunctionMemoEntries];
  if (e.function == f) return &e;  // only package functions are ever entered
  if (!InPackage(f)) return nullptr;
  e = {f};
  return &e;
}
