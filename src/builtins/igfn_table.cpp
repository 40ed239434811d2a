#include "builtins/igfn_table.h"

#include "builtins/kernel_table.h"
#include "objects/fatal.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

const IgfnRow IgfnTable[kIgfnCount] = {
#define KTR_IGFN_ROW(row, name, handler, parameters) {name, handler, parameters},
    KTR_IGFN_TABLE(KTR_IGFN_ROW)
#undef KTR_IGFN_ROW
};

namespace {

// The rows' name hashes: a row whose hash differs cannot match, so the name
// compare runs only for the row that can.
struct RowHashes {
  uint32_t hash[kIgfnCount];
  RowHashes() {
    for (unsigned i = 0; i < kIgfnCount; i++) hash[i] = SymbolHash(IgfnTable[i].name);
  }
};

}  // namespace

int IgfnRowOf(Ref name) {
  static const RowHashes rows;
  const char* text = SymbolName(name);
  uint32_t hash = SymbolHash(text);  // of the text: the stored hash word is not trusted here
  for (unsigned i = 0; i < kIgfnCount; i++)
    if (rows.hash[i] == hash && NamesEqual(IgfnTable[i].name, text)) return static_cast<int>(i);
  // The library's kernels come after every built-in.
  int kernel = KernelRowOf(text, hash);
  return kernel < 0 ? -1 : static_cast<int>(kIgfnCount) + kernel;
}

void CallIgfnRow(int row, Ref name, unsigned count) {
  if (row < 0) FatalErrorWithName("CallIgfn: no built-in global function: ", SymbolName(name));
  if (row >= static_cast<int>(kIgfnCount)) return CallKernelRow(row - static_cast<int>(kIgfnCount), count);
  const IgfnRow& r = IgfnTable[row];
  if (count != r.parameters) FatalErrorWithName("CallIgfn: wrong number of parameters for ", SymbolName(name));
  for (unsigned i = count; i-- > 0;) machine.IgfnArgs[i] = PopRef();
  Ref result = r.handler();
  if (result != kNoResult) PushRef(result);
  for (Ref& word : machine.IgfnArgs) word = NILREF;
}

void CallIgfn(Ref name, unsigned count) { CallIgfnRow(IgfnRowOf(name), name, count); }
