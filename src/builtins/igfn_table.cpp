#include "builtins/igfn_table.h"

#include "objects/fatal.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

const IgfnRow IgfnTable[kIgfnCount] = {
#define KTR_IGFN_ROW(row, name, handler, parameters) {name, handler, parameters},
    KTR_IGFN_TABLE(KTR_IGFN_ROW)
#undef KTR_IGFN_ROW
};

void CallIgfn(Ref name, unsigned count) {
  const char* text = SymbolName(name);
  const IgfnRow* row = nullptr;
  for (const IgfnRow& candidate : IgfnTable) {
    if (NamesEqual(candidate.name, text)) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) FatalErrorWithName("CallIgfn: no built-in global function: ", text);
  if (count != row->parameters) FatalErrorWithName("CallIgfn: wrong number of parameters for ", text);
  for (unsigned i = count; i-- > 0;) machine.IgfnArgs[i] = PopRef();
  Ref result = row->handler();
  if (result != kNoResult) PushRef(result);
  for (Ref& word : machine.IgfnArgs) word = NILREF;
}
