// Built-in global functions on frames and objects, and the two that call
// script functions (Apply, Perform) by starting a call and returning at once.
#include "builtins/igfn_table.h"
#include "interpreter/calls.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/inheritance.h"
#include "objects/heap.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

namespace {

// GetSlot's checks and lookup, shared with HasSlot (whose messages name GetSlot).
SlotLookup GetSlotLookup() {
  Ref a = machine.IgfnArgs[0], b = machine.IgfnArgs[1];
  if (!IsFrame(a)) FatalError("IgfnGetSlot: object is not a frame");
  if (!IsSymbol(b)) FatalError("IgfnGetSlot: slot name is not a symbol");
  return LookUpSlot(a, b);
}

// The same for GetVariable and HasVariable.
SlotLookup GetVariableLookup() {
  Ref a = machine.IgfnArgs[0], b = machine.IgfnArgs[1];
  if (!IsFrame(a)) FatalError("IgfnGetVariable: object is not a frame");
  if (!IsSymbol(b)) FatalError("IgfnGetVariable: slot name is not a symbol");
  return FindSlotInherited(a, b);
}

}  // namespace

Ref IgfnGetSlot() { return GetSlotLookup().value; }

Ref IgfnHasSlot() { return BooleanToRef(GetSlotLookup().found); }

Ref IgfnGetVariable() { return GetVariableLookup().value; }

Ref IgfnHasVariable() { return BooleanToRef(GetVariableLookup().found); }

Ref IgfnIsReadOnly() { return BooleanToRef(IsReadOnly(machine.IgfnArgs[0])); }

Ref IgfnPrimClassOf() {
  Ref a = machine.IgfnArgs[0];
  if (IsPointer(a)) {
    switch (ObjectKind(ObjectAddress(a))) {
      case kFrameKind: return MakeSymbol("frame");
      case kArrayKind: return MakeSymbol("array");
      case kBinaryKind: return MakeSymbol("binary");
      default: break;
    }
  }
  return MakeSymbol("immediate");
}

namespace {

bool IsRunningArgFrame(Ref r) {
  for (int i = 0; i <= machine.functionStackTop; i++)
    if (machine.functionStack[i].argFrame == r) return true;
  return false;
}

}  // namespace

// A running function reads and writes its argument frame by position, with no
// test of its kind: whatever replaces it must be a heap frame too.
Ref IgfnReplaceObject() {
  if (!IsPointer(machine.IgfnArgs[0]) || !IsPointer(machine.IgfnArgs[1]))
    FatalError("IgfnReplaceObject: can't replace immediates");
  if (IsRunningArgFrame(machine.IgfnArgs[0]) && (!IsFrame(machine.IgfnArgs[1]) || IsReadOnly(machine.IgfnArgs[1])))
    FatalError("IgfnReplaceObject: an argument frame can only be replaced by a heap frame");
  ReplaceReferences(machine.IgfnArgs[0], machine.IgfnArgs[1]);
  return NILREF;
}

// Pushes the elements of an array argument, first element deepest.
static uint32_t PushElements(int word) {
  uint32_t n = SlotCount(ObjectAddress(machine.IgfnArgs[word]));
  for (uint32_t i = 0; i < n; i++) PushRef(GetElement(machine.IgfnArgs[word], i));
  return n;
}

Ref IgfnApply() {
  if (!IsArray(machine.IgfnArgs[1])) FatalError("IgfnApply: expected an array");
  uint32_t n = PushElements(1);
  PushRef(machine.IgfnArgs[0]);
  PushFunction(kInvoke, n);
  return kNoResult;
}

Ref IgfnPerform() {
  if (!IsArray(machine.IgfnArgs[2])) FatalError("IgfnPerform: expected an array");
  uint32_t n = PushElements(2);
  PushRef(machine.IgfnArgs[0]);
  PushRef(machine.IgfnArgs[1]);
  PushFunction(kSend, n);
  return kNoResult;
}
