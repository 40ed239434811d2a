// The instruction loop: one dispatch loop over the translated form of the
// function on top of the function stack (translation.h) until that stack is
// empty. Calls push an entry and the same loop goes on in the callee;
// nothing here recurses in the host.
//
// The common steps run here with the pc, the ref-stack top and the argument
// frame in locals. A step whose checks would fail, and every instruction
// the loop does not run itself, goes to Execute with the pc and the stack top
// written back, so that every message, dump and count of steps is the
// reference's; the locals are read afresh after it. A superinstruction
// whose checks would not all pass bails out to its first instruction alone.
#include "interpreter/loop.h"

#include <utility>

#include "builtins/fqfn_table.h"
#include "formats/codeblock.h"
#include "interpreter/element_fast_path.h"
#include "interpreter/execute.h"
#include "interpreter/expression_fast_path.h"
#include "interpreter/integer_fast_path.h"
#include "interpreter/real_fast_path.h"
#include "interpreter/site_caches.h"
#include "interpreter/translation.h"
#include "objects/fatal.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"

#if !defined(__GNUC__)
#error "the dispatch loop needs computed goto (GCC or Clang)"
#endif

// Each step ends in its own indirect jump (CMakeLists.txt gives GCC the
// options that keep them apart).
void InstructionLoop() {
  if (machine.functionStackTop < 0) return;
  RefreshCurrentFunction();
  if (referenceAlgorithms.bytecodeLoop) {
    while (machine.functionStackTop >= 0) ExecuteNext();
    return;
  }

  // The label of every step, in the order of the instruction table.
  static void* const labels[kStepCount] = {
#define KTR_LABEL_SIMPLE(b, name, mnemonic, effect) &&step_##name,
      KTR_SIMPLE_INSTRUCTIONS(KTR_LABEL_SIMPLE)
#undef KTR_LABEL_SIMPLE
#define KTR_LABEL_OP(op, name, mnemonic, operand, effect) &&step_##name,
              KTR_OPCODES(KTR_LABEL_OP)
#undef KTR_LABEL_OP
          && step_Invalid,
      &&step_Truncated, &&step_PastEnd,
#define KTR_LABEL_SUPER(name) &&step_##name,
      KTR_SUPERINSTRUCTIONS(KTR_LABEL_SUPER)
#undef KTR_LABEL_SUPER
  };

  Ref* const stack = machine.refStack;
  FunctionStackEntry* e;
  // The running function's form and its parts.
  Translation* form = nullptr;
  TranslatedStep* steps;  // an Expression may give its place back (translation.h)
  uint32_t places;
  SiteCache* caches;
  const ExpressionNode* expressions;
  const TranslatedStep* replaced;
  RealPlan* plans;
#define KTR_TAKE_FORM(t)                                \
  do {                                                  \
    form = (t);                                         \
    steps = form->steps.data();                         \
    places = static_cast<uint32_t>(form->steps.size()); \
    caches = form->caches.data();                       \
    expressions = form->expressions.data();             \
    replaced = form->replaced.data();                   \
    plans = form->plans.data();                         \
  } while (0)
  Ref* args;  // the slots of the argument frame
  uint32_t argCount;
  uint32_t pc;  // on the way in and out
  int top;
  const TranslatedStep* op;
  struct Recent {
    const uint8_t* code;
    Offset literals;
    Translation* form;
  } recent[2] = {};
  uint32_t dropped = machine.caches.translationsDropped;
  // By depth, what each caller ran when it made its last call: a return
  // takes it back while it still holds, without the general Return and the
  // form lookup of reload. Kept whatever made the call, as it is a function
  // of the entry's function and argument frame alone.
  struct Caller {
    Ref function, argFrame, map;
    uint32_t count, epoch, dropped, generation;
    Translation* form;
    CurrentFunctionView view;
  } callers[kFunctionStackSize] = {};

// The pc is the place of `op` in `steps`: one register for both.
#define KTR_DISPATCH() goto * op->label
#define KTR_GO(place)     \
  do {                    \
    op = steps + (place); \
    KTR_DISPATCH();       \
  } while (0)
#define KTR_ADVANCE() KTR_GO(op->next)
// Written back before anything that may read them: Execute, a site, FatalError.
#define KTR_SYNC(at)                   \
  do {                                 \
    e->pc = static_cast<uint16_t>(at); \
    machine.refStackTop = top;         \
  } while (0)
#define KTR_BAIL() goto* labels[op->plain]
// Before a call leaves this function: what a return to it takes back.
#define KTR_NOTE_CALLER()                  \
  if (!referenceAlgorithms.calls)          \
  callers[machine.functionStackTop] = {    \
    e->function,                           \
    e->argFrame,                           \
    ClassWord(ObjectAddress(e->argFrame)), \
    argCount,                              \
    machine.caches.epoch,                  \
    machine.caches.translationsDropped,    \
    arenaGeneration,                       \
    form,                                  \
    machine.currentFunction                \
  }
// A site whose cache missed: its routine, with the state written back and
// read afresh after it.
#define KTR_MISS(run)   \
  do {                  \
    KTR_SYNC(op->next); \
    run;                \
    goto reload;        \
  } while (0)
#define KTR_NEED(n) \
  if (top + 1 < (n)) goto slow
#define KTR_ROOM(n) \
  if (top + (n) >= kRefStackSize) goto slow
// One step of the budget (a taken branch or a call) going on at `to`,
// where an interrupt is taken.
#define KTR_BRANCH_STEP(to)                     \
  if (--stepsLeft == 0 || interruptRequested) { \
    KTR_SYNC(to);                               \
    EndScriptStep();                            \
  }
// A taken branch.
#define KTR_JUMP(target)    \
  do {                      \
    uint32_t to = (target); \
    KTR_BRANCH_STEP(to)     \
    if (to >= places) {     \
      pc = to;              \
      goto pastEnd;         \
    }                       \
    KTR_GO(to);             \
  } while (0)
// A superinstruction's branch, whose target Fuse found inside the form.
#define KTR_JUMP_INSIDE(target) \
  do {                          \
    uint32_t to = (target);     \
    KTR_BRANCH_STEP(to)         \
    KTR_GO(to);                 \
  } while (0)
// The value of a load (get-var, push-constant, push) in a superinstruction.
#define KTR_LOAD(out)                    \
  do {                                   \
    if (op->flags & kLoadsConstant) {    \
      out = op->constant;                \
    } else {                             \
      if (op->y >= argCount) KTR_BAIL(); \
      out = args[op->y];                 \
    }                                    \
  } while (0)

reload:
  if (machine.functionStackTop < 0) return;
  {
    // The forms of the last two functions: a call and its return go between them.
    const CurrentFunctionView& view = machine.currentFunction;
    if (machine.caches.translationsDropped != dropped) recent[0] = recent[1] = {};
    if (recent[0].code != view.instructions || recent[0].literals != view.literals) {
      std::swap(recent[0], recent[1]);
      if (recent[0].code != view.instructions || recent[0].literals != view.literals) {
        Translation* t = TranslationOfCurrentFunction();
        while (t == nullptr) {  // code in the heap: by the bytes
          ExecuteNext();
          if (machine.functionStackTop < 0) return;
          t = TranslationOfCurrentFunction();
        }
        if (machine.caches.translationsDropped != dropped) recent[1] = {};
        dropped = machine.caches.translationsDropped;
        recent[0] = {view.instructions, view.literals, t};
      }
    }
    Translation* t = recent[0].form;
    if (!t->labelled) {
      for (TranslatedStep& s : t->steps) s.label = labels[s.step];
      t->labelled = true;
    }
    e = &TopEntry();
    KTR_TAKE_FORM(t);
    args = PayloadRefs(view.argFrame);
    argCount = view.argFrame != 0 ? SlotCount(view.argFrame) : 0;
    // Links elsewhere than in their places: every store may write one. The
    // map the form knew to be plain is compared here, without a call.
    Ref frame = e->argFrame;
    bool known = IsFrame(frame) && ClassWord(ObjectAddress(frame)) == t->plainMap &&
                 SlotCount(ObjectAddress(frame)) == t->plainCount;
    if (__builtin_expect(!known, 0) && !PlainLinks(*t, frame)) {
      ExecuteNext();
      goto reload;
    }
    pc = e->pc;
    top = machine.refStackTop;
  }
  if (pc >= places) goto pastEnd;
  KTR_GO(pc);

slow:
  KTR_SYNC(op->next);
  Execute(op->opcode, op->b);
  goto reload;

step_PastEnd:
  pc = static_cast<uint32_t>(op - steps);
pastEnd:
  KTR_SYNC(pc);
  FatalError("InstructionLoop: pc past the end of the instructions");

step_Truncated:
  KTR_SYNC(op->next);
  FatalError("InstructionLoop: pc past the end of the instructions");

step_Return : {
  // Back in a caller whose function, argument frame and map are the ones it
  // knew, with nothing moved, changed or dropped since: its view and form.
  int depth = machine.functionStackTop - 1;
  if (depth >= 0 && !referenceAlgorithms.calls) {
    const Caller& k = callers[depth];
    FunctionStackEntry& caller = machine.functionStack[depth];
    if (k.function == caller.function && k.argFrame == caller.argFrame && k.epoch == machine.caches.epoch &&
        k.dropped == machine.caches.translationsDropped && k.generation == arenaGeneration &&
        ClassWord(k.view.argFrame) == k.map && SlotCount(k.view.argFrame) == k.count &&
        ViewStillHolds(k.view, k.function)) {
      KTR_SYNC(op->next);
      machine.functionStackTop = depth;
      machine.currentFunction = k.view;
      e = &caller;
      KTR_TAKE_FORM(k.form);
      args = PayloadRefs(k.view.argFrame);
      argCount = k.count;
      pc = e->pc;
      if (pc >= places) goto pastEnd;
      KTR_GO(pc);
    }
  }
  KTR_MISS(Return());
}

step_SetLexScope:
step_PopHandlers:
step_Resend:
step_ResendIfDefined:
step_MakeFrame:
step_MakeArray:
step_NewHandlers:
step_Invalid:
  goto slow;

step_IterNext:
  KTR_NEED(1);
  if (!NextArrayElement(stack[top])) goto slow;
  top--;
  KTR_ADVANCE();

step_IterDone : {
  KTR_NEED(1);
  bool done;
  if (!ArrayIterationDone(stack[top], &done)) goto slow;
  stack[top] = BooleanToRef(done);
  KTR_ADVANCE();
}

step_Pop:
  KTR_NEED(1);
  top--;
  KTR_ADVANCE();

step_Dup:
  KTR_NEED(1);
  KTR_ROOM(1);
  stack[top + 1] = stack[top];
  top++;
  KTR_ADVANCE();

step_PushSelf:
  KTR_ROOM(1);
  stack[++top] = e->receiver;
  KTR_ADVANCE();

step_Push:
step_PushConstant:
  KTR_ROOM(1);
  stack[++top] = op->operand;
  KTR_ADVANCE();

step_Call : {
  // A call of a built-in with an integer kernel (`a mod b`, shifts, unary
  // minus, or any call of those names) whose site found no function of
  // that name: the kernel on integer operands, one step as the call is.
  const SiteCache& c = caches[op->operand];
  Ref result;
  if (top >= static_cast<int>(op->b) && FoundBuiltIn(c, stack[top]) &&
      IntegerBuiltIn(c.index, op->b, &stack[top - op->b], &result)) {
    KTR_BRANCH_STEP(op->next)  // a call costs one step as a branch does
    top -= op->b;
    stack[top] = result;
    KTR_ADVANCE();
  }
  KTR_NOTE_CALLER();
  KTR_MISS(ScriptStep(); RunCallSite(caches[op->operand], op->b));
}

step_Invoke:
  // `call ... with`: its function is a value, with no site to remember.
  KTR_NOTE_CALLER();
  KTR_MISS(ScriptStep(); PushFunction(kInvoke, op->b));

step_Send:
step_SendIfDefined:
  KTR_NOTE_CALLER();
  KTR_MISS(ScriptStep(); RunSendSite(caches[op->operand], op->plain == kStepSend ? kSend : kSendIfDefined, op->b));

step_Branch:
  KTR_JUMP(op->b);

step_BranchIfTrue:
  KTR_NEED(1);
  if (stack[top--] != NILREF) KTR_JUMP(op->b);
  KTR_ADVANCE();

step_BranchIfFalse:
  KTR_NEED(1);
  if (stack[top--] == NILREF) KTR_JUMP(op->b);
  KTR_ADVANCE();

step_FindVar : {
  const Ref* slot = CachedVariable(caches[op->operand], *e, args, argCount);
  if (slot != nullptr && top + 1 < kRefStackSize) {
    stack[++top] = *slot;
    KTR_ADVANCE();
  }
  KTR_MISS(RunFindVarSite(caches[op->operand], op->b));
}

step_FindAndSetVar : {
  Ref* slot = top >= 0 ? CachedVariable(caches[op->operand], *e, args, argCount) : nullptr;
  if (slot != nullptr) {
    *slot = stack[top--];
    KTR_ADVANCE();
  }
  KTR_MISS(RunFindAndSetVarSite(caches[op->operand], op->b));
}

step_GetVar:
  if (op->b >= argCount) goto slow;
  KTR_ROOM(1);
  stack[top + 1] = args[op->b];
  top++;
  KTR_ADVANCE();

step_SetVar:
  KTR_NEED(1);
  // A store into a link changes lookups: Execute raises the event.
  if (op->b >= argCount || op->b <= kReceiverPosition) goto slow;
  args[op->b] = stack[top--];
  KTR_ADVANCE();

step_GetPath : {
  KTR_NEED(2);
  const SiteCache& c = caches[op->operand];
  const Ref* slot = stack[top] == c.name ? CachedSlot(c, stack[top - 1]) : nullptr;
  if (slot != nullptr) {
    stack[--top] = *slot;
    KTR_ADVANCE();
  }
  KTR_MISS(RunGetPathSite(caches[op->operand], static_cast<uint8_t>(op->b)));
}

step_SetPath : {
  KTR_NEED(3);
  const SiteCache& c = caches[op->operand];
  Ref object = stack[top - 2];
  if (stack[top - 1] == c.name && c.kind == kSiteMap && IsHeapPointer(object)) {
    Ref* slot = const_cast<Ref*>(CachedSlot(c, object));
    if (slot != nullptr) {
      Ref value = stack[top];
      *slot = value;
      top -= 3;
      if (static_cast<uint8_t>(op->b) != 0) stack[++top] = value;
      KTR_ADVANCE();
    }
  }
  KTR_MISS(RunSetPathSite(caches[op->operand], static_cast<uint8_t>(op->b)));
}

step_IncrVar : {
  KTR_NEED(1);
  if (op->b >= argCount) goto slow;
  Ref incr = stack[top];
  if (!IsInteger(incr) || !IsInteger(args[op->b])) goto slow;
  KTR_ROOM(1);
  args[op->b] += incr;  // on the tagged words: wraps within the 30-bit range
  stack[++top] = args[op->b];
  KTR_ADVANCE();
}

step_BranchIfLoopNotDone : {
  KTR_NEED(3);
  Ref limit = stack[top], index = stack[top - 1], incr = stack[top - 2];
  if (!IsInteger(limit) || !IsInteger(index) || !IsInteger(incr) || incr == 0) goto slow;
  top -= 3;
  int32_t step = RefToInteger(incr), i = RefToInteger(index), l = RefToInteger(limit);
  if ((step > 0 && i <= l) || (step < 0 && i >= l)) KTR_JUMP(op->b);
  KTR_ADVANCE();
}

step_FreqFunc : {
  Ref result;
  // greater-or-equal and less-or-equal push copies of both operands first:
  // with less room than that they fail as they always did, in CallFqfn.
  bool room = top + 2 < kRefStackSize || !PushesCopies(op->b);
  if (top >= 1 && room && NumberPrimitive(op->b, stack[top - 1], stack[top], &result)) {
    stack[--top] = result;
    KTR_ADVANCE();
  }
  if (op->b == kFqfnAref && top >= 1 && ArrayElement(stack[top - 1], stack[top], &result)) {
    stack[--top] = result;
    KTR_ADVANCE();
  }
  if (op->b == kFqfnSetAref && top >= 2 && StoreArrayElement(stack[top - 2], stack[top - 1], stack[top])) {
    stack[top - 2] = stack[top];
    top -= 2;
    KTR_ADVANCE();
  }
  if (op->b == kFqfnAddArraySlot && top >= 1 && AppendArrayElement(stack[top - 1], stack[top])) {
    stack[top - 1] = stack[top];
    top--;
    KTR_ADVANCE();
  }
  if (op->b == kFqfnStringer && top >= 0) {
    // FqfnStringer's call of the global function Stringer, by its name,
    // through the step's site cache instead of a lookup each time.
    KTR_NOTE_CALLER();
    KTR_MISS(PushRef(MakeSymbolRemembered("Stringer", machine.caches.symbols.stringer));
             RunCallSite(caches[op->operand], 1));
  }
  goto slow;
}

step_LoopEnd : {
  // The step (get-var b, or a constant), incr-var z, the limit, the branch.
  bool local = op->plain == kStepGetVar;
  if (top + 3 >= kRefStackSize || (local && op->b >= argCount) || op->z >= argCount) KTR_BAIL();
  Ref incr = local ? args[op->b] : op->operand, limit;
  KTR_LOAD(limit);
  if (!IsInteger(incr) || !IsInteger(args[op->z]) || !IsInteger(limit) || incr == 0) KTR_BAIL();
  Ref index = args[op->z] += incr;
  if (!(op->flags & kLoadsConstant) && op->y == op->z) limit = index;  // read after the store
  int32_t step = RefToInteger(incr), i = RefToInteger(index), l = RefToInteger(limit);
  if ((step > 0 && i <= l) || (step < 0 && i >= l)) KTR_JUMP_INSIDE(op->target);
  KTR_GO(op->after);
}

step_CountTo : {
  // LoopEnd with integer constants for step and limit (checked when fused):
  // the tagged words keep the order of their values.
  if (top + 3 >= kRefStackSize || op->z >= argCount) KTR_BAIL();
  Ref index = args[op->z];
  if (!IsInteger(index)) KTR_BAIL();
  index += op->operand;
  args[op->z] = index;
  int32_t i = static_cast<int32_t>(index), l = static_cast<int32_t>(op->constant);
  if ((op->flags & kCountsUp) ? i <= l : i >= l) KTR_JUMP_INSIDE(op->target);
  KTR_GO(op->after);
}

step_CountToLocal : {
  // LoopEnd with an integer constant for its step (checked when fused) and a
  // local for its limit, read after the store (it may be the index).
  if (top + 3 >= kRefStackSize || op->z >= argCount || op->y >= argCount) KTR_BAIL();
  Ref index = args[op->z];
  if (!IsInteger(index) || !IsInteger(args[op->y])) KTR_BAIL();
  index += op->operand;
  args[op->z] = index;
  int32_t i = static_cast<int32_t>(index), l = static_cast<int32_t>(args[op->y]);
  if ((op->flags & kCountsUp) ? i <= l : i >= l) KTR_JUMP_INSIDE(op->target);
  KTR_GO(op->after);
}

step_CountByLocals : {
  // LoopEnd whose step and limit are locals, as a compiled for loop keeps
  // them: the step read before the store, the limit after it (either may be
  // the index); the tagged words keep the order of their values.
  if (top + 3 >= kRefStackSize || op->constant >= argCount) KTR_BAIL();
  Ref incr = args[op->b], index = args[op->z];
  if (!IsInteger(incr) || !IsInteger(index) || !IsInteger(args[op->y]) || incr == 0) KTR_BAIL();
  index += incr;
  args[op->z] = index;
  int32_t i = static_cast<int32_t>(index), l = static_cast<int32_t>(args[op->y]);
  if (static_cast<int32_t>(incr) > 0 ? i <= l : i >= l) KTR_JUMP_INSIDE(op->target);
  KTR_GO(op->after);
}

step_AddIntegerToLocal : {
  // AddToLocal of an integer constant; a real local takes the general step.
  if (top + 2 >= kRefStackSize || op->y >= argCount) KTR_BAIL();
  Ref l = args[op->b];
  if (!IsInteger(l)) goto step_AddToLocal;
  args[op->z] = l + op->operand;
  KTR_GO(op->after);
}

step_AddIntegerCount : {
  // The general case: AddIntegerToLocal then the loop end at `after`, one
  // turn per dispatch. Here the turns run in registers (Fuse made sure the
  // step and limit do not change across them); each taken branch is one step
  // of the budget and a place where an interrupt ends the loop, at the pc
  // of the branch's target, as KTR_JUMP_INSIDE takes it. Anything that would
  // not pass the general steps' checks goes to them.
  const TranslatedStep* end = steps + op->after;
  if (top + 3 >= kRefStackSize || op->target >= argCount) goto step_AddIntegerToLocal;
  Ref x = args[op->z], index = args[end->z];
  Ref incr = end->step == kStepCountByLocals ? args[end->b] : end->operand;
  Ref limit = end->step == kStepCountTo ? end->constant : args[end->y];
  if (!IsInteger(x) || !IsInteger(index) || !IsInteger(incr) || !IsInteger(limit) || incr == 0)
    goto step_AddIntegerToLocal;
  const Ref add = op->operand;
  const int32_t l = static_cast<int32_t>(limit);
  uint64_t left = stepsLeft;
  // The tagged words keep the order of their values.
#define KTR_TURNS(more)                                        \
  for (;;) {                                                   \
    x += add;                                                  \
    index += incr;                                             \
    if (!(more)) break;                                        \
    if (--left == 0 || interruptRequested) {                   \
      args[op->z] = x, args[end->z] = index, stepsLeft = left; \
      KTR_SYNC(end->target);                                   \
      EndScriptStep();                                         \
    }                                                          \
  }
  if (static_cast<int32_t>(incr) > 0) {
    KTR_TURNS(static_cast<int32_t>(index) <= l)
  } else {
    KTR_TURNS(static_cast<int32_t>(index) >= l)
  }
#undef KTR_TURNS
  args[op->z] = x, args[end->z] = index, stepsLeft = left;
  KTR_GO(end->after);
}

step_AddToLocal : {
  if (top + 2 >= kRefStackSize || op->b >= argCount || op->z >= argCount || op->z <= kReceiverPosition) KTR_BAIL();
  Ref l = args[op->b], r;
  KTR_LOAD(r);
  if (IsInteger(l) && IsInteger(r)) {
    args[op->z] = op->flags & kSubtracts ? l - r : l + r;
  } else {
    // A real sum: made by the inline path, so `args` stays where it is.
    Ref sum;
    if (!RealPrimitive(op->flags & kSubtracts ? kFqfnSubtract : kFqfnAdd, l, r, &sum)) KTR_BAIL();
    args[op->z] = sum;
  }
  KTR_GO(op->after);
}

step_AddToStack : {
  // The general case is get-var, the load and freq-func add or subtract one
  // by one; here integers only (on the tagged words, wrapping as the
  // primitive does). Reals and the rest run as their instructions.
  if (top + 2 >= kRefStackSize || op->b >= argCount) KTR_BAIL();
  Ref l = args[op->b], r;
  KTR_LOAD(r);
  if (!IsInteger(l) || !IsInteger(r)) KTR_BAIL();
  stack[++top] = op->flags & kSubtracts ? l - r : l + r;
  KTR_GO(op->after);
}

step_ElementToLocal : {
  if (top + 2 >= kRefStackSize || op->b >= argCount || op->z >= argCount || op->z <= kReceiverPosition) KTR_BAIL();
  Ref index, element;
  KTR_LOAD(index);
  if (!ArrayElement(args[op->b], index, &element)) KTR_BAIL();
  args[op->z] = element;
  KTR_GO(op->after);
}

step_IterNextLocal:
  if (top + 1 >= kRefStackSize || op->b >= argCount || !NextArrayElement(args[op->b])) KTR_BAIL();
  KTR_GO(op->after);

step_IterDoneBranch : {
  bool done;
  if (top + 1 >= kRefStackSize || op->b >= argCount || !ArrayIterationDone(args[op->b], &done)) KTR_BAIL();
  if (((op->flags & kIfTrue) != 0) == done) KTR_JUMP_INSIDE(op->target);
  KTR_GO(op->after);
}

step_MoveLocal:
  if (top + 1 >= kRefStackSize || op->b >= argCount || op->z >= argCount || op->z <= kReceiverPosition) KTR_BAIL();
  args[op->z] = args[op->b];
  KTR_GO(op->after);

step_CompareBranch : {
  if (top + (PushesCopies(op->z) ? 4 : 2) >= kRefStackSize || op->b >= argCount) KTR_BAIL();
  Ref r, result;
  KTR_LOAD(r);
  if (!NumberPrimitive(op->z, args[op->b], r, &result)) KTR_BAIL();
  if (((op->flags & kIfTrue) != 0) == (result != NILREF)) KTR_JUMP_INSIDE(op->target);
  KTR_GO(op->after);
}

step_LoadCompareBranch : {
  // The general case: the load, then TestBranch on the value below it and
  // the value loaded.
  if (top < 0 || top + (PushesCopies(op->z) ? 3 : 1) >= kRefStackSize) KTR_BAIL();
  Ref r, result;
  KTR_LOAD(r);
  if (!NumberPrimitive(op->z, stack[top], r, &result)) KTR_BAIL();
  top--;
  if (((op->flags & kIfTrue) != 0) == (result != NILREF)) KTR_JUMP_INSIDE(op->target);
  KTR_GO(op->after);
}

step_TestBranch : {
  Ref result;
  if (top < 1 || (top + 2 >= kRefStackSize && PushesCopies(op->b)) ||
      !NumberPrimitive(op->b, stack[top - 1], stack[top], &result))
    KTR_BAIL();
  top -= 2;
  if (((op->flags & kIfTrue) != 0) == (result != NILREF)) KTR_JUMP_INSIDE(op->target);
  KTR_GO(op->after);
}

step_KeepBranch:
  if (top < 0 || top + 1 >= kRefStackSize) KTR_BAIL();
  // The value stays for the branch target, or is popped.
  if (((op->flags & kIfTrue) != 0) == (stack[top] != NILREF)) KTR_JUMP_INSIDE(op->target);
  top--;
  KTR_GO(op->after);

step_PushCall:
step_PushSend:
step_PushGetPath:
  // The name pushed, then its site at once.
  KTR_ROOM(1);
  stack[++top] = op->operand;
  op = &steps[op->next];
  goto* labels[op->plain];

step_KernelCall : {
  // The general case is get-var, the load, the push of the name and the
  // call as step_Call runs it: the site found the built-in and its kernel
  // takes the two integers; one step of the budget, which must not end
  // here (the instructions then run one by one).
  if (top + 3 >= kRefStackSize || op->b >= argCount || stepsLeft <= 1 || interruptRequested) KTR_BAIL();
  Ref operands[2], result;
  operands[0] = args[op->b];
  KTR_LOAD(operands[1]);
  const SiteCache& c = caches[op->target];
  if (!FoundBuiltIn(c, op->operand) || !IntegerBuiltIn(c.index, 2, operands, &result)) KTR_BAIL();
  stepsLeft--;
  stack[++top] = result;
  KTR_GO(op->after);
}

step_Expression : {
  // A formula on locals and literals (expression_fast_path.h): its value
  // stored, deciding a branch, or pushed.
  const ExpressionNode* head = expressions + op->constant;
  Ref value;
  uint32_t reals;
  if (top + head->primitive >= kRefStackSize || head->slot >= argCount ||
      !RunExpression(head, plans, args, &value, &reals))
    KTR_BAIL();
  uint8_t flags = op->flags;
  uint16_t z = op->z, target = op->target, after = op->after;
  if (reals == 0) [[unlikely]] {
    // Integers alone: the step it took the place of runs from now on.
    TranslatedStep& place = steps[op - steps];
    place = replaced[head->replaced];
    place.label = labels[place.step];
  }
  if (flags & kStores) {
    args[z] = value;
  } else if (flags & kTests) {
    if (((flags & kIfTrue) != 0) == (value != NILREF)) KTR_JUMP_INSIDE(target);
  } else {
    stack[++top] = value;
  }
  KTR_GO(after);
}

#undef KTR_DISPATCH
#undef KTR_GO
#undef KTR_ADVANCE
#undef KTR_SYNC
#undef KTR_BAIL
#undef KTR_NOTE_CALLER
#undef KTR_MISS
#undef KTR_NEED
#undef KTR_ROOM
#undef KTR_JUMP
#undef KTR_JUMP_INSIDE
#undef KTR_BRANCH_STEP
#undef KTR_LOAD
#undef KTR_TAKE_FORM
}
