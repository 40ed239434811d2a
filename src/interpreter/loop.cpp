// The instruction loop: fetch, decode and execute the bytecode of the function
// on top of the function stack until that stack is empty. Calls push an entry
// and the same loop goes on in the callee; nothing here recurses in the host.
#include "interpreter/loop.h"

#include "builtins/fqfn_table.h"
#include "builtins/iterator.h"
#include "interpreter/calls.h"
#include "interpreter/construct.h"
#include "interpreter/instructions.h"
#include "interpreter/variables.h"
#include "objects/codeblock.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/stacks.h"

namespace {

constexpr Ref kOneAsRef = 1u << 2;  // the integer 1, added to tagged words

// The CallKind of each call instruction, indexed by opcode - kOpCall.
constexpr CallKind kCallKinds[] = {kCall, kInvoke, kSend, kSendIfDefined, kResend, kResendIfDefined};

Ref& ArgSlot(uint16_t index) {
  Offset argFrame = machine.currentFunction.argFrame;
  if (index >= SlotCount(argFrame)) FatalError("InstructionLoop: slot index out of range");
  return Slot(argFrame, index);
}

void Jump(FunctionStackEntry& e, uint16_t target) {
  e.pc = target;
  ScriptStep();
}

// The word is pushed as it is; a pointer made from a constant would point at
// no object, so that one is refused.
void PushConstant(uint16_t b) {
  Ref word = static_cast<Ref>(static_cast<int32_t>(static_cast<int16_t>(b)));
  if (IsPointer(word)) FatalError("InstructionLoop: push-constant of a pointer");
  PushRef(word);
}

void IncrVar(uint16_t index) {
  Ref incr = PeekRef();
  Ref& slot = ArgSlot(index);
  if (!IsInteger(incr) || !IsInteger(slot)) FatalError("InstructionLoop: non-integer operands for incr-var");
  slot += incr;  // on the tagged words: wraps within the 30-bit range
  PushRef(slot);
}

void BranchIfLoopNotDone(FunctionStackEntry& e, uint16_t target) {
  Ref limit = PopRef();
  Ref index = PopRef();
  Ref incr = PopRef();
  if (!IsInteger(limit) || !IsInteger(index) || !IsInteger(incr))
    FatalError("InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer");
  int32_t step = RefToInteger(incr);
  if (step == 0) FatalError("InstructionLoop: branch-if-loop-not-done incr is zero");
  int32_t i = RefToInteger(index);
  int32_t l = RefToInteger(limit);
  if ((step > 0 && i <= l) || (step < 0 && i >= l)) Jump(e, target);
}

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

void Return() {
  machine.functionStackTop--;
  RefreshCurrentFunction();  // does nothing once the stack is empty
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

void Execute(FunctionStackEntry& e, unsigned opcode, uint16_t b) {
  switch (opcode) {
    case kOpSimple: ExecuteSimple(b); break;
    case kOpPush: PushRef(CurrentLiteral(b)); break;
    case kOpPushConstant: PushConstant(b); break;
    case kOpCall:
    case kOpInvoke:
    case kOpSend:
    case kOpSendIfDefined:
    case kOpResend:
    case kOpResendIfDefined:
      ScriptStep();
      PushFunction(kCallKinds[opcode - kOpCall], b);
      break;
    case kOpBranch: Jump(e, b); break;
    case kOpBranchIfTrue: if (PopRef() != NILREF) Jump(e, b); break;
    case kOpBranchIfFalse: if (PopRef() == NILREF) Jump(e, b); break;
    case kOpFindVar: InsFindVar(b); break;
    case kOpGetVar: PushRef(ArgSlot(b)); break;
    case kOpMakeFrame: InsMakeFrame(b); break;
    case kOpMakeArray: InsMakeArray(b); break;
    case kOpGetPath: InsGetPath(static_cast<uint8_t>(b)); break;
    case kOpSetPath: InsSetPath(static_cast<uint8_t>(b)); break;
    case kOpSetVar: { Ref v = PopRef(); ArgSlot(b) = v; break; }
    case kOpFindAndSetVar: InsFindAndSetVar(b); break;
    case kOpIncrVar: IncrVar(b); break;
    case kOpBranchIfLoopNotDone: BranchIfLoopNotDone(e, b); break;
    case kOpFreqFunc: CallFqfn(b); break;
    case kOpNewHandlers: FatalError("InstructionLoop: new-handlers not implemented");
    default: FatalErrorFormatted("InstructionLoop: invalid instruction %d", static_cast<int>(opcode));
  }
}

}  // namespace

void InstructionLoop() {
  if (machine.functionStackTop < 0) return;
  RefreshCurrentFunction();
  while (machine.functionStackTop >= 0) {
    FunctionStackEntry& e = TopEntry();
    const uint8_t* code = machine.currentFunction.instructions;
    // The length from the object's header, which a resize keeps current.
    uint32_t length = (reinterpret_cast<const uint32_t*>(code - kHeaderSize)[0] >> 8) - kHeaderSize;
    uint32_t pc = e.pc;
    if (pc >= length) FatalError("InstructionLoop: pc past the end of the instructions");
    DecodedInstruction in = DecodeInstruction(code, length, pc);
    e.pc = static_cast<uint16_t>(pc + in.length);
    if (in.truncated) FatalError("InstructionLoop: pc past the end of the instructions");
    Execute(e, in.opcode, in.b);
  }
}
