// A function's translated form: its bytecode decoded once, on the first
// entry, into fixed-width steps with their operands resolved, one step per
// byte offset (so a pc names a step as it names a byte, and a branch into
// the middle of an instruction finds what the bytes there decode to). A
// peephole pass marks the places where a superinstruction can run a short
// sequence as one step; each keeps its first instruction as its bailout.
//
// The form is kept outside the heap, keyed by the code it was made from: the
// instruction bytes and the literals, both in package memory, which never
// changes until the arena releases it (then every form is dropped). Copies
// of a function (closures) share their form. A function whose code lies in
// the heap, where a script may change it, has none and runs by Execute.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/instructions.h"
#include "objects/machine.h"

// X(Name): the superinstructions, each the general case of a sequence the
// compiler emits everywhere.
// clang-format off
#define KTR_SUPERINSTRUCTIONS(X)                                                      \
  X(LoopEnd)       /* load incr, incr-var i, load limit, branch-if-loop-not-done */    \
  X(CountTo)       /* LoopEnd whose step and limit are integer constants */            \
  X(CountToLocal)  /* LoopEnd whose step is an integer constant, its limit a local */   \
  X(CountByLocals) /* LoopEnd whose step and limit are locals: a compiled for loop */  \
  X(AddToLocal)    /* get-var x, load y, freq-func add or subtract, set-var z */       \
  X(AddIntegerToLocal) /* AddToLocal whose y is an integer constant */                 \
  X(AddIntegerCount) /* x := x + c, then a Count* loop end back to it: a loop of one add */ \
  X(AddToStack)    /* get-var x, load y, freq-func add or subtract: a sum pushed */     \
  X(MoveLocal)     /* get-var x, set-var z */                                          \
  X(ElementToLocal) /* get-var x, load y, freq-func aref, set-var z */                 \
  X(IterNextLocal) /* get-var it, iter-next */                                         \
  X(IterDoneBranch) /* get-var it, iter-done, branch-if-...: a foreach's test */       \
  X(CompareBranch) /* get-var x, load y, freq-func comparison, branch-if-... */        \
  X(LoadCompareBranch) /* load y, freq-func comparison, branch-if-...: x on the stack */ \
  X(TestBranch)    /* freq-func comparison, branch-if-true or -false */                \
  X(KeepBranch)    /* dup, branch-if-..., pop: the test of `and` and `or` */           \
  X(PushCall)      /* push name, call */                                               \
  X(PushSend)      /* push message, send or send-if-defined */                         \
  X(PushGetPath)   /* push symbol, get-path */                                      \
  X(KernelCall)    /* get-var x, load y, push name, call 2: `x mod y`, shifts */       \
  X(Expression)    /* loads and arithmetic with reals, then set-var, a branch or the value pushed */
// clang-format on
// (load: get-var, push-constant or push of a literal)

// What runs at a place: every row of the instruction table, the three ways
// decoding can fail, and the superinstructions.
enum Step : uint8_t {
#define KTR_STEP_SIMPLE(b, name, mnemonic, effect) kStep##name,
  KTR_SIMPLE_INSTRUCTIONS(KTR_STEP_SIMPLE)
#undef KTR_STEP_SIMPLE
#define KTR_STEP_OP(op, name, mnemonic, operand, effect) kStep##name,
      KTR_OPCODES(KTR_STEP_OP)
#undef KTR_STEP_OP
          kStepInvalid,  // run by Execute: its message
  kStepTruncated,        // a long form running past the end
  kStepPastEnd,          // the place after the last byte
#define KTR_STEP_SUPER(name) kStep##name,
  KTR_SUPERINSTRUCTIONS(KTR_STEP_SUPER)
#undef KTR_STEP_SUPER
      kStepCount
};

struct TranslatedStep {
  uint8_t step;       // what runs here
  uint8_t plain;      // the instruction alone: where a superinstruction bails out
  uint8_t opcode;     // as decoded, for Execute
  uint8_t flags = 0;  // a superinstruction's: kLoadsConstant, kIfTrue, kSubtracts, kCountsUp
  uint16_t b;         // B as decoded
  uint16_t next;      // the pc after the instruction, wrapped as the entry's pc
  Ref operand;        // push: the literal; push-constant: its word; a site: its cache
  // A superinstruction's other operands, resolved from the sequence, so that
  // it reads nothing but this step:
  uint16_t y = 0;       // the slot of its second load
  uint16_t z = 0;       // the slot it stores into, or its comparison primitive
  uint16_t target = 0;  // its branch's target
  uint16_t after = 0;   // the pc after the whole sequence
  Ref constant = 0;     // its second load's value, when that is no get-var
  // Where the dispatch loop runs `step`: filled in by the loop on its first
  // run of the form (the addresses are its own), so a dispatch reads one word.
  const void* label = nullptr;
};
enum StepFlags : uint8_t { kLoadsConstant = 1, kIfTrue = 2, kSubtracts = 4, kCountsUp = 8, kStores = 16, kTests = 32 };

// An Expression's program, in Translation::expressions from the step's
// `constant` on: a head, then its loads and primitives in the order of the
// bytecode, then an end. A primitive takes an operand loaded just before it
// itself (`left`, `right`), not from the stack.
enum ExpressionNodeKind : uint8_t {
  kNodeHead,
  kNodeLoad,  // its `right` pushed
  kNodeAdd,   // the arithmetic primitives each a kind, so reals and integers take them at once
  kNodeSubtract,
  kNodeMultiply,
  kNodeDivide,
  kNodeCompare,
  kNodeEnd
};
enum ExpressionOperandSource : uint8_t { kFromStack, kFromLocal, kFromInteger, kFromReal };
struct ExpressionOperand {
  uint8_t from = kFromStack;
  uint8_t local = 0;  // kFromLocal: its place among the locals of the expression's RealPlan
  uint16_t slot = 0;  // kFromLocal
  Ref word = 0;       // kFromInteger, kFromReal: the literal
  double value = 0;   // its value
};
struct ExpressionNode {
  uint8_t kind = kNodeEnd;
  uint8_t primitive = 0;  // a primitive's index; kNodeHead: the deepest the stack gets
  uint16_t slot = 0;      // kNodeHead: the largest slot it reads or stores
  ExpressionOperand left, right;
  uint32_t replaced = 0;  // kNodeHead: the step it took the place of, in Translation::replaced
  uint32_t plan = 0;      // kNodeHead: its RealPlan in Translation::plans, or kNoPlan
  uint8_t shape = 0;      // a primitive: ExpressionShape of its kind and the sources of its operands
};
// A primitive's kind and where its operands come from (the stack, a local,
// a literal), as one number a plan's run switches on.
constexpr uint8_t kShapeStack = 0, kShapeLocal = 1, kShapeLiteral = 2;
constexpr uint8_t ExpressionShape(uint8_t kind, uint8_t left, uint8_t right) {
  return static_cast<uint8_t>(kind << 4 | left << 2 | right);
}
constexpr uint32_t kNoPlan = UINT32_MAX;

// How an expression runs in doubles alone when each local it reads holds
// a number, as a real or as an integer (`integers`, a bit per local: the
// kinds it was made for), making as many reals each time (`made`, one more
// when `inclusive`, a mixed greater-or-equal or less-or-equal whose strict
// comparison fails). Not `usable` where two integers would meet, or when it
// reads more than eight locals. Remade for other kinds a few times, then
// left as it is.
struct RealPlan {
  uint8_t locals = 0;  // the slots it reads, each once
  uint16_t slot[8] = {};
  uint8_t integers = 0;
  bool usable = false;
  bool inclusive = false;
  uint8_t remade = 0;
  uint32_t made = 0;
};

// Makes `plan` the plan of the expression at `head` for the kinds `integers`.
void PlanInReals(const ExpressionNode* head, uint8_t integers, RealPlan* plan);

// An inline cache: one per send, call, find-var, find-and-set-var, get-path
// and set-path site (interpreter/site_caches.h).
struct SiteCache {
  uint32_t epoch = 0;  // the epoch it was filled in; 0: never
  uint8_t kind = 0;
  uint32_t index = 0;  // the slot's index in `holder`, or a built-in's row
  uint32_t count = 0;  // the slot count of the frame keyed by its map
  Ref key = 0;         // the frame it was filled for, or that frame's map
  Ref name = 0;        // the name or message it was filled for
  uint32_t linkIndex = 0;  // the keyed frame's `_proto` slot
  Ref link = 0;        // its value; find-var: the argument frame's position 0
  Ref receiver = 0;    // find-var: the receiver
  Ref holder = 0;      // the frame that holds the slot; 0: the keyed frame itself
  // A call: the own-slot epoch it was filled in and the `functions` frame's
  // map then (its slot count in `count`), by which it outlives a slot added
  // to any other frame.
  uint32_t ownEpoch = 0;
  Ref map = 0;
};

struct Translation {
  std::vector<TranslatedStep> steps;  // one per byte offset, and the place past the end
  std::vector<SiteCache> caches;
  std::vector<ExpressionNode> expressions;
  // The steps Expressions took the place of: an Expression that found
  // integers alone gives its place back, since the integer steps run those
  // faster than it does.
  std::vector<TranslatedStep> replaced;
  std::vector<RealPlan> plans;
  // The argument frames last found to hold their links where the compiler
  // puts them: their map and slot count.
  Ref plainMap = 0;
  uint32_t plainCount = 0;
  bool labelled = false;  // every step's label filled in
};

// Whether the argument frame names `_nextArgFrame` at position 0 and
// `_parent` at 1 if at all, and no `_proto`: then a store into any other
// position writes no link. Remembered in `t` for the frame's map. An
// activation whose frame does not runs by Execute, whose stores raise the
// link event.
bool PlainLinks(Translation& t, Ref argFrame);

// The form of the running function's code (machine.currentFunction), made
// on its first entry; null when its code lies in the heap. The pointer stays
// good while machine.caches.translationsDropped does not change.
Translation* TranslationOfCurrentFunction();
