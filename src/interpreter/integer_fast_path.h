// The integer cases of the arithmetic and comparison primitives, which the
// dispatch loop runs without a call.
#pragma once

#include <cstdint>

#include "builtins/fqfn_table.h"
#include "objects/ref.h"

// The integer cases of the arithmetic and comparison primitives, on the two
// tagged words (30-bit values shifted left by 2, so sums, differences and
// signed order carry over); false for anything else, which goes to CallFqfn.
[[gnu::always_inline]] inline bool IntegerPrimitive(unsigned index, Ref l, Ref r, Ref* result) {
  if (!IsInteger(l) || !IsInteger(r)) return false;
  int32_t lv = static_cast<int32_t>(l), rv = static_cast<int32_t>(r);
  switch (index) {
    case kFqfnAdd: *result = l + r; return true;
    case kFqfnSubtract: *result = l - r; return true;
    // (a << 2) * b wraps as (a * b) << 2 does: the low 30 bits of the product.
    case kFqfnMultiply: *result = static_cast<Ref>(static_cast<uint32_t>(lv >> 2) * r); return true;
    // 30-bit values: no host overflow even for -2^29 div -1; by zero, its message.
    case kFqfnDiv:
      if (r == 0) return false;
      *result = static_cast<Ref>(static_cast<uint32_t>((lv >> 2) / (rv >> 2)) << 2);
      return true;
    case kFqfnBitAnd: *result = l & r; return true;
    case kFqfnBitOr: *result = l | r; return true;
    case kFqfnEquals: *result = BooleanToRef(l == r); return true;
    case kFqfnNotEquals: *result = BooleanToRef(l != r); return true;
    case kFqfnLessThan: *result = BooleanToRef(lv < rv); return true;
    case kFqfnGreaterThan: *result = BooleanToRef(lv > rv); return true;
    case kFqfnGreaterOrEqual: *result = BooleanToRef(lv >= rv); return true;
    case kFqfnLessOrEqual: *result = BooleanToRef(lv <= rv); return true;
    default: return false;
  }
}

// The comparisons among them: their result decides a branch.
inline bool IsIntegerComparison(unsigned i) {
  return i == kFqfnEquals || i == kFqfnNotEquals || (i >= kFqfnLessThan && i <= kFqfnLessOrEqual);
}

// greater-or-equal and less-or-equal push copies of both operands first, so
// CallFqfn needs two more places for them than the others.
inline bool PushesCopies(unsigned index) { return index == kFqfnGreaterOrEqual || index == kFqfnLessOrEqual; }
