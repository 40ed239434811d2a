// The project's own built-ins: the native kernels under the library's
// functions, written once. Their names begin with "ktr:", which no
// NewtonScript identifier can hold, so none can be a period global; CallIgfn
// looks here only when none of the 31 built-in global functions matched, so
// a package that calls no kernel runs exactly as before, and on a machine
// without them a call fails like any unknown built-in.
// X("name", Handler, parameter count)
#pragma once

#include "objects/machine.h"

#define KTR_KERNEL_TABLE(X)                            \
  X("ktr:Stringer", KernelStringer, 1)                 \
  X("ktr:StrCompare", KernelStrCompare, 2)             \
  X("ktr:StrEqual", KernelStrEqual, 2)                 \
  X("ktr:StrLessThan", KernelStrLessThan, 2)           \
  X("ktr:StrGreaterThan", KernelStrGreaterThan, 2)     \
  X("ktr:SubStr", KernelSubStr, 3)                     \
  X("ktr:StrPos", KernelStrPos, 3)                     \
  X("ktr:StrReplace", KernelStrReplace, 4)             \
  X("ktr:Upcase", KernelUpcase, 1)                     \
  X("ktr:Downcase", KernelDowncase, 1)                 \
  X("ktr:TrimString", KernelTrimString, 1)             \
  X("ktr:ReadLine", KernelReadLine, 0)                 \
  X("ktr:ArrayInsert", KernelArrayInsert, 3)           \
  X("ktr:ArrayRemoveCount", KernelArrayRemoveCount, 3) \
  X("ktr:ArrayCopy", KernelArrayCopy, 5)               \
  X("ktr:Sort", KernelSort, 3)                         \
  X("ktr:Sqrt", KernelSqrt, 1)                         \
  X("ktr:Exp", KernelExp, 1)                           \
  X("ktr:Log", KernelLog, 1)                           \
  X("ktr:Sin", KernelSin, 1)                           \
  X("ktr:Cos", KernelCos, 1)                           \
  X("ktr:Pow", KernelPow, 2)                           \
  X("ktr:Ticks", KernelTicks, 0)                       \
  X("ktr:Time", KernelTime, 0)

struct KernelRow {
  const char* name;
  Ref (*handler)();
  unsigned parameters;
};

#define KTR_KERNEL_COUNT(name, handler, parameters) +1
constexpr unsigned kKernelCount = 0 KTR_KERNEL_TABLE(KTR_KERNEL_COUNT);
#undef KTR_KERNEL_COUNT
extern const KernelRow KernelTable[kKernelCount];

#define KTR_KERNEL_DECLARE(name, handler, parameters) Ref handler();
KTR_KERNEL_TABLE(KTR_KERNEL_DECLARE)
#undef KTR_KERNEL_DECLARE

// The row of the kernel of that name (hash: SymbolHash of it), or -1.
int KernelRowOf(const char* name, uint32_t hash);
// Runs that row's kernel with `count` arguments on the ref stack, and
// pushes its result.
void CallKernelRow(int row, unsigned count);

// Argument i of the running kernel. The arguments stay on the ref stack while
// it runs, so they are roots and follow every move: read them again after
// anything that allocates.
Ref KernelArg(unsigned i);

// A bad call, refused in the library's one error form: what a library
// function's own Perform of the text to an empty frame reports, so the
// library function that called the kernel is the top of the dump.
[[noreturn]] void KernelRefusal(const char* text);
