// The primitive functions reached by freq-func, by index: their names and
// operand counts, written once. The machine binds each to its member
// (builtins/fqfn_table.h); ktr-asm, the compiler and ktr-dump read the names.
// X(index, "name", Member, operand count)
#pragma once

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

// The names, by index.
inline constexpr const char* kFqfnNames[kFqfnCount] = {
#define KTR_FQFN_NAME(index, name, member, operands) name,
    KTR_FQFN_TABLE(KTR_FQFN_NAME)
#undef KTR_FQFN_NAME
};
