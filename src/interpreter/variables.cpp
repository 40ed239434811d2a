// Variables by name (lexical scope, receiver and its inheritance, globals)
// and path expressions.
#include "interpreter/variables.h"

#include "builtins/fqfn_table.h"
#include "interpreter/calls.h"
#include "objects/chain_guard.h"
#include "formats/codeblock.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/inheritance.h"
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

