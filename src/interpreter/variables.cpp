// Variables by name (lexical scope, receiver and its inheritance, globals)
// and path expressions.
#include "interpreter/variables.h"

#include "builtins/fqfn_table.h"
#include "interpreter/calls.h"
#include "objects/chain_guard.h"
#include "objects/codeblock.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/stacks.h"

namespace {

// Literal `index` of the current function, which must name a variable.
Ref VariableName(uint16_t index) {
  Ref name = CurrentLiteral(index);
  if (!IsSymbol(name)) FatalError("InstructionLoop: variable name is not a symbol");
  return name;
}

bool HasSlot(Ref frame, Ref name) { return LookUpSlot(frame, name).found; }

}  // namespace

SlotLookup FindVariable(const FunctionStackEntry& e, Ref name) {
  SlotLookup v = FindSlotInChainNamed(e.argFrame, name, kNextArgFrameName);
  if (!v.found) v = FindSlotInherited(e.receiver, name);
  if (!v.found && IsFrame(machine.globalFrame)) v = LookUpSlot(machine.globalFrame, name);
  return v;
}

bool ArgumentLinksInPlace(Ref argFrame) {
  SlotLookup next = LookUpSlotNamed(argFrame, kNextArgFrameName);
  SlotLookup parent = LookUpSlotNamed(argFrame, kParentName);
  return (!next.found || next.index == kNextArgFramePosition) && (!parent.found || parent.index == kReceiverPosition) &&
         !LookUpSlotNamed(argFrame, kProtoName).found;
}

Ref AssignmentFrame(const FunctionStackEntry& e, Ref name) {
  // The argument frames of the lexical scope, linked by position 0.
  Ref p = e.argFrame;
  ChainGuard lexical(p);
  while (IsFrame(p)) {
    if (HasSlot(p, name)) return p;
    Offset o = ObjectAddress(p);
    p = SlotCount(o) > kNextArgFramePosition ? Slot(o, kNextArgFramePosition) : NILREF;
    if (lexical.Cycles(p)) FatalError("InstructionLoop: cyclic _nextArgFrame chain");
  }
  // The receiver's chain: a slot found in p or along its protos is stored in p.
  p = e.receiver;
  ChainGuard parents(p);
  while (IsFrame(p)) {
    ChainGuard protos(p);
    for (Ref q = p; IsFrame(q);) {
      if (HasSlot(q, name)) return p;
      q = FindSlotNamed(q, kProtoName);
      if (protos.Cycles(q)) FatalError("FindSlotInProtos: cyclic _proto chain");
    }
    p = FindSlotNamed(p, kParentName);
    if (parents.Cycles(p)) FatalError("FindSlotInherited: cyclic _parent chain");
  }
  if (IsFrame(machine.globalFrame) && HasSlot(machine.globalFrame, name)) return machine.globalFrame;
  return e.argFrame;  // a new local of the running activation
}

void InsFindVar(uint16_t literalIndex) {
  Ref name = VariableName(literalIndex);
  SlotLookup v = FindVariable(TopEntry(), name);
  if (!v.found) FatalErrorWithName("InstructionLoop: find-var failed for ", SymbolName(name));
  PushRef(v.value);
}

void InsFindAndSetVar(uint16_t literalIndex) {
  Ref name = VariableName(literalIndex);
  RequireRefs(1);
  // The value stays on the stack through SetSlot, which may collect.
  SetSlot(AssignmentFrame(TopEntry(), name), name, PeekRef());
  DropRefs(1);
}

Ref DoPathIteration(Ref object, Ref element, uint8_t flag, bool* found) {
  if (flag != 0 && object == NILREF) FatalError("DoPathIteration: B equals 1 and object is nil");
  // A symbol step on anything but a frame finds nothing.
  if (IsSymbol(element)) {
    SlotLookup v = FindSlotInProtos(object, element);
    *found = v.found;
    return v.value;
  }
  if (!IsInteger(element)) FatalError("DoPathIteration: path expression element is not symbol or integer");
  PushRef(object);
  PushRef(element);
  return Aref(false);
}

bool InsGetPath(uint8_t flag) {
  Ref path = PopRef();
  Ref object = PopRef();
  if (!IsFrame(object) && !IsArray(object)) FatalError("InsGetPath: object must be array or frame");
  bool found = false;
  if (!IsArray(path)) {
    PushRef(DoPathIteration(object, path, flag, &found));
    return found;
  }
  // The path stays on the stack; each element is read from it afresh.
  PushRef(path);
  for (uint32_t i = 0; i < SlotCount(ObjectAddress(RefAt(0))); i++)
    object = DoPathIteration(object, GetElement(RefAt(0), i), flag, &found);
  RefAt(0) = object;
  return found;
}

void InsSetPath(uint8_t flag) {
  // object path value, value on top; they stay on the stack across the store.
  RequireRefs(3);
  Ref object = RefAt(2);
  if (!IsFrame(object) && !IsArray(object)) FatalError("InsSetPath: object must be array or frame");
  if (IsReadOnly(object)) FatalError("InsSetPath: read-only");
  if (IsArray(RefAt(1))) FatalError("InsSetPath: path expression arrays not implemented yet");
  SetSlotOrArrayElement(object, RefAt(1), RefAt(0));
  Ref value = PopRef();
  DropRefs(2);
  if (flag != 0) PushRef(value);
}

void SetSlotOrArrayElement(Ref object, Ref key, Ref value) {
  if (IsReadOnly(object)) FatalError("SetSlotOrArrayElement: read-only");
  if (IsFrame(object) && IsSymbol(key)) {
    SetSlot(object, key, value);
  } else if (IsArray(object) && IsInteger(key)) {
    int32_t index = RefToInteger(key);
    if (index < 0 || static_cast<uint32_t>(index) >= SlotCount(ObjectAddress(object)))
      FatalError("Aref: array index out of bounds");
    SetArrayElement(object, static_cast<uint32_t>(index), value);
  } else {
    FatalError("SetSlotOrArrayElement: expected array & integer or frame & symbol");
  }
}
