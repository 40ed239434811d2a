#include "interpreter/translation.h"

#include <memory>
#include <utility>

#include "builtins/fqfn_table.h"
#include "formats/codeblock.h"
#include "interpreter/execute.h"
#include "interpreter/expression_fast_path.h"
#include "interpreter/integer_fast_path.h"
#include "interpreter/variables.h"
#include "objects/lookup_memo.h"

namespace {

bool InHeap(const uint8_t* p) { return p >= ArenaPointer(machine.heapStart) && p < ArenaPointer(machine.heapEnd); }

bool IsSite(uint8_t step) {
  return step == kStepCall || step == kStepSend || step == kStepSendIfDefined || step == kStepFindVar ||
         step == kStepFindAndSetVar || step == kStepGetPath || step == kStepSetPath;
}

// The step of the instruction at `pc` alone. Steps the loop runs itself
// only where their operand is good; anything else goes to Execute, which
// fails the way the bytes say.
TranslatedStep Decode(const uint8_t* code, uint32_t length, uint32_t pc, const Ref* literals, uint32_t literalCount) {
  DecodedInstruction in = DecodeInstruction(code, length, pc);
  TranslatedStep s{kStepInvalid, kStepInvalid, in.opcode, 0, in.b, static_cast<uint16_t>(pc + in.length), 0};
  if (in.truncated) {
    s.step = kStepTruncated;
  } else if (in.opcode == kOpSimple) {
    if (in.b <= kSimplePopHandlers) s.step = static_cast<uint8_t>(kStepPop + in.b);
  } else if (in.opcode >= kOpPush && in.opcode <= kOpNewHandlers) {
    s.step = static_cast<uint8_t>(kStepPush + (in.opcode - kOpPush));
    if (in.opcode == kOpPush) {
      if (in.b < literalCount)
        s.operand = literals[in.b];
      else
        s.step = kStepInvalid;  // Execute: "literal index out of range"
    } else if (in.opcode == kOpPushConstant) {
      s.operand = ConstantWord(in.b);
      if (IsPointer(s.operand)) s.step = kStepInvalid;
    }
  }
  s.plain = s.step;
  return s;
}

bool IsLoad(const TranslatedStep& s) {
  return s.plain == kStepGetVar || s.plain == kStepPushConstant || s.plain == kStepPush;
}
bool IsTest(const TranslatedStep& s) { return s.plain == kStepBranchIfTrue || s.plain == kStepBranchIfFalse; }
bool IsComparison(const TranslatedStep& s) { return s.plain == kStepFreqFunc && IsIntegerComparison(s.b); }
bool IsAref(const TranslatedStep& s) { return s.plain == kStepFreqFunc && s.b == kFqfnAref; }
bool IsAddOrSubtract(const TranslatedStep& s) {
  return s.plain == kStepFreqFunc && (s.b == kFqfnAdd || s.b == kFqfnSubtract);
}

// Marks the superinstruction that can start at `at`, with its operands.
void Fuse(std::vector<TranslatedStep>& steps, uint32_t at) {
  TranslatedStep* s[4] = {&steps[at], nullptr, nullptr, nullptr};
  for (int i = 1; i < 4; i++) {
    uint32_t next = s[i - 1]->next;
    if (next >= steps.size()) break;
    s[i] = &steps[next];
  }
  auto is = [&s](int i, auto test) { return s[i] != nullptr && test(*s[i]); };
  auto plain = [](uint8_t k) { return [k](const TranslatedStep& t) { return t.plain == k; }; };
  TranslatedStep& f = *s[0];
  // The second load of a sequence, and the branch that ends it.
  auto load = [&f](const TranslatedStep& l) {
    if (l.plain == kStepGetVar)
      f.y = l.b;
    else
      f.flags |= kLoadsConstant, f.constant = l.operand;
  };
  bool branches = false;
  auto branch = [&f, &branches](const TranslatedStep& t) {
    branches = true;
    if (t.plain == kStepBranchIfTrue) f.flags |= kIfTrue;
    f.target = t.b;
    f.after = t.next;
  };
  switch (f.plain) {
    case kStepPush:
    case kStepPushConstant:
    case kStepGetVar:
      // The step of a loop: get-var, or a constant in f.operand.
      if (is(1, plain(kStepIncrVar)) && is(2, IsLoad) && is(3, plain(kStepBranchIfLoopNotDone))) {
        f.step = kStepLoopEnd, f.z = s[1]->b;
        load(*s[2]), branch(*s[3]);
        // Both constants integers and the step not zero: the checks of the
        // general case that fixed operands pass once and for all.
        if (f.plain == kStepGetVar && !(f.flags & kLoadsConstant)) {
          // Its slot checks in one: the largest of the three.
          f.step = kStepCountByLocals;
          f.constant = f.b > f.y ? f.b : f.y;
          if (f.z > f.constant) f.constant = f.z;
        }
        if (f.plain != kStepGetVar && IsInteger(f.operand) && f.operand != 0) {
          if (!(f.flags & kLoadsConstant))
            f.step = kStepCountToLocal;
          else if (IsInteger(f.constant))
            f.step = kStepCountTo;
          if (static_cast<int32_t>(f.operand) > 0) f.flags |= kCountsUp;
        }
        break;
      }
      if (f.plain == kStepPush && IsSymbol(f.operand)) {
        if (is(1, plain(kStepCall))) f.step = kStepPushCall;
        if (is(1, plain(kStepSend)) || is(1, plain(kStepSendIfDefined))) f.step = kStepPushSend;
        if (is(1, plain(kStepGetPath))) f.step = kStepPushGetPath;
      }
      // A comparison of the value on the stack with this load, deciding a
      // branch: the load as a CompareBranch's second one.
      if (is(1, IsComparison) && is(2, IsTest)) {
        f.step = kStepLoadCompareBranch, f.z = s[1]->b;
        load(f);
        branch(*s[2]);
        break;
      }
      if (f.plain != kStepGetVar) break;
      if (is(1, IsLoad) && is(2, IsAddOrSubtract) && is(3, plain(kStepSetVar))) {
        f.step = kStepAddToLocal, f.z = s[3]->b, f.after = s[3]->next;
        if (s[2]->b == kFqfnSubtract) f.flags |= kSubtracts;
        load(*s[1]);
        // An integer constant into a local other than a link: what it adds
        // (on the tagged words, a difference is the sum of the negation), and
        // the larger slot, all its slot checks in one.
        if ((f.flags & kLoadsConstant) && IsInteger(f.constant) && f.z > kReceiverPosition) {
          f.step = kStepAddIntegerToLocal;
          f.operand = f.flags & kSubtracts ? 0u - f.constant : f.constant;
          f.y = f.b > f.z ? f.b : f.z;
        }
      } else if (is(1, IsLoad) && is(2, IsAddOrSubtract)) {
        // A sum kept on the stack, as for a comparison or another operation.
        f.step = kStepAddToStack, f.after = s[2]->next;
        if (s[2]->b == kFqfnSubtract) f.flags |= kSubtracts;
        load(*s[1]);
      } else if (is(1, IsLoad) && is(2, IsComparison) && is(3, IsTest)) {
        f.step = kStepCompareBranch, f.z = s[2]->b;
        load(*s[1]), branch(*s[3]);
      } else if (is(1, IsLoad) && is(2, IsAref) && is(3, plain(kStepSetVar))) {
        f.step = kStepElementToLocal, f.z = s[3]->b, f.after = s[3]->next;
        load(*s[1]);
      } else if (is(1, plain(kStepIterNext))) {
        f.step = kStepIterNextLocal, f.after = s[1]->next;
      } else if (is(1, plain(kStepIterDone)) && is(2, IsTest)) {
        f.step = kStepIterDoneBranch;
        branch(*s[2]);
      } else if (is(1, plain(kStepSetVar))) {
        f.step = kStepMoveLocal, f.z = s[1]->b, f.after = s[1]->next;
      } else if (is(1, IsLoad) &&
                 is(2, [](const TranslatedStep& t) { return t.plain == kStepPush && IsSymbol(t.operand); }) &&
                 is(3, [](const TranslatedStep& t) { return t.plain == kStepCall && t.b == 2; })) {
        // A call of two values by name, as the compiler writes `x mod y` and
        // the shifts: the name (in `operand`, which get-var leaves alone) and
        // the call's site, for a built-in with an integer kernel.
        f.step = kStepKernelCall, f.operand = s[2]->operand, f.target = static_cast<uint16_t>(s[3]->operand);
        f.after = s[3]->next;
        load(*s[1]);
      }
      break;
    case kStepFreqFunc:
      if (IsComparison(f) && is(1, IsTest)) f.step = kStepTestBranch, branch(*s[1]);
      break;
    case kStepDup:
      if (is(1, IsTest) && is(2, plain(kStepPop))) {
        f.step = kStepKeepBranch;
        branch(*s[1]);
        f.after = s[2]->next;
      }
      break;
    default: break;
  }
  // A superinstruction's branch lands on a place of the form: the loop takes
  // that as given. Any other runs as its instructions do.
  if (branches && f.target >= steps.size()) f.step = f.plain;
}

// A loop whose whole body is `x := x + c` (c an integer constant) ending in
// a loop end with integer operands (CountTo, CountToLocal, CountByLocals)
// whose branch comes back to the add: the loop runs turn after turn in one
// step. Only where x is none of the loop end's slots and the index is
// neither its step nor its limit, so that within the turns nothing but x
// and the index changes. `target` holds the largest slot of both steps.
void FuseTurn(std::vector<TranslatedStep>& steps, uint32_t at) {
  TranslatedStep& f = steps[at];
  if (f.step != kStepAddIntegerToLocal || f.b != f.z || f.after >= steps.size()) return;
  const TranslatedStep& end = steps[f.after];
  if (end.target != at || end.z == f.z) return;
  uint16_t largest = f.y > end.z ? f.y : end.z;
  auto uses = [&](uint16_t slot) {
    if (slot == f.z || slot == end.z) return false;
    if (slot > largest) largest = slot;
    return true;
  };
  if (end.step == kStepCountTo) {
  } else if (end.step == kStepCountToLocal) {
    if (!uses(end.y)) return;
  } else if (end.step == kStepCountByLocals) {
    if (!uses(end.y) || !uses(end.b)) return;
  } else {
    return;
  }
  f.step = kStepAddIntegerCount;
  f.target = largest;
}

// Numbers the locals an expression's primitives (`nodes`, after its head)
// read, for its plan: false when they are more than a plan holds.
bool NumberLocals(std::vector<ExpressionNode>& nodes, RealPlan* plan) {
  auto source = [](const ExpressionOperand& o) {
    return o.from == kFromStack ? kShapeStack : o.from == kFromLocal ? kShapeLocal : kShapeLiteral;
  };
  for (ExpressionNode& n : nodes) {
    n.shape = ExpressionShape(n.kind, source(n.left), source(n.right));
    for (ExpressionOperand* o : {&n.left, &n.right}) {
      if (o->from != kFromLocal) continue;
      uint8_t k = 0;
      while (k < plan->locals && plan->slot[k] != o->slot) k++;
      if (k == plan->locals) {
        if (k == 8) return false;
        plan->slot[plan->locals++] = o->slot;
      }
      o->local = k;
    }
  }
  return true;
}

}  // namespace

void PlanInReals(const ExpressionNode* head, uint8_t integers, RealPlan* plan) {
  plan->integers = integers;
  plan->made = 0;
  plan->inclusive = false;
  plan->usable = false;
  bool integer[expression_fast_path::kDeepest];  // the stack: whether each value is an integer
  int top = -1;
  auto type = [&](const ExpressionOperand& o) {
    if (o.from == kFromStack) return integer[top--];
    if (o.from == kFromLocal) return ((integers >> o.local) & 1) != 0;
    return o.from == kFromInteger;
  };
  for (const ExpressionNode* n = head + 1; n->kind != kNodeEnd; n++) {
    bool r = type(n->right), l = type(n->left);
    if (l && r) return;
    // A real and an integer: EnsureNumberOperands makes the integer a real.
    bool mixed = l != r;
    if (n->kind != kNodeCompare) {
      plan->made += mixed ? 2 : 1;
    } else if (mixed) {
      plan->made++;
      if (n->primitive == kFqfnGreaterOrEqual || n->primitive == kFqfnLessOrEqual) plan->inclusive = true;
    }
    integer[++top] = false;
  }
  plan->usable = true;
}

namespace {

// An arithmetic expression from `at` on: loads (get-var, or a push of an
// integer or a real literal) and the primitives add, subtract, multiply and
// divide, perhaps ending in a comparison, that leave one value, with at
// least two primitives (one is the other superinstructions' business).
// It stores that value into a local (not a link: those take Execute's
// store), decides a branch by the comparison, or leaves it on the stack.
void FuseExpression(Translation& t, uint32_t at) {
  std::vector<TranslatedStep>& steps = t.steps;
  TranslatedStep& f = steps[at];
  if (!IsLoad(f) || f.step == kStepAddIntegerCount) return;
  std::vector<ExpressionNode> nodes(1);
  nodes[0].kind = kNodeHead;
  size_t endNodes = 0;  // the longest run that leaves one value
  uint32_t end = at, depth = 0, deepest = 0, primitives = 0, endPrimitives = 0;
  uint16_t largest = 0, endLargest = 0;
  bool compares = false;
  auto operand = [](const TranslatedStep& s, ExpressionOperand* o) {
    if (s.plain == kStepGetVar)
      o->from = kFromLocal, o->slot = s.b;
    else if (IsLoad(s) && IsInteger(s.operand))
      o->from = kFromInteger, o->word = s.operand, o->value = RefToInteger(s.operand);
    else if (IsLoad(s) && IsPointer(s.operand) && IsReal(s.operand))
      o->from = kFromReal, o->word = s.operand, o->value = RealValue(s.operand);
    else
      return false;
    return true;
  };
  // What pushed each value on the stack: a load node (its index), or a
  // primitive (-1). Loads read locals that nothing in the expression
  // stores, so a load can wait until the primitive that takes its value:
  // that primitive loads it itself, and the load node goes.
  std::vector<int> pushedBy;
  std::vector<bool> taken{false};  // one per node, the head first
  for (uint32_t pc = at; pc < steps.size() && nodes.size() < 64;) {
    const TranslatedStep& s = steps[pc];
    ExpressionNode n;
    n.kind = kNodeLoad;
    if (operand(s, &n.right)) {
      if (s.plain == kStepGetVar && s.b > largest) largest = s.b;
      pushedBy.push_back(static_cast<int>(nodes.size()));
      nodes.push_back(n);
      taken.push_back(false);
      depth++;
    } else if (s.plain == kStepFreqFunc && depth >= 2 &&
               (s.b == kFqfnAdd || s.b == kFqfnSubtract || s.b == kFqfnMultiply || s.b == kFqfnDivide ||
                IsIntegerComparison(s.b))) {
      n.kind = s.b == kFqfnAdd        ? kNodeAdd
               : s.b == kFqfnSubtract ? kNodeSubtract
               : s.b == kFqfnMultiply ? kNodeMultiply
               : s.b == kFqfnDivide   ? kNodeDivide
                                      : kNodeCompare;
      n.primitive = static_cast<uint8_t>(s.b);
      auto take = [&](ExpressionOperand* o) {
        int by = pushedBy.back();
        pushedBy.pop_back();
        if (by < 0) return;
        *o = nodes[by].right;
        taken[by] = true;
      };
      take(&n.right);
      take(&n.left);
      pushedBy.push_back(-1);
      nodes.push_back(n);
      taken.push_back(false);
      depth--;
      primitives++;
    } else {
      break;
    }
    if (depth > expression_fast_path::kDeepest) break;
    if (depth > deepest) deepest = depth;
    pc = s.next;
    if (depth == 1 && n.kind != kNodeLoad) {
      endNodes = nodes.size(), end = pc, endPrimitives = primitives, endLargest = largest;
      compares = n.kind == kNodeCompare;
    }
    if (n.kind == kNodeCompare) break;  // a truth ends it
  }
  if (endPrimitives < 2) return;
  // Up to its end every load has its primitive.
  std::vector<ExpressionNode> program;
  for (size_t i = 0; i < endNodes; i++)
    if (!taken[i]) program.push_back(nodes[i]);
  nodes = std::move(program);
  nodes.emplace_back();  // the end
  nodes[0].replaced = static_cast<uint32_t>(t.replaced.size());
  t.replaced.push_back(f);
  f.step = kStepExpression;
  f.flags = 0;
  f.after = static_cast<uint16_t>(end);
  const TranslatedStep* next = end < steps.size() ? &steps[end] : nullptr;
  if (next != nullptr && !compares && next->plain == kStepSetVar && next->b > kReceiverPosition) {
    f.flags |= kStores;
    f.z = next->b;
    f.after = next->next;
    if (next->b > endLargest) endLargest = next->b;
  } else if (next != nullptr && compares && IsTest(*next) && next->b < steps.size()) {
    f.flags |= kTests;
    if (next->plain == kStepBranchIfTrue) f.flags |= kIfTrue;
    f.target = next->b;
    f.after = next->next;
  }
  // The stack the instructions would use, and two places more for the
  // copies greater-or-equal and less-or-equal push.
  nodes[0].primitive = static_cast<uint8_t>(deepest + 2);
  nodes[0].slot = endLargest;
  RealPlan plan;
  nodes[0].plan = kNoPlan;
  if (NumberLocals(nodes, &plan)) {
    PlanInReals(nodes.data(), 0, &plan);
    nodes[0].plan = static_cast<uint32_t>(t.plans.size());
    t.plans.push_back(plan);
  }
  f.constant = static_cast<Ref>(t.expressions.size());
  t.expressions.insert(t.expressions.end(), nodes.begin(), nodes.end());
}

std::shared_ptr<Translation> Translate(const CurrentFunctionView& view) {
  auto t = std::make_shared<Translation>();
  uint32_t length = view.instructionsLength;
  // Every pc the entry can hold, and the place past the end when a pc can name
  // it.
  uint32_t places = length < 0x10000u ? length + 1 : 0x10000u;
  const Ref* literals = view.literals != 0 ? PayloadRefs(view.literals) : nullptr;
  uint32_t literalCount = view.literals != 0 ? SlotCount(view.literals) : 0;
  t->steps.resize(places);
  for (uint32_t pc = 0; pc < places; pc++) {
    if (pc == length) {
      t->steps[pc] = {kStepPastEnd, kStepPastEnd, 0, 0, 0, static_cast<uint16_t>(pc), 0};
      continue;
    }
    TranslatedStep s = Decode(view.instructions, length, pc, literals, literalCount);
    // Stringer calls the global function of its name: a site as a call's.
    if (IsSite(s.step) || (s.step == kStepFreqFunc && s.b == kFqfnStringer)) {
      s.operand = static_cast<Ref>(t->caches.size());
      t->caches.emplace_back();
    }
    t->steps[pc] = s;
  }
  for (uint32_t pc = 0; pc < places; pc++) Fuse(t->steps, pc);
  for (uint32_t pc = 0; pc < places; pc++) FuseTurn(t->steps, pc);
  for (uint32_t pc = 0; pc < places; pc++) FuseExpression(*t, pc);
  return t;
}

}  // namespace

bool PlainLinks(Translation& t, Ref argFrame) {
  if (!IsFrame(argFrame)) return false;
  Offset a = ObjectAddress(argFrame);
  if (ClassWord(a) == t.plainMap && SlotCount(a) == t.plainCount) return true;
  if (!ArgumentLinksInPlace(argFrame)) return false;
  t.plainMap = ClassWord(a);
  t.plainCount = SlotCount(a);
  return true;
}

Translation* TranslationOfCurrentFunction() {
  const CurrentFunctionView& view = machine.currentFunction;
  if (view.instructions == nullptr || InHeap(view.instructions) ||
      (view.literals >= machine.heapStart && view.literals < machine.heapEnd))
    return nullptr;
  MachineCaches& caches = machine.caches;
  if (caches.translationGeneration != arenaGeneration) {
    for (TranslationSlot& slot : caches.translations) slot = {};
    caches.translationGeneration = arenaGeneration;
    caches.translationsDropped++;
  }
  // Two places for each code, the last one found first.
  uint64_t key = reinterpret_cast<uintptr_t>(view.instructions);
  uint32_t i = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) % kTranslationSlots;
  TranslationSlot* slot = &caches.translations[i];
  auto holds = [&](const TranslationSlot& s) {
    return s.code == view.instructions && s.literals == view.literals && s.form != nullptr;
  };
  if (!holds(*slot)) {
    TranslationSlot& other = caches.translations[i ^ 1];
    std::swap(*slot, other);
    if (!holds(*slot)) {
      *slot = {view.instructions, view.literals, Translate(view)};
      caches.translationsDropped++;
    }
  }
  return slot->form.get();
}
