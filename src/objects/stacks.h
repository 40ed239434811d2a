// The ref stack and the function stack (held in the machine state): the
// interpreter's whole state outside the heap. Both are roots of the collector.
//
// Rule: a Ref kept in a local variable across anything that may allocate is
// stale afterwards. Park it here before (ParkRef), pop it after, and use the
// popped value.
#pragma once

#include <cstdint>

#include "objects/machine.h"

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

inline FunctionStackEntry& TopEntry() { return machine.functionStack[machine.functionStackTop]; }

// The instructions and literals slots of a function frame are what the loop
// reads: instructions a binary object, literals an array or nil (the period
// compiler writes nil for a function without literals).
bool HasRunnableCode(Offset function);
// Re-derives machine.currentFunction from the top entry (nothing when the
// stack is empty).
void RefreshCurrentFunction();
// Literal `index` of the current function; out of range is fatal.
Ref CurrentLiteral(uint16_t index);
// Empties both stacks.
void ResetStacks();
