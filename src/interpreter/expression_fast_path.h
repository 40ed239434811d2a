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

}  // namespace expression_fast_path

// The value of the expression from `node` (its head) on over the argument
// frame's slots `args`, which hold at least the head's largest slot: true
// with it in `*result`, and the reals it makes counted; false with nothing
// changed.
inline bool RunExpression(const ExpressionNode* node, const Ref* args, Ref* result) {
  using namespace expression_fast_path;
  // The stack of values: each one's kind; an integer or a truth as its word,
  // a real loaded from a local or a literal as that object (0 for a real
  // made here); a number's value.
  uint8_t kind[kDeepest];
  Ref word[kDeepest];
  double value[kDeepest];
  int top = -1;
  uint32_t made = 0;  // reals made (the value's own last)
  // The class MakeReal gives, while MakeSymbol would still find it.
  const Ref realRef =
      realClass.epoch == symbolIndexEpoch && !referenceAlgorithms.makeSymbol ? realClass.ref : NILREF;
  for (node++;; node++) {
    switch (node->kind) {
      case kNodeLocal: {
        Ref r = args[node->slot];
        top++;
        word[top] = r;
        if (IsInteger(r)) {
          kind[top] = kInteger;
          value[top] = RefToInteger(r);
          break;
        }
        if (!IsPointer(r)) return false;
        Offset o = ObjectAddress(r);
        Ref c = ClassWord(o);
        constexpr uint32_t kKindAndSize = ~static_cast<uint32_t>(0xFF) | kKindMask;
        if ((c != realRef && !IsKnownSymbol(c, packageRealClass)) ||
            (HeaderWord(o) & kKindAndSize) != ((kRealObjectSize << 8) | kBinaryKind))
          return false;
        kind[top] = kReal;
        value[top] = RealValue(r);
        break;
      }
      case kNodeInteger:
      case kNodeReal:
        top++;
        kind[top] = node->kind == kNodeInteger ? kInteger : kReal;
        word[top] = node->word;
        value[top] = node->value;
        break;
      // Two reals, and the integer cases but divide, at once.
#define KTR_ARITHMETIC(Kind, OP, INTEGER)                    \
  case Kind:                                                 \
    if ((kind[top - 1] | kind[top]) == kReal) {              \
      value[top - 1] = value[top - 1] OP value[top];         \
      word[top - 1] = 0;                                     \
      made++;                                                \
      top--;                                                 \
      break;                                                 \
    }                                                        \
    if ((kind[top - 1] | kind[top]) == kInteger && (INTEGER)) { \
      IntegerPrimitive(node->primitive, word[top - 1], word[top], &word[top - 1]); \
      value[top - 1] = RefToInteger(word[top - 1]);          \
      top--;                                                 \
      break;                                                 \
    }                                                        \
    goto general;
      KTR_ARITHMETIC(kNodeAdd, +, true)
      KTR_ARITHMETIC(kNodeSubtract, -, true)
      KTR_ARITHMETIC(kNodeMultiply, *, true)
      KTR_ARITHMETIC(kNodeDivide, /, false)
#undef KTR_ARITHMETIC
      case kNodeCompare: goto general;
      default: {  // kNodeEnd
        bool place = kind[0] == kReal && word[0] == 0;
        if (made != 0 && !RealsFitQuickly(made)) return false;
        CountDroppedReals(place ? made - 1 : made);
        *result = place ? PlaceReal(value[0]) : word[0];
        return true;
      }
    }
    continue;
  general: {
    // Every other case of the primitive, as the loop's own cases run it.
    int l = top - 1, r = top;
    top--;
    unsigned index = node->primitive;
    if ((kind[l] | kind[r]) == kInteger) {
      if (index == kFqfnDivide) {
        bool exact;
        if (!real_fast_path::IntegerDivide(word[l], word[r], &exact, &word[l], &value[l])) return false;
        if (exact) {
          value[l] = RefToInteger(word[l]);
        } else {
          kind[l] = kReal, word[l] = 0;
          made++;
        }
      } else {
        if (!IntegerPrimitive(index, word[l], word[r], &word[l])) return false;
        kind[l] = kTruth;  // the arithmetic ones ran above
      }
      continue;
    }
    if (((kind[l] | kind[r]) & kTruth) != 0) return false;  // a truth is no number
    bool same = kind[l] == kind[r] && word[l] != 0 && word[l] == word[r];
    real_fast_path::Outcome o;
    if (!real_fast_path::RealCase(index, value[l], kind[l] == kReal, value[r], kind[r] == kReal, same, &o))
      return false;
    made += o.lone;
    if (o.real) {
      kind[l] = kReal, word[l] = 0, value[l] = o.value;
      made++;
    } else {
      kind[l] = kTruth, word[l] = BooleanToRef(o.truth);
    }
  }
  }
}
