/*
 * Builds the table of native kernels from the macro list, finds rows by name and runs them.
 * KernelRowOf gives the index that CallKernelRow takes. CallKernelRow sets the argument base on
 * the ref stack, KernelArg reads through that base while the handler runs, and the result then
 * replaces the arguments.
 */
#include "builtins/kernel_table.h"

#include "objects/fatal.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

const KernelRow KernelTable[kKernelCount] = {
#define KTR_KERNEL_ROW(name, handler, parameters) {name, handler, parameters},
    KTR_KERNEL_TABLE(KTR_KERNEL_ROW)
#undef KTR_KERNEL_ROW
};

namespace {

struct RowHashes {
  uint32_t hash[kKernelCount];
  RowHashes() {
    for (unsigned i = 0; i < kKernelCount; i++) hash[i] = SymbolHash(KernelTable[i].name);
  }
};

}  // namespace

int KernelRowOf(const char* name, uint32_t hash) {
  // Built once, on the first lookup, so later lookups compare names only where the hashes agree.
  static const RowHashes rows;
  for (unsigned i = 0; i < kKernelCount; i++)
    if (rows.hash[i] == hash && NamesEqual(KernelTable[i].name, name)) return static_cast<int>(i);
  return -1;
}

void CallKernelRow(int index, unsigned count) {
  const KernelRow& row = KernelTable[index];
  if (count != row.parameters) FatalErrorWithName("CallIgfn: wrong number of parameters for ", row.name);
  RequireRefs(static_cast<int>(count));
  // With the top at 9 and 3 arguments the base is 7, the slot of argument 0.
  machine.kernelArgumentBase = machine.refStackTop + 1 - static_cast<int>(count);
  Ref result = row.handler();
  // Drops the arguments and whatever the handler left above them.
  machine.refStackTop = machine.kernelArgumentBase - 1;
  PushRef(result);
}

Ref KernelArg(unsigned i) { return machine.refStack[machine.kernelArgumentBase + static_cast<int>(i)]; }

void KernelRefusal(const char* text) { FatalErrorWithName("PushFunction: no method ", text); }
