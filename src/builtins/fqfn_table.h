// The primitive functions reached by freq-func: the table of their members,
// in the order of formats/fqfn_names.h.
#pragma once

#include "formats/fqfn_names.h"
#include "objects/ref.h"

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
