/*
 * Expands the shared macro list into a table whose rows drop their index, so list order alone
 * decides which member an index calls.
 */
#include "builtins/fqfn_table.h"

#include "objects/fatal.h"
#include "objects/stacks.h"

const FqfnRow FqfnTable[kFqfnCount] = {
#define KTR_FQFN_ROW(index, name, member, operands) {name, member, operands},
    KTR_FQFN_TABLE(KTR_FQFN_ROW)
#undef KTR_FQFN_ROW
};

void CallFqfn(unsigned index) {
  if (index >= kFqfnCount) FatalError("CallFqfn: invalid primitive function index");
  Ref result = FqfnTable[index].member();
  if (result != kNoResult) PushRef(result);
}
