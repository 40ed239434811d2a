// The ref stack and the function stack (held in the machine state): the
// interpreter's whole state outside the heap. Both are roots of the collector.
//
// Rule: a Ref kept in a local variable across anything that may allocate is
// stale afterwards. Park it here before (ParkRef), pop it after, and use the
// popped value.
#pragma once

#include <cstdint>

#include "objects/lookup_memo.h"
#include "objects/machine.h"

// The bounds failures, out of line so that the operations below inline to
// a compare and a move.
[[noreturn]] void RefStackOverflow();
[[noreturn]] void RefStackUnderflow();

inline int PushRef(Ref value) {
  if (machine.refStackTop >= kRefStackSize - 1) RefStackOverflow();
  machine.refStack[++machine.refStackTop] = value;
  return machine.refStackTop;
}

// Keeps a value alive across an allocation, also on a full stack (the
// headroom beyond what a script can fill); PopRef takes it back.
int ParkRef(Ref value);

inline Ref PopRef() {
  if (machine.refStackTop < 0) RefStackUnderflow();
  return machine.refStack[machine.refStackTop--];
}

// Fails with the underflow message unless `n` values are on the stack.
inline void RequireRefs(int n) {
  if (n > machine.refStackTop + 1) RefStackUnderflow();
}

inline Ref PeekRef() {
  RequireRefs(1);
  return machine.refStack[machine.refStackTop];
}

void SwapTopRefs();

// Drops n values (with the underflow bound).
inline void DropRefs(int n) {
  RequireRefs(n);
  machine.refStackTop -= n;
}

// The value `depth` places below the top (0 = top), with the underflow bound.
inline Ref& RefAt(int depth) {
  RequireRefs(depth + 1);
  return machine.refStack[machine.refStackTop - depth];
}

inline FunctionStackEntry& TopEntry() { return machine.functionStack[machine.functionStackTop]; }

// The instructions and literals slots of a function frame are what the loop
// reads: instructions a binary object, literals an array or nil (the period
// compiler writes nil for a function without literals).
bool HasRunnableCode(Offset function);
// Notes in `memo` that the function at `f` has runnable code, and the view of it.
void RememberRunnableCode(FunctionMemoEntry& memo, Offset f);
// The view of the top entry's function read from the slots themselves (and
// remembered in `memo` when there is one).
void DeriveCurrentFunction(FunctionMemoEntry* memo);
// Re-derives machine.currentFunction from the top entry with the top
// function's memo entry, which a call found already (FunctionMemoFor of it;
// null when it has none). Every call and return comes here: a function whose
// entry knows its view takes it from there.
inline void RefreshCurrentFunctionFrom(FunctionMemoEntry* memo) {
  if (machine.functionStackTop < 0) return;
  const FunctionStackEntry& e = TopEntry();
  if (e.function == NILREF) return;
  if (memo == nullptr || !memo->runnable) [[unlikely]] {
    DeriveCurrentFunction(memo);
    return;
  }
  CurrentFunctionView& view = machine.currentFunction;
  view.instructions = memo->instructions;
  // A heap binary may change its length in place.
  view.instructionsLength = memo->inHeap ? PayloadSize(ObjectAddress(memo->code[0])) : memo->instructionsLength;
  view.literals = memo->literals;
  if (e.argFrame != NILREF) view.argFrame = ObjectAddress(e.argFrame);
  view.valid = true;
}
// The view of the top entry's function when the call that entered it has
// just found its code runnable: read from its slots without the checks.
inline void ViewOfEnteredFunction() {
  const FunctionStackEntry& e = TopEntry();
  Offset f = ObjectAddress(e.function);
  Offset code = ObjectAddress(Slot(f, kInstructionsSlot));
  Ref literals = Slot(f, kLiteralsSlot);
  CurrentFunctionView& view = machine.currentFunction;
  view.instructions = Payload(code);
  view.instructionsLength = PayloadSize(code);
  view.literals = literals == NILREF ? 0 : ObjectAddress(literals);
  view.argFrame = ObjectAddress(e.argFrame);
  view.valid = true;
}
// Whether `view`, taken while `function` ran, is the view RefreshCurrentFunction
// would derive for it now, given the same argument frame, no object moved and
// the same arena generation: a function in package memory never changes, a
// heap function's slots may.
inline bool ViewStillHolds(const CurrentFunctionView& view, Ref function) {
  if (InPackage(function)) return true;
  Offset f = ObjectAddress(function);
  if (SlotCount(f) <= kLiteralsSlot) return false;
  Ref code = Slot(f, kInstructionsSlot), literals = Slot(f, kLiteralsSlot);
  return IsBinary(code) && Payload(ObjectAddress(code)) == view.instructions &&
         PayloadSize(ObjectAddress(code)) == view.instructionsLength &&
         (literals == NILREF ? view.literals == 0 : IsArray(literals) && ObjectAddress(literals) == view.literals);
}
// The same from the top entry alone (nothing when the stack is empty).
void RefreshCurrentFunction();
// Literal `index` of the current function; out of range is fatal.
Ref CurrentLiteral(uint16_t index);
// Empties both stacks.
void ResetStacks();
