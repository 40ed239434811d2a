// The built-in global functions, reached by name, written once.
// X(row, "name", Handler, parameter count)
#pragma once

#include "objects/machine.h"

#define KTR_IGFN_TABLE(X)                                     \
  X(0, "<<", IgfnShl, 2)                                      \
  X(1, ">>", IgfnShr, 2)                                      \
  X(2, "_GetChar", IgfnGetChar, 0)                            \
  X(3, "_PrintFrameMap", Igfn_PrintFrameMap, 1)               \
  X(4, "_RealNumberStr", Igfn_RealNumberStr, 1)               \
  X(5, "_SymbolName", Igfn_SymbolName, 1)                     \
  X(6, "_Win32FreeLibrary", Igfn_Win32FreeLibrary, 1)         \
  X(7, "_Win32LoadLibrary", Igfn_Win32LoadLibrary, 1)         \
  X(8, "Apply", IgfnApply, 2)                                 \
  X(9, "BNot", IgfnBNot, 1)                                   \
  X(10, "Chr", IgfnChr, 1)                                    \
  X(11, "ExtractByte", IgfnExtractByte, 2)                    \
  X(12, "Floor", IgfnFloor, 1)                                \
  X(13, "GetSlot", IgfnGetSlot, 2)                            \
  X(14, "GetVariable", IgfnGetVariable, 2)                    \
  X(15, "HasSlot", IgfnHasSlot, 2)                            \
  X(16, "HasVariable", IgfnHasVariable, 2)                    \
  X(17, "Intern", IgfnIntern, 1)                              \
  X(18, "IsReadOnly", IgfnIsReadOnly, 1)                      \
  X(19, "mod", IgfnMod, 2)                                    \
  X(20, "negate", IgfnNegate, 1)                              \
  X(21, "Ord", IgfnOrd, 1)                                    \
  X(22, "Perform", IgfnPerform, 3)                            \
  X(23, "PrimClassOf", IgfnPrimClassOf, 1)                    \
  X(24, "Print", IgfnPrint, 1)                                \
  X(25, "Real", IgfnReal, 1)                                  \
  X(26, "ReplaceObject", IgfnReplaceObject, 2)                \
  X(27, "SetLength", IgfnSetLength, 2)                        \
  X(28, "StrLen", IgfnStrLen, 1)                              \
  X(29, "StuffByte", IgfnStuffByte, 3)                        \
  X(30, "Write", IgfnWrite, 1)

constexpr unsigned kIgfnCount = 31;

struct IgfnRow {
  const char* name;
  Ref (*handler)();
  unsigned parameters;
};
extern const IgfnRow IgfnTable[kIgfnCount];

// The argument words of the running built-in are machine.IgfnArgs (roots).

#define KTR_IGFN_DECLARE(row, name, handler, parameters) Ref handler();
KTR_IGFN_TABLE(KTR_IGFN_DECLARE)
#undef KTR_IGFN_DECLARE

// Runs the built-in named by the symbol with `count` arguments on the ref stack.
void CallIgfn(Ref name, unsigned count);
// The same in two parts, for call sites that remember the row: the row of
// that name (-1: none), and the call of a row (-1: fatal, naming `name`).
int IgfnRowOf(Ref name);
void CallIgfnRow(int row, Ref name, unsigned count);

// A string of class String from 8-bit text, one big-endian unit per byte, no
// terminator. Allocates; the text must lie outside the heap.
Ref NewStringFromText(const char* text);
// The length of a symbol's name, bounded by its payload (a symbol from a
// package may lack its terminator).
uint32_t SymbolNameLength(Ref symbol);
// The 8-bit text of a string argument (the low byte of each unit, then a 0)
// into `buffer`, which holds limit + 1 bytes. Fails with `notString` for any
// other value and with `tooLong` for more than `limit` characters.
void StringArgumentText(Ref s, uint32_t limit, char* buffer, const char* notString, const char* tooLong);
