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

void CallIgfn(Ref name, unsigned count) {
  static const RowHashes rows;
  const char* text = SymbolName(name);
  uint32_t hash = SymbolHash(text);  // of the text: the stored hash word is not trusted here
  const IgfnRow* row = nullptr;
  for (unsigned i = 0; i < kIgfnCount; i++) {
    const IgfnRow& candidate = IgfnTable[i];
    if (rows.hash[i] == hash && NamesEqual(candidate.name, text)) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) {
    if (CallKernel(text, hash, count)) return;
    FatalErrorWithName("CallIgfn: no built-in global function: ", text);
  }
  if (count != row->parameters) FatalErrorWithName("CallIgfn: wrong number of parameters for ", text);
  for (unsigned i = count; i-- > 0;) machine.IgfnArgs[i] = PopRef();
  Ref result = row->handler();
  if (result != kNoResult) PushRef(result);
  for (Ref& word : machine.IgfnArgs) word = NILREF;
}
