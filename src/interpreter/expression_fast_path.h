// An arithmetic expression on locals and literals run as one step: the
// general case of every formula a script writes (`zr * zr - zi * zi + cr`,
// `r + 1.0 / i`, `(a + b) * c < limit`). The values between its primitives
// stay in registers: a partial result is seen by nothing but the next
// primitive, so a real made for it and dropped at once is counted as made
// (objects/reals.h CountDroppedReals) but never placed, and only the
// expression's value, when it is a real, becomes an object. Each primitive
// gives what the dispatch loop's own cases give (IntegerPrimitive,
// real_fast_path::RealCase), so output, FreeBytes, collections and the /G
// figures are those of the instructions one by one. Anything else (an
// operand that is no number, a division by zero, reals that do not all fit
// without a collection) says false before anything is changed, and the
// instructions run one by one.
//
// Two ways: a RealPlan (translation.h) runs it in doubles alone when the
// kinds of its locals are those it was made for, with the number of reals
// it makes known in advance; the general way keeps each value's kind.
#pragma once

#include <cstdint>

#include "interpreter/integer_fast_path.h"
#include "interpreter/real_fast_path.h"
#include "interpreter/translation.h"
#include "objects/reals.h"

namespace expression_fast_path {

constexpr uint32_t kDeepest = 8;  // the deepest stack Fuse lets an expression have

// What a value between primitives is: bits, so that one test covers both
// operands.
enum : uint8_t { kInteger = 1, kReal = 2, kTruth = 4 };

// A real by MakeReal's class (`realRef`, MadeRealClass) or the package
// class IsReal found: its value.
[[gnu::always_inline]] inline bool RealOf(Ref r, Ref realRef, double* value) {
  if (!IsRealOfClass(r, realRef)) return false;
  *value = RealValue(r);
  return true;
}

// The end of a run: the reals made counted, `made` in all, the last of them
// the value itself when `place` (worth `value`), else the value is `word`.
// False, with nothing changed, when they do not all fit without a
// collection.
[[gnu::always_inline]] inline bool FinishExpression(uint32_t made, bool place, double value, Ref word, Ref* result,
                                                    uint32_t* reals) {
  if (made != 0 && !RealsFitQuickly(made)) return false;
  CountDroppedReals(place ? made - 1 : made);
  *result = place ? PlaceReal(value) : word;
  *reals = made;
  return true;
}

// The kind, word and value of an operand that a node loads itself; false
// for anything but a number.
[[gnu::always_inline]] inline bool LoadOperand(const ExpressionOperand& o, const Ref* args, Ref realRef, uint8_t* kind,
                                               Ref* word, double* value) {
  if (o.from != kFromLocal) {
    *kind = o.from == kFromInteger ? kInteger : kReal;
    *word = o.word;
    *value = o.value;
    return true;
  }
  Ref r = args[o.slot];
  *word = r;
  if (IsInteger(r)) {
    *kind = kInteger;
    *value = RefToInteger(r);
    return true;
  }
  *kind = kReal;
  return RealOf(r, realRef, value);
}

// The plan's run, once the locals it reads hold numbers of the kinds it
// was made for (`locals`, their values in the plan's order): the value in
// doubles (`*truth` -1), or a truth (0 or 1); the number of reals made.
[[gnu::always_inline]] inline bool RunPlan(const ExpressionNode* node, const RealPlan& plan, const double* locals,
                                           double* result, int* truth, uint32_t* made) {
  double stack[kDeepest];
  int top = -1;
  *made = plan.made;
  // Each primitive by its shape: no test of where its operands come from.
#define KTR_LOCAL(side) locals[node->side.local]
#define KTR_LITERAL(side) node->side.value
#define KTR_SHAPES(kind, OP)                                                                                           \
  case ExpressionShape(kind, kShapeStack, kShapeStack):                                                                \
    stack[top - 1] = stack[top - 1] OP stack[top];                                                                     \
    top--;                                                                                                             \
    break;                                                                                                             \
  case ExpressionShape(kind, kShapeStack, kShapeLocal): stack[top] = stack[top] OP KTR_LOCAL(right); break;            \
  case ExpressionShape(kind, kShapeStack, kShapeLiteral): stack[top] = stack[top] OP KTR_LITERAL(right); break;        \
  case ExpressionShape(kind, kShapeLocal, kShapeStack): stack[top] = KTR_LOCAL(left) OP stack[top]; break;             \
  case ExpressionShape(kind, kShapeLiteral, kShapeStack): stack[top] = KTR_LITERAL(left) OP stack[top]; break;         \
  case ExpressionShape(kind, kShapeLocal, kShapeLocal): stack[++top] = KTR_LOCAL(left) OP KTR_LOCAL(right); break;     \
  case ExpressionShape(kind, kShapeLocal, kShapeLiteral): stack[++top] = KTR_LOCAL(left) OP KTR_LITERAL(right); break; \
  case ExpressionShape(kind, kShapeLiteral, kShapeLocal): stack[++top] = KTR_LITERAL(left) OP KTR_LOCAL(right); break; \
  case ExpressionShape(kind, kShapeLiteral, kShapeLiteral):                                                            \
    stack[++top] = KTR_LITERAL(left) OP KTR_LITERAL(right);                                                            \
    break;
  for (node++;; node++) {
    switch (node->shape) {
      KTR_SHAPES(kNodeAdd, +)
      KTR_SHAPES(kNodeSubtract, -)
      KTR_SHAPES(kNodeMultiply, *)
      KTR_SHAPES(kNodeDivide, /)
      default: break;
    }
    if (node->kind >= kNodeAdd && node->kind <= kNodeDivide) continue;
    if (node->kind == kNodeEnd) {
      *result = stack[0];
      *truth = -1;
      return true;
    }
    // The comparison that ends it, as RealCase decides it, the operands
    // never the same object.
    auto operand = [&](const ExpressionOperand& o) {
      if (o.from == kFromStack) return stack[top--];
      return o.from == kFromLocal ? locals[o.local] : o.value;
    };
    double r = operand(node->right), l = operand(node->left);
    bool holds;
    switch (node->primitive) {
      case kFqfnEquals: holds = l == r; break;
      case kFqfnNotEquals: holds = !(l == r); break;
      case kFqfnLessThan: holds = l < r; break;
      case kFqfnGreaterThan: holds = l > r; break;
      case kFqfnGreaterOrEqual:
      case kFqfnLessOrEqual: {
        bool strict = node->primitive == kFqfnLessOrEqual ? l < r : l > r;
        if (!strict && plan.inclusive) (*made)++;
        holds = strict || l == r;
        break;
      }
      default: return false;
    }
    *truth = holds ? 1 : 0;
    return true;
  }
#undef KTR_SHAPES
#undef KTR_LOCAL
#undef KTR_LITERAL
}

}  // namespace expression_fast_path

// The value of the expression from `node` (its head) on over the argument
// frame's slots `args`, which hold at least the head's largest slot: true
// with it in `*result` and the reals it made (counted) in `*reals`; false
// with nothing changed.
bool RunExpressionInGeneral(const ExpressionNode* node, const Ref* args, Ref realRef, Ref* result, uint32_t* reals);

// The same, by the plan when the kinds fit (inline: the common case of a
// formula of reals costs no call), else in general.
[[gnu::always_inline]] inline bool RunExpression(const ExpressionNode* node, RealPlan* plans, const Ref* args,
                                                 Ref* result, uint32_t* reals) {
  using namespace expression_fast_path;
  // The class MakeReal gives, while MakeSymbol would still find it.
  const Ref realRef = MadeRealClass();
  if (node->plan != kNoPlan) {
    RealPlan& plan = plans[node->plan];
    double locals[8];
    uint8_t integers = 0;
    uint32_t i = 0;
    for (; i < plan.locals; i++) {
      Ref r = args[plan.slot[i]];
      if (IsInteger(r)) {
        integers |= 1u << i;
        locals[i] = RefToInteger(r);
      } else if (!RealOf(r, realRef, &locals[i])) {
        break;
      }
    }
    if (i == plan.locals && integers != plan.integers && plan.remade < 4) {
      PlanInReals(node, integers, &plan);
      plan.remade++;
    }
    double v = 0;
    int truth;
    uint32_t made;
    if (i == plan.locals && integers == plan.integers && plan.usable &&
        RunPlan(node, plan, locals, &v, &truth, &made)) {
      return FinishExpression(made, truth < 0, v, BooleanToRef(truth > 0), result, reals);
    }
  }
  return RunExpressionInGeneral(node, args, realRef, result, reals);
}

[[gnu::noinline]] inline bool RunExpressionInGeneral(const ExpressionNode* node, const Ref* args, Ref realRef,
                                                     Ref* result, uint32_t* reals) {
  using namespace expression_fast_path;
  // The stack of values: each one's kind; an integer or a truth as its word,
  // a real loaded from a local or a literal as that object (0 for a real
  // made here); a number's value.
  uint8_t kind[kDeepest];
  Ref word[kDeepest];
  double value[kDeepest];
  int top = -1;
  uint32_t made = 0;  // reals made (the value's own last)
  for (node++;; node++) {
    if (node->kind == kNodeLoad) {
      top++;
      if (!LoadOperand(node->right, args, realRef, &kind[top], &word[top], &value[top])) return false;
      continue;
    }
    if (node->kind == kNodeEnd) {
      return FinishExpression(made, kind[0] == kReal && word[0] == 0, value[0], word[0], result, reals);
    }
    // A primitive: its operands from the stack or loaded here, its result
    // pushed.
    uint8_t kl, kr;
    Ref wl, wr;
    double vl, vr;
    if (node->right.from == kFromStack) {
      kr = kind[top], wr = word[top], vr = value[top];
      top--;
    } else if (!LoadOperand(node->right, args, realRef, &kr, &wr, &vr)) {
      return false;
    }
    if (node->left.from == kFromStack) {
      kl = kind[top], wl = word[top], vl = value[top];
      top--;
    } else if (!LoadOperand(node->left, args, realRef, &kl, &wl, &vl)) {
      return false;
    }
    top++;
    uint8_t both = kl | kr;
    unsigned index = node->primitive;
    if (node->kind != kNodeCompare && (both & kTruth) == 0 && both != kInteger) {
      // Arithmetic on two reals, or on a real and an integer that
      // EnsureNumberOperands makes a real first (made and dropped).
      made += both == kReal ? 1 : 2;
      kind[top] = kReal, word[top] = 0;
      switch (node->kind) {
        case kNodeAdd: value[top] = vl + vr; break;
        case kNodeSubtract: value[top] = vl - vr; break;
        case kNodeMultiply: value[top] = vl * vr; break;
        default: value[top] = vl / vr; break;
      }
      continue;
    }
    if (both == kInteger) {
      if (index == kFqfnDivide) {
        bool exact;
        if (!real_fast_path::IntegerDivide(wl, wr, &exact, &word[top], &value[top])) return false;
        if (exact) {
          kind[top] = kInteger, value[top] = RefToInteger(word[top]);
        } else {
          kind[top] = kReal, word[top] = 0;
          made++;
        }
      } else {
        IntegerPrimitive(index, wl, wr, &word[top]);
        bool truth = node->kind == kNodeCompare;
        kind[top] = truth ? kTruth : kInteger;
        if (!truth) value[top] = RefToInteger(word[top]);
      }
      continue;
    }
    // A comparison involving a real, as the loop's own cases run it.
    if ((both & kTruth) != 0) return false;  // a truth is no number
    // A comparison ends the expression, which has another primitive before
    // it: one of its operands is that one's result, never the object the
    // other is.
    real_fast_path::Outcome o;
    if (!real_fast_path::RealCase(index, vl, kl == kReal, vr, kr == kReal, false, &o)) return false;
    made += o.lone;
    kind[top] = kTruth, word[top] = BooleanToRef(o.truth);
  }
}
