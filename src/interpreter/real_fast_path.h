// The cases of the arithmetic and comparison primitives that involve reals
// (and divide, whose integer quotient may be one), which the dispatch loop
// runs without a call: the general case of every real operation of a
// script. They make the very reals the primitives in
// builtins/fqfn_arithmetic.cpp make, in the same order (a lone integer
// operand made a real by EnsureNumberOperands first, then the result), by
// MakeReal's inline path (PlaceReal, once RealsFitQuickly vouches for all of
// them); the lone integer's real, which nothing can reach, is counted but
// never placed. When those cannot all take that path, or anything else
// differs from the plain case, they say false and CallFqfn runs.
#pragma once

#include <cstdint>

#include "builtins/fqfn_table.h"
#include "interpreter/integer_fast_path.h"
#include "objects/reals.h"

namespace real_fast_path {

// The value of an integer or a real known by its class; false for the rest.
[[gnu::always_inline]] inline bool Number(Ref r, double* value, bool* real) {
  if (IsInteger(r)) {
    *value = RefToInteger(r);
    *real = false;
    return true;
  }
  if (!IsRealByItsClass(r)) return false;
  *value = RealValue(r);
  *real = true;
  return true;
}

}  // namespace real_fast_path

namespace real_fast_path {

// What primitive `index` gives for two numbers of which at least one is a
// real: `lone` reals made of the integer operand (worth `loneValue`) and left
// unused, then a real result (`real`, worth `value`) or a truth. `same`: the
// operands are one object (an object is equal to itself before any value is
// read, a NaN too). False for a primitive with no such case here.
struct Outcome {
  uint32_t lone = 0;
  double loneValue = 0;
  bool real = false;
  double value = 0;
  bool truth = false;
};
[[gnu::always_inline]] inline bool RealCase(unsigned index, double lv, bool realL, double rv, bool realR, bool same,
                                            Outcome* out) {
  // EnsureNumberOperands makes the lone integer a real, which then lies unused.
  uint32_t made = realL != realR ? 1 : 0;
  out->loneValue = realL ? rv : lv;
  switch (index) {
    case kFqfnAdd:
    case kFqfnSubtract:
    case kFqfnMultiply:
    case kFqfnDivide:
      out->lone = made;
      out->real = true;
      out->value = index == kFqfnAdd        ? lv + rv
                   : index == kFqfnSubtract ? lv - rv
                   : index == kFqfnMultiply ? lv * rv
                                            : lv / rv;
      return true;
    case kFqfnEquals:
    case kFqfnNotEquals: {
      bool equal = same;
      if (!equal) {
        out->lone = made;
        equal = lv == rv;
      }
      out->truth = index == kFqfnEquals ? equal : !equal;
      return true;
    }
    case kFqfnLessThan:
    case kFqfnGreaterThan:
      out->lone = made;
      out->truth = index == kFqfnLessThan ? lv < rv : lv > rv;
      return true;
    case kFqfnGreaterOrEqual:
    case kFqfnLessOrEqual: {
      // The strict comparison on copies, then, when it fails, equality on the
      // operands: a lone integer is made a real by each.
      bool strict = index == kFqfnLessOrEqual ? lv < rv : lv > rv;
      bool holds = strict || same;
      out->lone = holds ? made : 2 * made;
      out->truth = holds || lv == rv;
      return true;
    }
    default: return false;
  }
}

// FqfnDivide on two integers: an exact quotient stays an integer
// (`*exact`, the quotient in `*quotient`), any other is the real `*real`.
// False for a division by zero (its message).
[[gnu::always_inline]] inline bool IntegerDivide(Ref l, Ref r, bool* exact, Ref* quotient, double* real) {
  int64_t li = RefToInteger(l), ri = RefToInteger(r);
  if (ri == 0) return false;
  *exact = li % ri == 0;
  if (*exact)
    *quotient = static_cast<Ref>(static_cast<uint32_t>(li / ri) << 2);
  else
    *real = static_cast<double>(li) / static_cast<double>(ri);
  return true;
}

}  // namespace real_fast_path

// Primitive `index` on l and r (r the upper operand) when both are numbers
// and one is a real, or both are integers and it divides.
[[gnu::always_inline]] inline bool RealPrimitive(unsigned index, Ref l, Ref r, Ref* result) {
  double lv, rv;
  bool realL, realR;
  if (!real_fast_path::Number(l, &lv, &realL) || !real_fast_path::Number(r, &rv, &realR)) return false;
  if (!realL && !realR) {
    bool exact;
    double quotient;
    if (index != kFqfnDivide || !real_fast_path::IntegerDivide(l, r, &exact, result, &quotient)) return false;
    if (exact) return true;
    if (!RealsFitQuickly(1)) return false;
    *result = PlaceReal(quotient);
    return true;
  }
  real_fast_path::Outcome o;
  if (!real_fast_path::RealCase(index, lv, realL, rv, realR, l == r, &o)) return false;
  uint32_t count = o.lone + (o.real ? 1 : 0);
  if (count != 0 && !RealsFitQuickly(count)) return false;
  // The lone integer's real is dropped as soon as it is made: counted, never
  // placed (objects/reals.h CountDroppedReals).
  CountDroppedReals(o.lone);
  *result = o.real ? PlaceReal(o.value) : BooleanToRef(o.truth);
  return true;
}

// Every case either fast path runs.
[[gnu::always_inline]] inline bool NumberPrimitive(unsigned index, Ref l, Ref r, Ref* result) {
  return IntegerPrimitive(index, l, r, result) || RealPrimitive(index, l, r, result);
}
