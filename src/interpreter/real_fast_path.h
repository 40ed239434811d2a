// The cases of the arithmetic and comparison primitives that involve reals
// (and divide, whose integer quotient may be one), which the dispatch loop
// runs without a call: the general case of every real operation of a
// script. They make the very reals the primitives in
// builtins/fqfn_arithmetic.cpp make, in the same order (a lone integer
// operand made a real by EnsureNumberOperands first, then the result), by
// MakeReal's inline path (PlaceReal, once RealsFitQuickly vouches for all of
// them), so the heap ends up word for word as after CallFqfn; when those
// cannot all take that path, or anything else differs from the plain case,
// they say false and CallFqfn runs.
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

// Primitive `index` on l and r (r the upper operand) when both are numbers
// and one is a real, or both are integers and it divides.
[[gnu::always_inline]] inline bool RealPrimitive(unsigned index, Ref l, Ref r, Ref* result) {
  double lv, rv;
  bool realL, realR;
  if (!real_fast_path::Number(l, &lv, &realL) || !real_fast_path::Number(r, &rv, &realR)) return false;
  if (!realL && !realR) {
    // FqfnDivide on two integers: an exact quotient stays an integer.
    if (index != kFqfnDivide) return false;
    int64_t li = RefToInteger(l), ri = RefToInteger(r);
    if (ri == 0) return false;  // its message
    if (li % ri == 0) {
      *result = static_cast<Ref>(static_cast<uint32_t>(li / ri) << 2);
      return true;
    }
    if (!RealsFitQuickly(1)) return false;
    *result = PlaceReal(static_cast<double>(li) / static_cast<double>(ri));
    return true;
  }
  // EnsureNumberOperands makes the lone integer a real, which then lies unused.
  uint32_t made = realL != realR ? 1 : 0;
  double lone = realL ? rv : lv;
  switch (index) {
    case kFqfnAdd:
    case kFqfnSubtract:
    case kFqfnMultiply:
    case kFqfnDivide: {
      if (!RealsFitQuickly(made + 1)) return false;
      if (made) PlaceReal(lone);
      double v = index == kFqfnAdd        ? lv + rv
                 : index == kFqfnSubtract ? lv - rv
                 : index == kFqfnMultiply ? lv * rv
                                          : lv / rv;
      *result = PlaceReal(v);
      return true;
    }
    case kFqfnEquals:
    case kFqfnNotEquals: {
      // The same object is equal to itself before any value is read (a NaN too).
      bool equal = l == r;
      if (!equal) {
        if (made && !RealsFitQuickly(made)) return false;
        if (made) PlaceReal(lone);
        equal = lv == rv;
      }
      *result = BooleanToRef(index == kFqfnEquals ? equal : !equal);
      return true;
    }
    case kFqfnLessThan:
    case kFqfnGreaterThan:
      if (made && !RealsFitQuickly(made)) return false;
      if (made) PlaceReal(lone);
      *result = BooleanToRef(index == kFqfnLessThan ? lv < rv : lv > rv);
      return true;
    case kFqfnGreaterOrEqual:
    case kFqfnLessOrEqual: {
      // The strict comparison on copies, then, when it fails, equality on the
      // operands: a lone integer is made a real by each.
      bool strict = index == kFqfnLessOrEqual ? lv < rv : lv > rv;
      bool holds = strict || l == r;
      uint32_t count = holds ? made : 2 * made;
      if (count && !RealsFitQuickly(count)) return false;
      for (uint32_t i = 0; i < count; i++) PlaceReal(lone);
      *result = BooleanToRef(holds || lv == rv);
      return true;
    }
    default: return false;
  }
}

// Every case either fast path runs.
[[gnu::always_inline]] inline bool NumberPrimitive(unsigned index, Ref l, Ref r, Ref* result) {
  return IntegerPrimitive(index, l, r, result) || RealPrimitive(index, l, r, result);
}
