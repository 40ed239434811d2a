// The body of a counting loop decoded once, when the loop is entered, and its
// turns run from that decoding. Nothing the body's instructions do can change
// the instruction bytes, the literals' length or the argument frame's, or move
// an object (none of them calls, allocates or writes anything but the argument
// frame's slots and the ref stack), so the decoding and the checks made on it
// stay true for as long as the turns run. Nothing is kept once they end.
//
// Each step does exactly what its instruction's fast path in the instruction
// loop does. A step whose check would fail hands back at its own instruction,
// with the stack as the instructions before it left it, so the one-at-a-time
// path fails, or goes the slow way, from there as it always did.
#include "interpreter/counting_loop.h"

#include <algorithm>

#include "formats/instructions.h"
#include "interpreter/integer_fast_path.h"
#include "objects/reference_algorithms.h"

namespace {

enum class Kind : uint8_t {
  kPush,  // get-var, push, push-constant, push-self: `*from`
  kSetVar,
  kPop,
  kDup,
  kIncrVar,
  kPrimitive,
  kLoopBranch,
  // get-var x / get-var y or push-constant k / freq-func add or subtract / set-var z
  kAdd,
  kSubtract,
  // push-constant step or get-var step / incr-var i / push, push-constant or get-var limit /
  // branch-if-loop-not-done
  kLoopUp,
  kLoopDown,
  kLoopBy,  // the step from a slot
  // forward, to a step of the body or out of it
  kBranch,
  kBranchIfTrue,
  kBranchIfFalse,
  // get-var x / get-var y, push or push-constant k / freq-func comparison / branch-if-true or -false
  kCompareBranch,
};

// Where a push reads its value from, before the places are known.
enum class Source : uint8_t { kSlot, kLiteral, kWord, kReceiver };

struct Step {
  Kind kind;
  Source source;         // kPush
  int8_t depth;          // the stack top before it, counted from the top the turns start with
  uint16_t pc;           // of its (first) instruction
  uint16_t index;        // slot, literal or primitive index; fused: the left operand, the loop index
  uint16_t operand;      // fused: the right operand or the limit, a slot or literal (`source`) index
  uint16_t store;        // fused: the slot written, the step's slot, the comparison's primitive
  uint16_t destination;  // a branch's pc
  bool whenTrue;         // fused comparison: branches when it holds
  bool landing;          // a branch of the body lands on it
  Ref word;              // push-constant's word; the loop end's step
  Ref constant;          // fused: the right operand or limit when `source` is kWord
  uint32_t next;         // the pc after it
  // The places, once the turns' first top is known.
  Ref* at;               // on the ref stack: where a push goes, else the top
  const Ref* from;       // kPush; fused: the right operand, the limit
  Ref* slot;             // the argument-frame slot read or written; fused: the left operand, the index
  Ref* to;               // fused: the slot written, the step's slot
  const Step* jump;      // a branch's step, or null when it leaves the body
  const void* code;      // where the step's code starts (threaded dispatch)
};

constexpr int kMaxSteps = 32;

struct Body {
  Step steps[kMaxSteps];
  int count = 0;
  // The turns run only from a top at which every step's own checks of the
  // stack pass: at least `lowest`, and at most `highest` places below the
  // stack's limit.
  int lowest = -1;
  int highest = 0;
};

// The instruction at `pc` as a step, with the operands it takes and the
// places above the top its fast path needs; false where the body can't hold it.
bool DecodeStep(const RunningFunction& f, uint32_t start, uint32_t pc, Step* s, int* needs, int* room, int* effect) {
  if (pc >= f.length) return false;
  DecodedInstruction in = DecodeInstruction(f.code, f.length, pc);
  if (in.truncated || pc + in.length > 0xFFFFu) return false;  // no pc wraps inside the body
  *s = {};
  s->pc = static_cast<uint16_t>(pc);
  s->next = pc + in.length;
  s->index = in.b;
  *needs = 0, *room = 0, *effect = 0;
  auto push = [&](Source source) {
    s->kind = Kind::kPush, s->source = source;
    *room = 1, *effect = 1;
  };
  switch (in.opcode) {
    case kOpGetVar:
      if (in.b >= f.argCount) return false;
      push(Source::kSlot);
      return true;
    case kOpPush:
      if (in.b >= f.literalCount) return false;
      push(Source::kLiteral);
      return true;
    case kOpPushConstant:
      s->word = ConstantWord(in.b);
      if (IsPointer(s->word)) return false;
      push(Source::kWord);
      return true;
    case kOpSetVar:
      if (in.b >= f.argCount) return false;
      s->kind = Kind::kSetVar;
      *needs = 1, *effect = -1;
      return true;
    case kOpIncrVar:
      if (in.b >= f.argCount) return false;
      s->kind = Kind::kIncrVar;
      *needs = 1, *room = 1, *effect = 1;
      return true;
    case kOpFreqFunc:
      if (!HasIntegerCase(in.b)) return false;
      s->kind = Kind::kPrimitive;
      *needs = 2, *room = PushesCopies(in.b) ? 2 : 0, *effect = -1;
      return true;
    case kOpBranch:
    case kOpBranchIfTrue:
    case kOpBranchIfFalse:
      if (in.b <= pc) return false;  // forward only: every turn ends at the loop's own branch
      s->kind = in.opcode == kOpBranch         ? Kind::kBranch
                : in.opcode == kOpBranchIfTrue ? Kind::kBranchIfTrue
                                               : Kind::kBranchIfFalse;
      s->destination = in.b;
      if (s->kind != Kind::kBranch) *needs = 1, *effect = -1;
      return true;
    case kOpBranchIfLoopNotDone:
      if (in.b != start) return false;
      s->kind = Kind::kLoopBranch;
      *needs = 3, *effect = -3;
      return true;
    case kOpSimple:
      switch (in.b) {
        case kSimplePop:
          s->kind = Kind::kPop;
          *needs = 1, *effect = -1;
          return true;
        case kSimpleDup:
          s->kind = Kind::kDup;
          *needs = 1, *room = 1, *effect = 1;
          return true;
        case kSimplePushSelf: push(Source::kReceiver); return true;
        default: return false;
      }
    default: return false;
  }
}

bool Pushes(const Step& s, Source source) { return s.kind == Kind::kPush && s.source == source; }
bool PushesInteger(const Step& s) { return Pushes(s, Source::kWord) && IsInteger(s.word); }
bool IsBranch(const Step& s) {
  return s.kind == Kind::kBranch || s.kind == Kind::kBranchIfTrue || s.kind == Kind::kBranchIfFalse ||
         s.kind == Kind::kCompareBranch;
}
bool IsComparison(unsigned primitive) {
  return HasIntegerCase(primitive) && primitive != kFqfnAdd && primitive != kFqfnSubtract;
}

// The sequences the loop's own fused steps take, and a comparison that
// decides a branch, as one step each, where no branch lands inside them.
int Fuse(const Step* raw, int n, Step* out) {
  int count = 0;
  for (int i = 0; i < n; count++) {
    Step s = raw[i];
    const Step* r = raw + i;
    // The fused step's right operand or limit: the push it takes the place of.
    auto takeOperand = [&s](const Step& push) {
      s.source = push.source;
      s.operand = push.index;
      s.constant = push.word;
    };
    bool whole = i + 3 < n && !r[1].landing && !r[2].landing && !r[3].landing;
    bool operands = whole && Pushes(r[0], Source::kSlot) &&
                    (Pushes(r[1], Source::kSlot) || Pushes(r[1], Source::kLiteral) || PushesInteger(r[1]));
    if (operands && r[2].kind == Kind::kPrimitive && (r[2].index == kFqfnAdd || r[2].index == kFqfnSubtract) &&
        r[3].kind == Kind::kSetVar) {
      s.kind = r[2].index == kFqfnAdd ? Kind::kAdd : Kind::kSubtract;
      takeOperand(r[1]);
      s.store = r[3].index;
      s.next = r[3].next;
      i += 4;
    } else if (operands && r[2].kind == Kind::kPrimitive && IsComparison(r[2].index) &&
               (r[3].kind == Kind::kBranchIfTrue || r[3].kind == Kind::kBranchIfFalse)) {
      s.kind = Kind::kCompareBranch;
      takeOperand(r[1]);
      s.store = r[2].index;
      s.whenTrue = r[3].kind == Kind::kBranchIfTrue;
      s.destination = r[3].destination;
      s.next = r[3].next;
      i += 4;
    } else if (whole && ((PushesInteger(r[0]) && r[0].word != 0) || Pushes(r[0], Source::kSlot)) &&
               r[1].kind == Kind::kIncrVar &&
               (Pushes(r[2], Source::kLiteral) || Pushes(r[2], Source::kSlot) || PushesInteger(r[2])) &&
               r[3].kind == Kind::kLoopBranch) {
      bool bySlot = Pushes(r[0], Source::kSlot);
      s.kind = bySlot ? Kind::kLoopBy : static_cast<int32_t>(r[0].word) > 0 ? Kind::kLoopUp : Kind::kLoopDown;
      s.store = r[0].index;
      s.index = r[1].index;
      takeOperand(r[2]);
      s.next = r[3].next;
      i += 4;
    } else {
      i++;
    }
    out[count] = s;
  }
  return count;
}

// The instructions from `start` to the first branch-if-loop-not-done, which
// must jump back to `start` and leave the stack as the turn found it. Its
// forward branches land on an instruction of the body with the stack as deep
// as every other way there leaves it, or after the body.
bool Decode(const RunningFunction& f, uint32_t start, Body* body) {
  struct Landing {
    uint32_t pc;
    int depth;
  };
  Step raw[kMaxSteps];
  Landing landings[kMaxSteps];  // of the branches not yet passed
  int n = 0, depth = 0, pending = 0;
  bool reachable = true;  // from the instruction before
  uint32_t pc = start;
  for (;;) {
    if (n == kMaxSteps) return false;
    Step& s = raw[n++];
    int needs, room, effect;
    if (!DecodeStep(f, start, pc, &s, &needs, &room, &effect)) return false;
    for (int i = 0; i < pending; i++) {
      if (landings[i].pc > pc) continue;
      if (landings[i].pc < pc || ((reachable || s.landing) && landings[i].depth != depth)) return false;
      depth = landings[i].depth;
      s.landing = true;
      landings[i--] = landings[--pending];
    }
    if (!reachable && !s.landing) return false;
    s.depth = static_cast<int8_t>(depth);
    body->lowest = std::max(body->lowest, needs - 1 - depth);
    body->highest = std::max(body->highest, depth + room);
    depth += effect;
    if (IsBranch(s)) landings[pending++] = {s.destination, depth};
    reachable = s.kind != Kind::kBranch;
    pc = s.next;
    if (s.kind == Kind::kLoopBranch) break;
  }
  if (depth != 0) return false;
  for (int i = 0; i < pending; i++)
    if (landings[i].pc < pc) return false;  // inside the loop's own branch
  body->count = Fuse(raw, n, body->steps);
  for (int i = 0; i < body->count; i++) {
    Step& s = body->steps[i];
    if (!IsBranch(s)) continue;
    s.jump = nullptr;
    for (int j = i + 1; j < body->count; j++)
      if (body->steps[j].pc == s.destination) s.jump = &body->steps[j];
  }
  return true;
}

const Ref* SourceOf(const RunningFunction& f, const Step& s, Source source, uint16_t index) {
  switch (source) {
    case Source::kSlot: return f.args + index;
    case Source::kLiteral: return f.literals + index;
    case Source::kReceiver: return &f.entry->receiver;
    default: return &s.constant;
  }
}

// Every step's places, for turns that start with the top at `base`; the
// checks of Decode and of the caller keep them within the stack and the
// frames.
void Place(const RunningFunction& f, int base, Body* body) {
  for (int i = 0; i < body->count; i++) {
    Step& s = body->steps[i];
    int top = base + s.depth;
    switch (s.kind) {
      case Kind::kPush:
        if (s.source == Source::kWord) s.constant = s.word;
        s.from = SourceOf(f, s, s.source, s.index);
        s.at = machine.refStack + (top + 1);
        break;
      case Kind::kDup: s.at = machine.refStack + (top + 1); break;
      case Kind::kIncrVar:
        s.at = machine.refStack + (top + 1);
        s.slot = f.args + s.index;
        break;
      case Kind::kSetVar:
        s.at = machine.refStack + top;
        s.slot = f.args + s.index;
        break;
      case Kind::kAdd:
      case Kind::kSubtract:
      case Kind::kLoopBy: s.to = f.args + s.store; [[fallthrough]];
      case Kind::kLoopUp:
      case Kind::kLoopDown:
      case Kind::kCompareBranch:
        s.from = SourceOf(f, s, s.source, s.operand);
        s.slot = f.args + s.index;
        break;
      default: s.at = machine.refStack + std::max(top, 0); break;  // the top (unused by branch)
    }
  }
}

// Loops found not to fit, so that a loop whose body calls is not decoded at
// every turn. A stale entry costs only a missed chance: after kRetry skips
// the loop is decoded again.
struct Refusal {
  const uint8_t* start = nullptr;  // the body's first instruction byte
  unsigned skips = 0;
};
constexpr unsigned kRefusals = 16;
constexpr unsigned kRetry = 256;
Refusal refusals[kRefusals];

}  // namespace

bool CountingLoopRefused(const uint8_t* code, uint32_t pc) {
  if (referenceAlgorithms.oneAtATime) return true;
  Refusal& refusal = refusals[pc % kRefusals];
  if (refusal.start != code + pc || refusal.skips == 0) return false;
  refusal.skips--;
  return true;
}

LoopExit RunCountingLoop(uint32_t start, int base) {
  const RunningFunction f = TheRunningFunction();
  Refusal& refusal = refusals[start % kRefusals];
  Body body;
  if (!Decode(f, start, &body) || base < body.lowest || base + body.highest > kRefStackSize - 1) {
    refusal = {f.code + start, kRetry};
    return {start, base};
  }

  Place(f, base, &body);
  bool turned = false;
  const Step* p = body.steps;

  // Each step ends in its own jump to the next one's code.
#if defined(__GNUC__)
  static void* const kCode[] = {&&push,   &&setVar,       &&pop,          &&dup,          &&incrVar,
                                &&primitive, &&loopBranch, &&add,        &&subtract,     &&loopUp,
                                &&loopDown, &&loopBy,      &&branch,     &&branchIfTrue, &&branchIfFalse,
                                &&compareBranch};
  for (int i = 0; i < body.count; i++) body.steps[i].code = kCode[static_cast<int>(body.steps[i].kind)];
#define KTR_STEP() goto* p->code
#else
#define KTR_STEP() goto dispatch
#endif
#define KTR_NEXT_STEP() \
  do {                  \
    p++;                \
    KTR_STEP();         \
  } while (0)
// A branch taken, a step of the script as the one-at-a-time path counts it,
// with the top at `after`.
#define KTR_BRANCH(after)                                \
  do {                                                   \
    int top = base + (after);                            \
    if (--stepsLeft == 0 || interruptRequested) {        \
      f.entry->pc = p->destination;                      \
      machine.refStackTop = top;                         \
      EndScriptStep();                                   \
    }                                                    \
    if (p->jump == nullptr) return {p->destination, top}; \
    p = p->jump;                                         \
    KTR_STEP();                                          \
  } while (0)

  KTR_STEP();

#if !defined(__GNUC__)
dispatch:
  switch (p->kind) {
    case Kind::kPush: goto push;
    case Kind::kSetVar: goto setVar;
    case Kind::kPop: goto pop;
    case Kind::kDup: goto dup;
    case Kind::kIncrVar: goto incrVar;
    case Kind::kPrimitive: goto primitive;
    case Kind::kLoopBranch: goto loopBranch;
    case Kind::kAdd: goto add;
    case Kind::kSubtract: goto subtract;
    case Kind::kLoopUp: goto loopUp;
    case Kind::kLoopDown: goto loopDown;
    case Kind::kLoopBy: goto loopBy;
    case Kind::kBranch: goto branch;
    case Kind::kBranchIfTrue: goto branchIfTrue;
    case Kind::kBranchIfFalse: goto branchIfFalse;
    case Kind::kCompareBranch: goto compareBranch;
  }
#endif

push:
  *p->at = *p->from;
  KTR_NEXT_STEP();

setVar:
  *p->slot = *p->at;
  KTR_NEXT_STEP();

pop:
  KTR_NEXT_STEP();

dup:
  p->at[0] = p->at[-1];
  KTR_NEXT_STEP();

incrVar: {
  Ref incr = p->at[-1];
  Ref& slot = *p->slot;
  if (!IsInteger(incr) || !IsInteger(slot)) goto handBack;
  slot += incr;  // on the tagged words: wraps within the 30-bit range
  *p->at = slot;
  KTR_NEXT_STEP();
}

primitive:
  if (!IntegerPrimitive(p->index, p->at[-1], p->at[0], &p->at[-1])) goto handBack;
  KTR_NEXT_STEP();

add: {
  Ref l = *p->slot, r = *p->from;
  if (!IsInteger(l | r)) goto handBack;
  *p->to = l + r;
  KTR_NEXT_STEP();
}

subtract: {
  Ref l = *p->slot, r = *p->from;
  if (!IsInteger(l | r)) goto handBack;
  *p->to = l - r;
  KTR_NEXT_STEP();
}

loopBranch: {
  Ref limit = p->at[0], index = p->at[-1], incr = p->at[-2];
  if (!IsInteger(limit | index | incr) || incr == 0) goto handBack;
  int32_t step = RefToInteger(incr), i = RefToInteger(index), l = RefToInteger(limit);
  if ((step > 0 && i <= l) || (step < 0 && i >= l)) goto turn;
  goto done;
}

// The limit is read again after the step, as the one-at-a-time path reads it
// (it may be the index itself). The tagged words keep the order of the values
// they hold.
loopUp: {
  Ref& index = *p->slot;
  if (!IsInteger(index | *p->from)) goto handBack;
  index += p->word;  // on the tagged words: wraps within the 30-bit range
  if (static_cast<int32_t>(index) <= static_cast<int32_t>(*p->from)) goto turn;
  goto done;
}

loopDown: {
  Ref& index = *p->slot;
  if (!IsInteger(index | *p->from)) goto handBack;
  index += p->word;
  if (static_cast<int32_t>(index) >= static_cast<int32_t>(*p->from)) goto turn;
  goto done;
}

loopBy: {
  Ref incr = *p->to;
  Ref& index = *p->slot;
  if (!IsInteger(incr | index | *p->from) || incr == 0) goto handBack;
  index += incr;
  int32_t i = static_cast<int32_t>(index), l = static_cast<int32_t>(*p->from);
  if (static_cast<int32_t>(incr) > 0 ? i <= l : i >= l) goto turn;
  goto done;
}

compareBranch: {
  Ref holds;
  if (!IntegerPrimitive(p->store, *p->slot, *p->from, &holds)) goto handBack;
  if ((holds != NILREF) == p->whenTrue) KTR_BRANCH(p->depth);
  KTR_NEXT_STEP();
}

branch:
  KTR_BRANCH(p->depth);

branchIfTrue:
  if (*p->at != NILREF) KTR_BRANCH(p->depth - 1);
  KTR_NEXT_STEP();

branchIfFalse:
  if (*p->at == NILREF) KTR_BRANCH(p->depth - 1);
  KTR_NEXT_STEP();

turn:
  // The jump back, a step of the script as the one-at-a-time path counts it.
  turned = true;
  if (--stepsLeft == 0 || interruptRequested) {
    f.entry->pc = static_cast<uint16_t>(start);
    machine.refStackTop = base;
    EndScriptStep();
  }
  p = body.steps;
  KTR_STEP();

done:
  return {p->next, base};

handBack:
  // Not even one turn: the loop is one that goes the slow way.
  if (!turned) refusal = {f.code + start, kRetry};
  return {p->pc, base + p->depth};
}

#undef KTR_STEP
#undef KTR_NEXT_STEP
#undef KTR_BRANCH
