/*
 * Keeps the less frequent operations of the two stacks and derives the view of the running
 * function that the instruction loop reads. RefreshCurrentFunction looks up the top function's
 * memo entry; if that entry holds no view yet, DeriveCurrentFunction checks the function's slots
 * and fills both. The view holds plain addresses, so it must be refreshed when the top entry
 * changes.
 */
#include "objects/stacks.h"

#include "formats/codeblock.h"
#include "objects/fatal.h"
#include "objects/lookup_memo.h"

void RefStackOverflow() { FatalError("PushRef: Ref stack overflow"); }

void RefStackUnderflow() { FatalError("PopRef: Ref stack underflow"); }

int ParkRef(Ref value) {
  // Only a fault of the machine itself nests parking this deep.
  if (machine.refStackTop >= kRefStackCapacity - 1) FatalError("ParkRef: no room left to keep a value");
  machine.refStack[++machine.refStackTop] = value;
  return machine.refStackTop;
}

void SwapTopRefs() {
  RequireRefs(2);
  Ref t = machine.refStack[machine.refStackTop];
  machine.refStack[machine.refStackTop] = machine.refStack[machine.refStackTop - 1];
  machine.refStack[machine.refStackTop - 1] = t;
}

bool HasRunnableCode(Offset function) {
  if (SlotCount(function) <= kLiteralsSlot || !IsBinary(Slot(function, kInstructionsSlot))) return false;
  Ref literals = Slot(function, kLiteralsSlot);
  return IsArray(literals) || literals == NILREF;
}

// Call this only after HasRunnableCode has passed, as the slots are read unchecked. Setting
// `runnable` lets later refreshes skip DeriveCurrentFunction and its checks.
void RememberRunnableCode(FunctionMemoEntry& memo, Offset f) {
  Offset code = ObjectAddress(Slot(f, kInstructionsSlot));
  Ref literals = Slot(f, kLiteralsSlot);
  memo.runnable = true;
  memo.instructions = Payload(code);
  memo.instructionsLength = PayloadSize(code);
  memo.literals = literals == NILREF ? 0 : ObjectAddress(literals);
}

void DeriveCurrentFunction(FunctionMemoEntry* memo) {
  const FunctionStackEntry& e = TopEntry();
  CurrentFunctionView& view = machine.currentFunction;
  // PushFunction checked the shape on entry, but a script can store other
  // values into a running heap function's slots.
  if (!IsFrame(e.function) || !HasRunnableCode(ObjectAddress(e.function)))
    FatalError("RefreshCurrentFunction: the running function is no longer a function");
  Offset f = ObjectAddress(e.function);
  if (memo != nullptr) {
    RememberRunnableCode(*memo, f);
    view.instructions = memo->instructions;
    view.instructionsLength = memo->instructionsLength;
    view.literals = memo->literals;
  } else {
    Offset code = ObjectAddress(Slot(f, kInstructionsSlot));
    Ref literals = Slot(f, kLiteralsSlot);
    view.instructions = Payload(code);
    view.instructionsLength = PayloadSize(code);
    view.literals = literals == NILREF ? 0 : ObjectAddress(literals);
  }
  // With a nil argFrame the view keeps the one it had.
  if (e.argFrame != NILREF) view.argFrame = ObjectAddress(e.argFrame);
  view.valid = true;
}

void RefreshCurrentFunction() {
  // Tested here too, because the memo lookup below already reads the top entry.
  if (machine.functionStackTop < 0 || TopEntry().function == NILREF) return;
  RefreshCurrentFunctionFrom(FunctionMemoFor(TopEntry().function));
}

Ref CurrentLiteral(uint16_t index) {
  // Read live: a script may shorten a heap function's literals meanwhile.
  Offset literals = machine.currentFunction.literals;
  // Address 0 stands for nil literals, so no index is valid then.
  if (literals == 0 || index >= SlotCount(literals)) FatalError("InstructionLoop: literal index out of range");
  return Slot(literals, index);
}

void ResetStacks() {
  machine.refStackTop = -1;
  machine.functionStackTop = -1;
  // Without this the view would still point at the code of a function no longer on the stack.
  machine.currentFunction = {};
}
