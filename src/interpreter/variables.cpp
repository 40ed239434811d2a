// Variables by name: lexical scope, receiver and its inheritance, globals.
#include "interpreter/variables.h"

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
