// The reference behaviour of every instruction: what InstructionLoop did
// one instruction at a time, read from the bytes and the machine state.
#include "interpreter/execute.h"

#include "builtins/fqfn_table.h"
#include "builtins/iterator.h"
#include "interpreter/calls.h"
#include "interpreter/construct.h"
#include "formats/instructions.h"
#include "interpreter/variables.h"
#include "objects/chain_guard.h"
#include "formats/codeblock.h"
#include "objects/fatal.h"
#include "objects/paths.h"
#include "objects/frames.h"
#include "objects/lookup_memo.h"
#include "objects/stacks.h"

namespace {

constexpr Ref kOneAsRef = 1u << 2;  // the integer 1, added to tagged words

// Binds a function to the running activation: a copy of it whose argument
// frame template links to this activation's frame, receiver and implementor.
void SetLexScope() {
  Ref f = PopRef();
  bool ok = IsFrame(f) && SlotCount(ObjectAddress(f)) > kArgFrameSlot;
  if (ok) {
    Ref t = Slot(ObjectAddress(f), kArgFrameSlot);
    ok = IsFrame(t) && SlotCount(ObjectAddress(t)) >= kFirstArgument;
  }
  if (!ok) FatalError("InstructionLoop: set-lex-scope needs a function");
  PushRef(CloneObject(f));
  Ref a = CloneObject(Slot(ObjectAddress(RefAt(0)), kArgFrameSlot));
  const FunctionStackEntry& e = TopEntry();
  Offset o = ObjectAddress(a);
  Slot(o, kNextArgFramePosition) = e.argFrame;
  Slot(o, kReceiverPosition) = e.receiver;
  Slot(o, kImplementorPosition) = e.implementor;
  Slot(ObjectAddress(RefAt(0)), kArgFrameSlot) = a;  // the closure stays on top
}

[[noreturn]] void MalformedIterator() { FatalError("InstructionLoop: malformed iterator"); }

Offset IteratorObject(Ref it, bool writing) {
  if (!IsArray(it) || SlotCount(ObjectAddress(it)) != kIteratorElements) MalformedIterator();
  if (writing && IsReadOnly(it)) FatalError("InstructionLoop: iterator is read-only");
  return ObjectAddress(it);
}

void IterNextArray(Offset it, Offset array) {
  Ref key = Slot(it, kIterKey);
  Ref length = Slot(it, kIterLength);
  if (!IsInteger(key) || !IsInteger(length)) MalformedIterator();
  key += kOneAsRef;
  Slot(it, kIterKey) = key;
  if (key == length) return;
  int32_t index = RefToInteger(key);
  // An array shortened under the iteration ends it at its current end.
  if (index < 0 || static_cast<uint32_t>(index) >= SlotCount(array)) {
    Slot(it, kIterKey) = length;
    return;
  }
  Slot(it, kIterValue) = Slot(array, static_cast<uint32_t>(index));
}

// Name by name through the current map, then through each supermap.
void IterNextFrame(Offset it, Ref frame) {
  Ref map = Slot(it, kIterCurrentMap);
  if (map == NILREF) return;  // already over
  Ref position = Slot(it, kIterPosition);
  if (!IsFrame(frame) || !IsInteger(position) || RefToInteger(position) < 1) MalformedIterator();
  uint32_t pos = static_cast<uint32_t>(RefToInteger(position)) + 1;
  ChainGuard guard(map);
  for (;;) {
    if (!IsArray(map) || SlotCount(ObjectAddress(map)) == 0) MalformedIterator();
    if (pos < SlotCount(ObjectAddress(map))) break;
    map = Slot(ObjectAddress(map), 0);
    Slot(it, kIterCurrentMap) = map;
    if (map == NILREF) {
      Slot(it, kIterPosition) = IntegerToRef(static_cast<int32_t>(pos));
      return;
    }
    if (guard.Cycles(map)) MalformedIterator();
    pos = 1;
  }
  Slot(it, kIterPosition) = IntegerToRef(static_cast<int32_t>(pos));
  Ref key = Slot(ObjectAddress(map), pos);
  if (!IsSymbol(key)) MalformedIterator();
  Slot(it, kIterKey) = key;
  Slot(it, kIterValue) = FindSlot(frame, key);
}

void IterNext() {
  Offset it = IteratorObject(PopRef(), true);
  Ref object = Slot(it, kIterObject);
  if (IsArray(object))
    IterNextArray(it, ObjectAddress(object));
  else
    IterNextFrame(it, object);
}

void IterDone() {
  Offset it = IteratorObject(PopRef(), false);
  bool done = IsArray(Slot(it, kIterObject)) ? Slot(it, kIterKey) == Slot(it, kIterLength)
                                             : Slot(it, kIterCurrentMap) == NILREF;
  PushRef(BooleanToRef(done));
}


// The argument frame's slots by position, as the cached view has it.
Ref& ArgSlot(uint16_t b) {
  Offset a = machine.currentFunction.argFrame;
  if (a == 0 || b >= SlotCount(a)) FatalError("InstructionLoop: slot index out of range");
  return Slot(a, b);
}

void Jump(uint16_t target) {
  TopEntry().pc = target;
  ScriptStep();
}

void ExecuteSimple(uint16_t b) {
  switch (b) {
    case kSimplePop: DropRefs(1); break;
    case kSimpleDup: PushRef(PeekRef()); break;
    case kSimpleReturn: Return(); break;
    case kSimplePushSelf: PushRef(TopEntry().receiver); break;
    case kSimpleSetLexScope: SetLexScope(); break;
    case kSimpleIterNext: IterNext(); break;
    case kSimpleIterDone: IterDone(); break;
    case kSimplePopHandlers: FatalError("InstructionLoop: pop-handlers not implemented");
    default: FatalErrorFormatted("InstructionLoop: invalid simple instruction %d", static_cast<int>(b));
  }
}

void BranchIfLoopNotDone(uint16_t target) {
  RequireRefs(3);
  Ref limit = PopRef(), index = PopRef(), incr = PopRef();
  if (!IsInteger(limit) || !IsInteger(index) || !IsInteger(incr))
    FatalError(
        "InstructionLoop: branch-if-loop-not-done incr/index/limit is "
        "not an integer");
  int32_t step = RefToInteger(incr);
  if (step == 0) FatalError("InstructionLoop: branch-if-loop-not-done incr is zero");
  int32_t i = RefToInteger(index), l = RefToInteger(limit);
  if ((step > 0 && i <= l) || (step < 0 && i >= l)) Jump(target);
}

// The CallKind of each call instruction, indexed by opcode - kOpCall.
constexpr CallKind kCallKinds[] = {kCall, kInvoke, kSend, kSendIfDefined, kResend, kResendIfDefined};

}  // namespace

void Execute(unsigned opcode, uint16_t b) {
  switch (opcode) {
    case kOpSimple: ExecuteSimple(b); break;
    case kOpPush: PushRef(CurrentLiteral(b)); break;
    case kOpPushConstant: {
      // A pointer made from a constant would point at no object.
      Ref word = ConstantWord(b);
      if (IsPointer(word)) FatalError("InstructionLoop: push-constant of a pointer");
      PushRef(word);
      break;
    }
    case kOpCall:
    case kOpInvoke:
    case kOpSend:
    case kOpSendIfDefined:
    case kOpResend:
    case kOpResendIfDefined:
      ScriptStep();
      PushFunction(kCallKinds[opcode - kOpCall], b);
      break;
    case kOpBranch: Jump(b); break;
    case kOpBranchIfTrue:
      if (PopRef() != NILREF) Jump(b);
      break;
    case kOpBranchIfFalse:
      if (PopRef() == NILREF) Jump(b);
      break;
    case kOpFindVar: InsFindVar(b); break;
    case kOpGetVar: PushRef(ArgSlot(b)); break;
    case kOpMakeFrame: InsMakeFrame(b); break;
    case kOpMakeArray: InsMakeArray(b); break;
    case kOpGetPath: InsGetPath(static_cast<uint8_t>(b)); break;
    case kOpSetPath: InsSetPath(static_cast<uint8_t>(b)); break;
    case kOpSetVar: {
      Ref v = PopRef();
      ArgSlot(b) = v;
      if (b <= kReceiverPosition || !ArgumentLinksInPlace(TopEntry().argFrame)) RaiseCacheEvent(kLinkWritten);
      break;
    }
    case kOpFindAndSetVar: InsFindAndSetVar(b); break;
    case kOpIncrVar: {
      Ref incr = PeekRef();
      Ref& slot = ArgSlot(b);
      if (!IsInteger(incr) || !IsInteger(slot)) FatalError("InstructionLoop: non-integer operands for incr-var");
      slot += incr;  // on the tagged words: wraps within the 30-bit range
      PushRef(slot);
      break;
    }
    case kOpBranchIfLoopNotDone: BranchIfLoopNotDone(b); break;
    case kOpFreqFunc: CallFqfn(b); break;
    case kOpNewHandlers: FatalError("InstructionLoop: new-handlers not implemented");
    default: FatalErrorFormatted("InstructionLoop: invalid instruction %d", static_cast<int>(opcode));
  }
}

void Return() {
  machine.functionStackTop--;
  RefreshCurrentFunction();  // does nothing once the stack is empty
}

void ExecuteNext() {
  FunctionStackEntry& e = TopEntry();
  const CurrentFunctionView& view = machine.currentFunction;
  uint32_t pc = e.pc;
  if (pc >= view.instructionsLength) FatalError("InstructionLoop: pc past the end of the instructions");
  DecodedInstruction in = DecodeInstruction(view.instructions, view.instructionsLength, pc);
  e.pc = static_cast<uint16_t>(pc + in.length);
  if (in.truncated) FatalError("InstructionLoop: pc past the end of the instructions");
  Execute(in.opcode, in.b);
}
