// The instruction loop: fetch, decode and execute the bytecode of the function
// on top of the function stack until that stack is empty. Calls push an entry
// and the same loop goes on in the callee; nothing here recurses in the host.
#include "interpreter/loop.h"

#include <cstring>

#include "builtins/fqfn_table.h"
#include "builtins/iterator.h"
#include "interpreter/calls.h"
#include "interpreter/construct.h"
#include "interpreter/counting_loop.h"
#include "formats/instructions.h"
#include "interpreter/integer_fast_path.h"
#include "interpreter/variables.h"
#include "objects/paths.h"
#include "formats/codeblock.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"

namespace {

constexpr Ref kOneAsRef = 1u << 2;  // the integer 1, added to tagged words

// The CallKind of each call instruction, indexed by opcode - kOpCall.
constexpr CallKind kCallKinds[] = {kCall, kInvoke, kSend, kSendIfDefined, kResend, kResendIfDefined};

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

// The instructions the loop does not run itself.
void ExecuteSimple(uint16_t b) {
  switch (b) {
    case kSimpleReturn: Return(); break;
    case kSimpleSetLexScope: SetLexScope(); break;
    case kSimpleIterNext: IterNext(); break;
    case kSimpleIterDone: IterDone(); break;
    case kSimplePopHandlers: FatalError("InstructionLoop: pop-handlers not implemented");
    default: FatalErrorFormatted("InstructionLoop: invalid simple instruction %d", static_cast<int>(b));
  }
}

void Execute(unsigned opcode, uint16_t b) {
  switch (opcode) {
    case kOpSimple: ExecuteSimple(b); break;
    case kOpCall:
    case kOpInvoke:
    case kOpSend:
    case kOpSendIfDefined:
    case kOpResend:
    case kOpResendIfDefined:
      ScriptStep();
      PushFunction(kCallKinds[opcode - kOpCall], b);
      break;
    case kOpFindVar: InsFindVar(b); break;
    case kOpMakeFrame: InsMakeFrame(b); break;
    case kOpMakeArray: InsMakeArray(b); break;
    case kOpGetPath: InsGetPath(static_cast<uint8_t>(b)); break;
    case kOpSetPath: InsSetPath(static_cast<uint8_t>(b)); break;
    case kOpFindAndSetVar: InsFindAndSetVar(b); break;
    case kOpFreqFunc: CallFqfn(b); break;
    case kOpNewHandlers: FatalError("InstructionLoop: new-handlers not implemented");
    default: FatalErrorFormatted("InstructionLoop: invalid instruction %d", static_cast<int>(opcode));
  }
}

// One instruction decoded ahead, for the fused sequences below.
struct Ahead {
  unsigned opcode;
  uint32_t b;
  uint32_t next;  // the pc after it
};

inline bool Peek(const uint8_t* code, uint32_t length, uint32_t pc, Ahead* a) {
  pc &= 0xFFFFu;  // as the stored pc wraps
  if (pc >= length) return false;
  DecodedInstruction in = DecodeInstruction(code, length, pc);
  if (in.truncated) return false;
  *a = {in.opcode, in.b, pc + in.length};
  return true;
}

// Three instructions decoded ahead, remembered with the pc and the bytes
// they were decoded from: decoding is a function of those alone (the pcs
// after each instruction count from the pc), so a place whose bytes are
// still the remembered ones has the remembered decoding, whatever moved or
// changed meanwhile. Nothing needs to forget an entry.
struct alignas(64) Fused {
  uint64_t mask = 0;  // the bytes the three take; 0: never matches
  uint64_t bytes = 0;
  uint32_t pc = 0;    // where they start: the same bytes elsewhere go on elsewhere
  Ahead a[3];
  bool fits = false;  // what `fits` said of them: a place that does not fit is remembered too
  // The pushed operand: a push-constant's word, or (`indirect`) read when run.
  bool indirect = false;
  Ref constant = 0;
};
constexpr unsigned kFusedPlaces = 64;  // per kind, by place

// The three instructions at `pc` when `fits` takes their opcodes and
// operands, else null. Only the loop's fused steps call it.
template <typename Fits>
inline const Fused* FusedAt(Fused* places, const uint8_t* code, uint32_t length, uint32_t pc, Fits fits,
                            unsigned operand) {
  if (referenceAlgorithms.oneAtATime) return nullptr;
  pc &= 0xFFFFu;  // as the stored pc wraps
  Fused& e = places[pc % kFusedPlaces];
  uint64_t window = 0;
  bool windowed = pc + sizeof window <= length;
  if (windowed) {
    std::memcpy(&window, code + pc, sizeof window);
    if ((window & e.mask) == e.bytes && e.mask != 0 && e.pc == pc) return e.fits ? &e : nullptr;
  }
  Ahead a[3];
  if (!Peek(code, length, pc, &a[0]) || !Peek(code, length, a[0].next, &a[1]) || !Peek(code, length, a[1].next, &a[2]))
    return nullptr;
  e.a[0] = a[0], e.a[1] = a[1], e.a[2] = a[2];
  e.pc = pc;
  e.fits = fits(a);
  e.indirect = a[operand].opcode != kOpPushConstant;
  e.constant = ConstantWord(a[operand].b);
  e.mask = 0;
  // Remembered only where no pc wrapped between them and all their bytes lie in the window.
  if (windowed && a[0].next <= 0xFFFFu && a[1].next <= 0xFFFFu && a[2].next - pc <= sizeof window) {
    uint8_t m[sizeof window] = {};
    std::memset(m, 0xFF, a[2].next - pc);
    std::memcpy(&e.mask, m, sizeof m);
    e.bytes = window & e.mask;
  }
  return e.fits ? &e : nullptr;
}

Fused loopEndPlaces[kFusedPlaces];
Fused arithmeticPlaces[kFusedPlaces];

bool IsLoopEnd(const Ahead* a) {
  return a[0].opcode == kOpIncrVar && (a[1].opcode == kOpPush || a[1].opcode == kOpPushConstant) &&
         a[2].opcode == kOpBranchIfLoopNotDone;
}

bool IsArithmetic(const Ahead* a) {
  return (a[0].opcode == kOpGetVar || a[0].opcode == kOpPushConstant) && a[1].opcode == kOpFreqFunc &&
         (a[1].b == kFqfnAdd || a[1].b == kFqfnSubtract) && a[2].opcode == kOpSetVar;
}

}  // namespace

// The common instructions run here with the pc, the instruction bounds, the
// ref-stack top, the literals and the argument frame in locals; none of them
// allocates or calls, so the locals stay true. Everything else goes through
// Execute with the state written back, and the locals are read afresh after
// it. Before any fatal error the pc and stack top are written back, so the
// function-stack dump shows what the one-instruction-at-a-time loop showed.
void InstructionLoop() {
  if (machine.functionStackTop < 0) return;
  RefreshCurrentFunction();

  FunctionStackEntry* e;
  const uint8_t* code;
  uint32_t length;
  const Ref* literals;
  uint32_t literalCount;
  Ref* args;  // the slots of the argument frame
  uint32_t argCount;
  uint32_t pc;
  int top;
  unsigned opcode = 0;
  uint32_t b = 0;

#if defined(__GNUC__)
  void* handlers[32];
  for (void*& h : handlers) h = &&slow;
  handlers[kOpSimple] = &&simple;
  handlers[kOpPush] = &&push;
  handlers[kOpPushConstant] = &&pushConstant;
  handlers[kOpBranch] = &&branch;
  handlers[kOpBranchIfTrue] = &&branchIfTrue;
  handlers[kOpBranchIfFalse] = &&branchIfFalse;
  handlers[kOpGetVar] = &&getVar;
  handlers[kOpSetVar] = &&setVar;
  handlers[kOpIncrVar] = &&incrVar;
  handlers[kOpBranchIfLoopNotDone] = &&branchIfLoopNotDone;
  handlers[kOpFreqFunc] = &&freqFunc;
#define KTR_DISPATCH() goto* handlers[opcode]
#else
#define KTR_DISPATCH() goto dispatch
#endif

// Fetch and decode; each instruction ends with its own copy, so that each
// has its own indirect jump to predict. The pc is a 16-bit field of the
// entry: it wraps at each instruction as the stored one does.
#define KTR_NEXT()                                                                      \
  do {                                                                                  \
    pc &= 0xFFFFu;                                                                      \
    if (pc >= length) KTR_FAIL("InstructionLoop: pc past the end of the instructions"); \
    DecodedInstruction in = DecodeInstruction(code, length, pc);                        \
    pc += in.length;                                                                    \
    if (in.truncated) KTR_FAIL("InstructionLoop: pc past the end of the instructions"); \
    b = in.b;                                                                           \
    opcode = in.opcode;                                                                 \
    KTR_DISPATCH();                                                                     \
  } while (0)

// Written back before anything that may read them: Execute, FatalError.
#define KTR_SYNC()      \
  do {                  \
    e->pc = static_cast<uint16_t>(pc); \
    machine.refStackTop = top;  \
  } while (0)
#define KTR_FAIL(message) \
  do {                    \
    KTR_SYNC();           \
    FatalError(message);  \
  } while (0)
#define KTR_PUSH(value)                                                    \
  do {                                                                     \
    if (top >= kRefStackSize - 1) KTR_FAIL("PushRef: Ref stack overflow"); \
    machine.refStack[++top] = (value);                                             \
  } while (0)
#define KTR_NEED(n) \
  if (top + 1 < (n)) KTR_FAIL("PopRef: Ref stack underflow")
#define KTR_JUMP(target)                          \
  do {                                            \
    pc = (target);                                \
    if (--stepsLeft == 0 || interruptRequested) { \
      KTR_SYNC();                                 \
      EndScriptStep();                            \
    }                                             \
  } while (0)

// A counting loop's jump to its body: the turns that follow may run as one.
#define KTR_LOOP_JUMP(target)                              \
  do {                                                     \
    KTR_JUMP(target);                                      \
    if (!CountingLoopRefused(code, pc)) goto countingLoop; \
  } while (0)

reload:
  if (machine.functionStackTop < 0) return;
  {
    RunningFunction now = TheRunningFunction();
    e = now.entry, code = now.code, length = now.length;
    literals = now.literals, literalCount = now.literalCount;
    args = now.args, argCount = now.argCount;
  }
  pc = e->pc;
  top = machine.refStackTop;
  KTR_NEXT();

#if !defined(__GNUC__)
dispatch:
  switch (opcode) {
    case kOpSimple: goto simple;
    case kOpPush: goto push;
    case kOpPushConstant: goto pushConstant;
    case kOpBranch: goto branch;
    case kOpBranchIfTrue: goto branchIfTrue;
    case kOpBranchIfFalse: goto branchIfFalse;
    case kOpGetVar: goto getVar;
    case kOpSetVar: goto setVar;
    case kOpIncrVar: goto incrVar;
    case kOpBranchIfLoopNotDone: goto branchIfLoopNotDone;
    case kOpFreqFunc: goto freqFunc;
    default: goto slow;
  }
#endif

simple:
  switch (b) {
    case kSimplePop:
      KTR_NEED(1);
      top--;
      KTR_NEXT();
    case kSimpleDup: {
      KTR_NEED(1);
      Ref v = machine.refStack[top];
      KTR_PUSH(v);
      KTR_NEXT();
    }
    case kSimplePushSelf:
      KTR_PUSH(e->receiver);
      KTR_NEXT();
    default: goto slow;
  }

push:
  if (b >= literalCount) KTR_FAIL("InstructionLoop: literal index out of range");
  KTR_PUSH(literals[b]);
  KTR_NEXT();

pushConstant: {
  // The word is pushed as it is; a pointer made from a constant would point
  // at no object, so that one is refused.
  Ref word = ConstantWord(b);
  if (IsPointer(word)) KTR_FAIL("InstructionLoop: push-constant of a pointer");
  // The end of a counting loop, push-constant incr / incr-var i / push limit
  // / branch-if-loop-not-done, in one step when every check of the four
  // would pass; else one by one, where the checks fail as they always did.
  const Fused* f;
  if (IsInteger(word) && word != 0 && top + 3 < kRefStackSize &&
      (f = FusedAt(loopEndPlaces, code, length, pc, IsLoopEnd, 1)) != nullptr && f->a[0].b < argCount &&
      IsInteger(args[f->a[0].b])) {
    const Ahead &incr = f->a[0], &limitPush = f->a[1], &branch = f->a[2];
    Ref limit = !f->indirect ? f->constant : limitPush.b < literalCount ? literals[limitPush.b] : kNoResult;
    if (IsInteger(limit)) {
      Ref index = args[incr.b] += word;  // on the tagged words: wraps within the 30-bit range
      int32_t step = RefToInteger(word), i = RefToInteger(index), l = RefToInteger(limit);
      pc = branch.next;
      if ((step > 0 && i <= l) || (step < 0 && i >= l)) KTR_LOOP_JUMP(branch.b);
      KTR_NEXT();
    }
  }
  KTR_PUSH(word);
  KTR_NEXT();
}

branch:
  KTR_JUMP(b);
  KTR_NEXT();

branchIfTrue:
  KTR_NEED(1);
  if (machine.refStack[top--] != NILREF) KTR_JUMP(b);
  KTR_NEXT();

branchIfFalse:
  KTR_NEED(1);
  if (machine.refStack[top--] == NILREF) KTR_JUMP(b);
  KTR_NEXT();

getVar: {
  if (b >= argCount) KTR_FAIL("InstructionLoop: slot index out of range");
  // get-var x / get-var y or push-constant k / freq-func add or subtract /
  // set-var z on integers, in one step when every check would pass.
  const Fused* f;
  if (top + 2 < kRefStackSize && IsInteger(args[b]) &&
      (f = FusedAt(arithmeticPlaces, code, length, pc, IsArithmetic, 0)) != nullptr && f->a[2].b < argCount) {
    const Ahead &right = f->a[0], &primitive = f->a[1], &store = f->a[2];
    Ref r = !f->indirect ? f->constant : right.b < argCount ? args[right.b] : kNoResult;
    if (IsInteger(r)) {
      args[store.b] = primitive.b == kFqfnAdd ? args[b] + r : args[b] - r;
      pc = store.next;
      KTR_NEXT();
    }
  }
  KTR_PUSH(args[b]);
  KTR_NEXT();
}

setVar: {
  KTR_NEED(1);
  Ref v = machine.refStack[top--];
  if (b >= argCount) KTR_FAIL("InstructionLoop: slot index out of range");
  args[b] = v;
  KTR_NEXT();
}

incrVar: {
  KTR_NEED(1);
  Ref incr = machine.refStack[top];
  if (b >= argCount) KTR_FAIL("InstructionLoop: slot index out of range");
  Ref& slot = args[b];
  if (!IsInteger(incr) || !IsInteger(slot)) KTR_FAIL("InstructionLoop: non-integer operands for incr-var");
  slot += incr;  // on the tagged words: wraps within the 30-bit range
  KTR_PUSH(slot);
  KTR_NEXT();
}

branchIfLoopNotDone: {
  KTR_NEED(3);
  Ref limit = machine.refStack[top];
  Ref index = machine.refStack[top - 1];
  Ref incr = machine.refStack[top - 2];
  top -= 3;
  if (!IsInteger(limit) || !IsInteger(index) || !IsInteger(incr))
    KTR_FAIL("InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer");
  int32_t step = RefToInteger(incr);
  if (step == 0) KTR_FAIL("InstructionLoop: branch-if-loop-not-done incr is zero");
  int32_t i = RefToInteger(index);
  int32_t l = RefToInteger(limit);
  if ((step > 0 && i <= l) || (step < 0 && i >= l)) KTR_LOOP_JUMP(b);
  KTR_NEXT();
}

freqFunc: {
  Ref result;
  // greater-or-equal and less-or-equal push copies of both operands first:
  // with less room than that they fail as they always did, in CallFqfn.
  bool room = top + 2 < kRefStackSize || !PushesCopies(b);
  if (top >= 1 && room && IntegerPrimitive(b, machine.refStack[top - 1], machine.refStack[top], &result)) {
    machine.refStack[--top] = result;
    KTR_NEXT();
  }
  goto slow;
}

countingLoop: {
  LoopExit exit = RunCountingLoop(pc, top);
  pc = exit.pc;
  top = exit.top;
  KTR_NEXT();
}

slow:
  KTR_SYNC();
  Execute(opcode, static_cast<uint16_t>(b));
  goto reload;

#undef KTR_DISPATCH
#undef KTR_SYNC
#undef KTR_FAIL
#undef KTR_PUSH
#undef KTR_NEED
#undef KTR_JUMP
#undef KTR_LOOP_JUMP
#undef KTR_NEXT
}
