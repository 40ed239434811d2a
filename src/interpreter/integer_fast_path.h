// The integer cases of the arithmetic and comparison primitives, which the
// dispatch loop runs without a call.
#pragma once

#include <cstdint>
#include <string_view>

#include "builtins/fqfn_table.h"
#include "formats/igfn_names.h"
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

// The built-ins with an integer kernel (`<<`, `>>`, `mod`, `negate`), which
// the compiler reaches by a call of their name: their result for integer
// operands `a` (`count` words from the first), exactly as the handlers in
// builtins/igfn_numbers.cpp give it; false for anything else (another row,
// another count, a non-integer, mod by zero), which takes the call.
constexpr uint32_t kIgfnRowShl = 0, kIgfnRowShr = 1, kIgfnRowMod = 19, kIgfnRowNegate = 20;
#define KTR_IGFN_NAME(row, name, handler, parameters) name,
constexpr std::string_view kIntegerKernelNames[] = {KTR_IGFN_TABLE(KTR_IGFN_NAME)};
#undef KTR_IGFN_NAME
static_assert(kIntegerKernelNames[kIgfnRowShl] == "<<" && kIntegerKernelNames[kIgfnRowShr] == ">>" &&
              kIntegerKernelNames[kIgfnRowMod] == "mod" && kIntegerKernelNames[kIgfnRowNegate] == "negate");
[[gnu::always_inline]] inline bool IntegerBuiltIn(uint32_t row, unsigned count, const Ref* a, Ref* result) {
  if (count == 1) {
    if (row != kIgfnRowNegate || !IsInteger(a[0])) return false;  // negate: wraps, as 0 - a does
    *result = 0u - a[0];
    return true;
  }
  if (count != 2 || !IsInteger(a[0]) || !IsInteger(a[1])) return false;
  int32_t l = static_cast<int32_t>(a[0]) >> 2, r = static_cast<int32_t>(a[1]) >> 2;
  switch (row) {
    case kIgfnRowShl: *result = (static_cast<uint32_t>(l) << (static_cast<uint32_t>(r) & 31u)) << 2; return true;  // <<
    case kIgfnRowShr: *result = static_cast<uint32_t>(l >> (static_cast<uint32_t>(r) & 31u)) << 2; return true;    // >>
    case kIgfnRowMod:  // mod: the sign of the dividend; 30-bit operands, so no host overflow
      if (r == 0) return false;
      *result = static_cast<uint32_t>(l % r) << 2;
      return true;
    default: return false;
  }
}
