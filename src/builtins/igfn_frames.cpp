// Built-in global functions on frames and objects, and the two that call
// script functions (Apply, Perform) by starting a call and returning at once.
#include "builtins/igfn_table.h"
#include "host/fatal.h"
#include "interpreter/calls.h"
#include "interpreter/stacks.h"
#include "objects/frames.h"
#include "objects/heap.h"
#include "objects/symbols.h"

Ref IgfnGetSlot() {
  Ref a = IgfnArgs[0], b = IgfnArgs[1];
  if (!IsFrame(a)) FatalError("IgfnGetSlot: object is not a frame");
  if (!IsSymbol(b)) FatalError("IgfnGetSlot: slot name is not a symbol");
  return FindSlot(a, b);
}

Ref IgfnHasSlot() {
  IgfnGetSlot();
  return BooleanToRef(slotFound);
}

Ref IgfnGetVariable() {
  Ref a = IgfnArgs[0], b = IgfnArgs[1];
  if (!IsFrame(a)) FatalError("IgfnGetVariable: object is not a frame");
  if (!IsSymbol(b)) FatalError("IgfnGetVariable: slot name is not a symbol");
  return FindSlotInherited(a, b);
}

Ref IgfnHasVariable() {
  IgfnGetVariable();
  return BooleanToRef(slotFound);
}

Ref IgfnIsReadOnly() { return BooleanToRef(IsReadOnly(IgfnArgs[0])); }

Ref IgfnPrimClassOf() {
  Ref a = IgfnArgs[0];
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
  for (int i = 0; i <= functionStackTop; i++)
    if (functionStack[i].argFrame == r) return true;
  return false;
}

}  // namespace

// A running function reads and writes its argument frame by position, with no
// test of its kind: whatever replaces it must be a heap frame too.
Ref IgfnReplaceObject() {
  if (!IsPointer(IgfnArgs[0]) || !IsPointer(IgfnArgs[1]))
    FatalError("IgfnReplaceObject: can't replace immediates");
  if (IsRunningArgFrame(IgfnArgs[0]) && (!IsFrame(IgfnArgs[1]) || IsReadOnly(IgfnArgs[1])))
    FatalError("IgfnReplaceObject: an argument frame can only be replaced by a heap frame");
  ReplaceReferences(IgfnArgs[0], IgfnArgs[1]);
  return NILREF;
}

// Pushes the elements of an array argument, first element deepest.
static uint32_t PushElements(int word) {
  uint32_t n = SlotCount(ObjectAddress(IgfnArgs[word]));
  for (uint32_t i = 0; i < n; i++) PushRef(GetElement(IgfnArgs[word], i));
  return n;
}

Ref IgfnApply() {
  if (!IsArray(IgfnArgs[1])) FatalError("IgfnApply: expected an array");
  uint32_t n = PushElements(1);
  PushRef(IgfnArgs[0]);
  PushFunction(kInvoke, n);
  return kNoResult;
}

Ref IgfnPerform() {
  if (!IsArray(IgfnArgs[2])) FatalError("IgfnPerform: expected an array");
  uint32_t n = PushElements(2);
  PushRef(IgfnArgs[0]);
  PushRef(IgfnArgs[1]);
  PushFunction(kSend, n);
  return kNoResult;
}
