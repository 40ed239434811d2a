#include "objects/stacks.h"

#include "objects/codeblock.h"
#include "objects/fatal.h"

int PushRef(Ref value) {
  if (machine.refStackTop >= kRefStackSize - 1) FatalError("PushRef: Ref stack overflow");
  machine.refStack[++machine.refStackTop] = value;
  return machine.refStackTop;
}

Ref PopRef() {
  if (machine.refStackTop < 0) FatalError("PopRef: Ref stack underflow");
  return machine.refStack[machine.refStackTop--];
}

void RequireRefs(int n) {
  if (n > machine.refStackTop + 1) FatalError("PopRef: Ref stack underflow");
}

Ref PeekRef() {
  RequireRefs(1);
  return machine.refStack[machine.refStackTop];
}

void SwapTopRefs() {
  RequireRefs(2);
  Ref t = machine.refStack[machine.refStackTop];
  machine.refStack[machine.refStackTop] = machine.refStack[machine.refStackTop - 1];
  machine.refStack[machine.refStackTop - 1] = t;
}

void DropRefs(int n) {
  RequireRefs(n);
  machine.refStackTop -= n;
}

Ref& RefAt(int depth) {
  RequireRefs(depth + 1);
  return machine.refStack[machine.refStackTop - depth];
}

void RefreshCurrentFunction() {
  if (machine.functionStackTop < 0) return;
  const FunctionStackEntry& e = TopEntry();
  if (e.function == NILREF) return;
  Offset f = ObjectAddress(e.function);
  // PushFunction checked the shape on entry, but a script can store other
  // values into a running heap function's slots.
  if (!IsFrame(e.function) || SlotCount(f) <= kLiteralsSlot || !IsBinary(Slot(f, kInstructionsSlot)) || !IsArray(Slot(f, kLiteralsSlot)))
    FatalError("RefreshCurrentFunction: the running function is no longer a function");
  Offset code = ObjectAddress(Slot(f, kInstructionsSlot));
  machine.currentFunction.instructions = Payload(code);
  machine.currentFunction.instructionsLength = PayloadSize(code);
  machine.currentFunction.literals = ObjectAddress(Slot(f, kLiteralsSlot));
  if (e.argFrame != NILREF) machine.currentFunction.argFrame = ObjectAddress(e.argFrame);
  machine.currentFunction.valid = true;
}

void ResetStacks() {
  machine.refStackTop = -1;
  machine.functionStackTop = -1;
  machine.currentFunction = {};
}
