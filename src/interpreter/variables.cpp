// Variables by name (lexical scope, receiver and its inheritance, globals)
// and path expressions.
#include "interpreter/variables.h"

#include "builtins/fqfn_table.h"
#include "interpreter/calls.h"
#include "formats/codeblock.h"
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

// Assignment, step 1: the argument frames of the lexical scope, linked by
// position 0.
bool SetInLexicalScope(Ref name) {
  Ref p = TopEntry().argFrame;
  ChainGuard guard(p);
  while (IsFrame(p)) {
    if (HasSlot(p, name)) {
      SetSlot(p, name, PeekRef());
      return true;
    }
    Offset o = ObjectAddress(p);
    p = SlotCount(o) > kNextArgFramePosition ? Slot(o, kNextArgFramePosition) : NILREF;
    if (guard.Cycles(p)) FatalError("InstructionLoop: cyclic _nextArgFrame chain");
  }
  return false;
}

// Assignment, step 2: a slot found in p or along its protos is stored in p.
bool SetInReceiver(Ref name) {
  Ref p = TopEntry().receiver;
  ChainGuard parents(p);
  while (IsFrame(p)) {
    ChainGuard protos(p);
    for (Ref q = p; IsFrame(q);) {
      if (HasSlot(q, name)) {
        SetSlot(p, name, PeekRef());
        return true;
      }
      q = FindSlotNamed(q, kProtoName);
      if (protos.Cycles(q)) FatalError("FindSlotInProtos: cyclic _proto chain");
    }
    p = FindSlotNamed(p, kParentName);
    if (parents.Cycles(p)) FatalError("FindSlotInherited: cyclic _parent chain");
  }
  return false;
}

}  // namespace

void InsFindVar(uint16_t literalIndex) {
  Ref name = VariableName(literalIndex);
  const FunctionStackEntry& e = TopEntry();
  SlotLookup v = FindSlotInChainNamed(e.argFrame, name, kNextArgFrameName);
  if (!v.found) v = FindSlotInherited(e.receiver, name);
  if (!v.found && IsFrame(machine.globalFrame)) v = LookUpSlot(machine.globalFrame, name);
  if (!v.found) FatalErrorWithName("InstructionLoop: find-var failed for ", SymbolName(name));
  PushRef(v.value);
}

void InsFindAndSetVar(uint16_t literalIndex) {
  Ref name = VariableName(literalIndex);
  RequireRefs(1);
  // The value stays on the stack through every SetSlot, which may collect.
  if (!SetInLexicalScope(name) && !SetInReceiver(name)) {
    if (IsFrame(machine.globalFrame) && HasSlot(machine.globalFrame, name))
      SetSlot(machine.globalFrame, name, PeekRef());
    else
      SetSlot(TopEntry().argFrame, name, PeekRef());
  }
  DropRefs(1);
}

Ref DoPathIteration(Ref object, Ref element, uint8_t flag) {
  if (flag != 0 && object == NILREF) FatalError("DoPathIteration: B equals 1 and object is nil");
  // A symbol step on anything but a frame finds nothing.
  if (IsSymbol(element)) return FindSlotInProtos(object, element).value;
  if (!IsInteger(element)) FatalError("DoPathIteration: path expression element is not symbol or integer");
  PushRef(object);
  PushRef(element);
  return Aref(false);
}

void InsGetPath(uint8_t flag) {
  Ref path = PopRef();
  Ref object = PopRef();
  if (!IsFrame(object) && !IsArray(object)) FatalError("InsGetPath: object must be array or frame");
  if (!IsArray(path)) {
    PushRef(DoPathIteration(object, path, flag));
    return;
  }
  // The path stays on the stack; each element is read from it afresh.
  PushRef(path);
  for (uint32_t i = 0; i < SlotCount(ObjectAddress(RefAt(0))); i++)
    object = DoPathIteration(object, GetElement(RefAt(0), i), flag);
  RefAt(0) = object;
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
