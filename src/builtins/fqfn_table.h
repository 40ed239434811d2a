// The primitive functions reached by freq-func, written once.
// X(index, "name", Member, operand count)
#pragma once

#include "objects/ref.h"

#define KTR_FQFN_TABLE(X)                            \
  X(0, "add", FqfnAdd, 2)                            \
  X(1, "subtract", FqfnSubtract, 2)                  \
  X(2, "aref", FqfnAref, 2)                          \
  X(3, "set-aref", FqfnSetAref, 3)                   \
  X(4, "equals", FqfnEquals, 2)                      \
  X(5, "not", FqfnNot, 1)                            \
  X(6, "not-equals", FqfnNotEquals, 2)               \
  X(7, "multiply", FqfnMultiply, 2)                  \
  X(8, "divide", FqfnDivide, 2)                      \
  X(9, "div", FqfnDiv, 2)                            \
  X(10, "less-than", FqfnLessThan, 2)                \
  X(11, "greater-than", FqfnGreaterThan, 2)          \
  X(12, "greater-or-equal", FqfnGreaterOrEqual, 2)   \
  X(13, "less-or-equal", FqfnLessOrEqual, 2)         \
  X(14, "bit-and", FqfnBitAnd, 2)                    \
  X(15, "bit-or", FqfnBitOr, 2)                      \
  X(16, "bit-not", FqfnBitNot, 1)                    \
  X(17, "new-iterator", FqfnNewIterator, 2)          \
  X(18, "length", FqfnLength, 1)                     \
  X(19, "clone", FqfnClone, 1)                       \
  X(20, "set-class", FqfnSetClass, 2)                \
  X(21, "add-array-slot", FqfnAddArraySlot, 2)       \
  X(22, "stringer", FqfnStringer, 1)                 \
  X(23, "has-path", FqfnHasPath, 2)                  \
  X(24, "class-of", FqfnClassOf, 1)

constexpr unsigned kFqfnCount = 25;

enum FqfnIndex : unsigned {
#define KTR_FQFN_ENUM(index, name, member, operands) k##member = index,
  KTR_FQFN_TABLE(KTR_FQFN_ENUM)
#undef KTR_FQFN_ENUM
};

struct FqfnRow {
  const char* name;
  Ref (*member)();
  int operands;
};
extern const FqfnRow FqfnTable[kFqfnCount];

#define KTR_FQFN_DECLARE(index, name, member, operands) Ref member();
KTR_FQFN_TABLE(KTR_FQFN_DECLARE)
#undef KTR_FQFN_DECLARE

// Runs member `index`; pushes its result unless it is kNoResult.
void CallFqfn(unsigned index);

// Operand checks on the two topmost entries (right operand on top); nothing is
// popped. EnsureNumberOperands replaces a lone integer by a real in its stack
// entry and says whether both are now reals.
bool EnsureNumberOperands();
void EnsureIntegerOperands();

// Element access in both forms: reading ( object index -- element ) and
// writing ( object index value -- value ). Pops its operands.
Ref Aref(bool writing);
