// Primitive functions on numbers, characters and truth values. Integers wrap
// to 30 bits; as soon as one operand is a real the work is done on doubles.
#include <cstdint>

#include "builtins/fqfn_table.h"
#include "interpreter/calls.h"
#include "objects/fatal.h"
#include "objects/reals.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

namespace {

// The low 30 bits of a 32-bit two's-complement result, as an integer Ref.
inline Ref WrapInteger(uint32_t value) { return value << 2; }
inline uint32_t Value(Ref r) { return static_cast<uint32_t>(RefToInteger(r)); }

enum class Arith { kAdd, kSubtract, kMultiply };

Ref Arithmetic(Arith op) {
  Ref r = RefAt(0);
  Ref l = RefAt(1);
  if (IsInteger(l) && IsInteger(r)) {
    DropRefs(2);
    switch (op) {
      case Arith::kAdd: return WrapInteger(Value(l) + Value(r));
      case Arith::kSubtract: return WrapInteger(Value(l) - Value(r));
      case Arith::kMultiply: return WrapInteger(Value(l) * Value(r));
    }
  }
  if (!(IsRealQuickly(l) && IsRealQuickly(r))) EnsureNumberOperands();  // not both integers: both reals after it
  double rv = RealValue(PopRef());
  double lv = RealValue(PopRef());
  switch (op) {
    case Arith::kAdd: return MakeReal(lv + rv);
    case Arith::kSubtract: return MakeReal(lv - rv);
    case Arith::kMultiply: return MakeReal(lv * rv);
  }
  return NILREF;
}

// L < R (less) or L > R (greater). Two strings go to the script's own
// comparison function, whose result arrives later.
Ref Compare(bool less) {
  Ref r = RefAt(0);
  Ref l = RefAt(1);
  if (IsNumber(l) && IsNumber(r)) {
    if (EnsureNumberOperands()) {
      double rv = RealValue(PopRef());
      double lv = RealValue(PopRef());
      return BooleanToRef(less ? lv < rv : lv > rv);
    }
    int32_t rv = RefToInteger(PopRef());
    int32_t lv = RefToInteger(PopRef());
    return BooleanToRef(less ? lv < rv : lv > rv);
  }
  if (IsCharacter(l) && IsCharacter(r)) {
    DropRefs(2);
    uint32_t lc = CharacterCode(l), rc = CharacterCode(r);
    return BooleanToRef(less ? lc < rc : lc > rc);
  }
  if (IsString(l) && IsString(r)) {
    SymbolMemos& memos = machine.caches.symbols;
    PushRef(less ? MakeSymbolRemembered("_StrLessThan", memos.lessThan)
                 : MakeSymbolRemembered("_StrGreaterThan", memos.greaterThan));
    PushFunction(kCall, 2);
    return kNoResult;
  }
  FatalError("Comparison: invalid operands");
}

// L >= R or L <= R: the strict comparison on copies, then equality. Two
// strings are refused: the strict comparison would only start a script call,
// and its result could not be combined with equality here.
Ref CompareOrEqual(bool less) {
  Ref r = RefAt(0);
  Ref l = RefAt(1);
  PushRef(l);
  PushRef(r);
  if (IsString(l) && IsString(r)) FatalError("Comparison: invalid operands");
  if (Compare(less) == TRUEREF) {
    DropRefs(2);
    return TRUEREF;
  }
  return FqfnEquals();
}

}  // namespace

bool EnsureNumberOperands() {
  Ref r = RefAt(0);
  Ref l = RefAt(1);
  bool realR = !IsInteger(r) && IsRealQuickly(r);
  bool realL = !IsInteger(l) && IsRealQuickly(l);
  if (!realR && !IsInteger(r)) FatalError("EnsureNumberOperands: invalid upper operand");
  if (!realL && !IsInteger(l)) FatalError("EnsureNumberOperands: invalid lower operand");
  if (realR == realL) return realR;
  // Both operands stay on the stack across the allocation.
  if (realR) {
    Ref real = MakeReal(RefToInteger(l));
    RefAt(1) = real;
  } else {
    Ref real = MakeReal(RefToInteger(r));
    RefAt(0) = real;
  }
  return true;
}

void EnsureIntegerOperands() {
  if (!IsInteger(RefAt(0)) || !IsInteger(RefAt(1)))
    FatalError("EnsureIntegerOperands: expected both integer operands");
}

Ref FqfnAdd() { return Arithmetic(Arith::kAdd); }
Ref FqfnSubtract() { return Arithmetic(Arith::kSubtract); }
Ref FqfnMultiply() { return Arithmetic(Arith::kMultiply); }

Ref FqfnDivide() {
  if (!(IsInteger(RefAt(0)) && IsInteger(RefAt(1))) && EnsureNumberOperands()) {
    double r = RealValue(PopRef());
    double l = RealValue(PopRef());
    return MakeReal(l / r);
  }
  // 30-bit values: no host overflow even for -2^29 / -1.
  int64_t r = RefToInteger(PopRef());
  int64_t l = RefToInteger(PopRef());
  if (r == 0) FatalError("FqfnDivide: integer division by zero");
  if (l % r == 0) return WrapInteger(static_cast<uint32_t>(l / r));
  return MakeReal(static_cast<double>(l) / static_cast<double>(r));
}

Ref FqfnDiv() {
  EnsureIntegerOperands();
  int64_t r = RefToInteger(PopRef());
  int64_t l = RefToInteger(PopRef());
  if (r == 0) FatalError("FqfnDiv: division by zero");
  return WrapInteger(static_cast<uint32_t>(l / r));
}

Ref FqfnEquals() {
  Ref r = RefAt(0);
  Ref l = RefAt(1);
  if (l == r) {
    DropRefs(2);
    return TRUEREF;
  }
  if (IsNumber(l) && IsNumber(r)) {
    if (!EnsureNumberOperands()) {
      DropRefs(2);
      return NILREF;
    }
    double rv = RealValue(PopRef());
    double lv = RealValue(PopRef());
    return BooleanToRef(lv == rv);
  }
  DropRefs(2);
  return BooleanToRef(IsSymbol(l) && IsSymbol(r) && SymbolEqual(l, r));
}

Ref FqfnNot() { return BooleanToRef(PopRef() == NILREF); }

Ref FqfnNotEquals() {
  PushRef(FqfnEquals());
  return FqfnNot();
}

Ref FqfnLessThan() { return Compare(true); }
Ref FqfnGreaterThan() { return Compare(false); }
Ref FqfnGreaterOrEqual() { return CompareOrEqual(false); }
Ref FqfnLessOrEqual() { return CompareOrEqual(true); }

Ref FqfnBitAnd() {
  EnsureIntegerOperands();
  Ref r = PopRef();
  Ref l = PopRef();
  return l & r;
}

Ref FqfnBitOr() {
  EnsureIntegerOperands();
  Ref r = PopRef();
  Ref l = PopRef();
  return l | r;
}

Ref FqfnBitNot() {
  Ref v = PopRef();
  if (!IsInteger(v)) FatalError("FqfnBitNot: expected an integer");
  return ~v & ~kTagMask;
}
