/*
 * Keeps the ref stack and the function stack as fixed arrays with top indexes, and derives from
 * the top function entry the raw view that literals and instructions are read through. Bounds are
 * checked before a top index moves, and a failed check goes to FatalError. CurrentLiteral works
 * from the view alone, so it relies on an earlier RefreshCurrentFunction for the running entry.
 */
#include "interpreter/stacks.h"

#include "host/fatal.h"

Ref refStack[kRefStackCapacity];
int refStackTop = -1;
FunctionStackEntry functionStack[kFunctionStackSize];
int functionStackTop = -1;
Ref lastImplementor = NILREF;
CurrentFunctionView currentFunction = {};

int PushRef(Ref value) {
  // The bound is the script's limit, not the array's size: with 32 values present the next push
  // fails, though ParkRef may still fill 16 more places.
  if (refStackTop >= kRefStackSize - 1) FatalError("PushRef: Ref stack overflow");
  refStack[++refStackTop] = value;
  return refStackTop;
}

int ParkRef(Ref value) {
  // Only a fault of the machine itself nests parking this deep.
  if (refStackTop >= kRefStackCapacity - 1) FatalError("ParkRef: no room left to keep a value");
  refStack[++refStackTop] = value;
  return refStackTop;
}

Ref PopRef() {
  if (refStackTop < 0) FatalError("PopRef: Ref stack underflow");
  return refStack[refStackTop--];
}

void RequireRefs(int n) {
  // The top is an index, so the number of values is one more: at top 1, n = 2 passes and n = 3
  // fails.
  if (n > refStackTop + 1) FatalError("PopRef: Ref stack underflow");
}

Ref PeekRef() {
  RequireRefs(1);
  return refStack[refStackTop];
}

void SwapTopRefs() {
  RequireRefs(2);
  Ref t = refStack[refStackTop];
  refStack[refStackTop] = refStack[refStackTop - 1];
  refStack[refStackTop - 1] = t;
}

void DropRefs(int n) {
  RequireRefs(n);
  refStackTop -= n;
}

// The result refers to the stack element itself, so a caller can replace a value in place, as
// RunGetPathSite does.
Ref& RefAt(int depth) {
  RequireRefs(depth + 1);
  return refStack[refStackTop - depth];
}

bool HasRunnableCode(Offset function) {
  // The count is tested first because slots 1 and 2 exist only from three slots up.
  if (SlotCount(function) < 3 || !IsBinary(Slot(function, 1))) return false;
  Ref literals = Slot(function, 2);
  return IsArray(literals) || literals == NILREF;
}

void RefreshCurrentFunction() {
  if (functionStackTop < 0) return;
  const FunctionStackEntry& e = TopEntry();
  if (e.function == NILREF) return;
  // PushFunction checked the shape on entry, but a script can store other
  // values into a running heap function's slots.
  if (!IsFrame(e.function) || !HasRunnableCode(ObjectAddress(e.function)))
    FatalError("RefreshCurrentFunction: the running function is no longer a function");
  Offset f = ObjectAddress(e.function);
  Offset code = ObjectAddress(Slot(f, 1));
  currentFunction.instructions = Payload(code);
  currentFunction.instructionsLength = PayloadSize(code);
  Ref literals = Slot(f, 2);
  // With 0 here, CurrentLiteral rejects every index.
  currentFunction.literals = literals == NILREF ? 0 : ObjectAddress(literals);
  if (e.argFrame != NILREF) currentFunction.argFrame = ObjectAddress(e.argFrame);
  currentFunction.valid = true;
}

Ref CurrentLiteral(uint16_t index) {
  // Read live: a script may shorten a heap function's literals meanwhile.
  Offset literals = currentFunction.literals;
  if (literals == 0 || index >= SlotCount(literals)) FatalError("InstructionLoop: literal index out of range");
  return Slot(literals, index);
}

void ResetStacks() {
  // Lowering the tops empties both stacks; the array elements keep their old contents.
  refStackTop = -1;
  functionStackTop = -1;
  lastImplementor = NILREF;
  currentFunction = {};
}
