// The ref stack and the function stack: the interpreter's whole state, outside
// the heap. Both are roots of the collector.
//
// Rule: a Ref kept in a local variable across anything that may allocate is
// stale afterwards. Park it here before (ParkRef), pop it after, and use the
// popped value.
#pragma once

#include <cstdint>

#include "objects/ref.h"

constexpr int kRefStackSize = 32;  // what a script can fill
// Room beyond it for the values the machine parks across an allocation
// (ParkRef), so that a full stack fails the same way whenever the collector
// runs.
constexpr int kParkingHeadroom = 16;
constexpr int kRefStackCapacity = kRefStackSize + kParkingHeadroom;
constexpr int kFunctionStackSize = 16;

extern Ref refStack[kRefStackCapacity];
extern int refStackTop;  // -1 when empty

struct FunctionStackEntry {
  Ref function;
  uint16_t pc;
  Ref argFrame;
  Ref receiver;
  Ref implementor;
  Ref name;
};

extern FunctionStackEntry functionStack[kFunctionStackSize];
extern int functionStackTop;  // -1 when empty

extern Ref lastImplementor;

// Cached view of the current function: raw host pointers, re-derived by
// RefreshCurrentFunction whenever the top entry changes or objects move.
struct CurrentFunctionView {
  const uint8_t* instructions;  // payload of slot 1 of the function
  uint32_t instructionsLength;  // its payload size
  Offset literals;              // object address of slot 2 (0 when it is nil)
  Offset argFrame;              // object address of the entry's argFrame
  bool valid;
};
extern CurrentFunctionView currentFunction;

int PushRef(Ref value);
// Keeps a value alive across an allocation, also on a full stack; PopRef
// takes it back.
int ParkRef(Ref value);
Ref PopRef();
Ref PeekRef();
void SwapTopRefs();
// Fails with the underflow message unless `n` values are on the stack.
void RequireRefs(int n);
// Drops n values (with the underflow bound).
void DropRefs(int n);
// The value `depth` places below the top (0 = top), with the underflow bound.
Ref& RefAt(int depth);

inline FunctionStackEntry& TopEntry() { return functionStack[functionStackTop]; }

// Slots 1 and 2 of a function frame are what the loop reads: instructions
// a binary object, literals an array or nil (the period compiler writes nil
// for a function without literals).
bool HasRunnableCode(Offset function);
void RefreshCurrentFunction();
// Literal `index` of the current function; out of range is fatal.
Ref CurrentLiteral(uint16_t index);
void ResetStacks();
