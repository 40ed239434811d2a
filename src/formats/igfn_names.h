// The built-in global functions, reached by name: their rows, names and
// parameter counts, written once. The machine binds each to its handler
// (builtins/igfn_table.h); the compiler reads the names.
// X(row, "name", Handler, parameter count)
#pragma once

// Holds a table as a macro that takes another macro: a user defines X with four parameters,
// expands KTR_IGFN_TABLE(X), and gets one X(...) for each built-in, in row order. Handler is a
// bare token here, so an expansion that drops it, say to list the names alone, needs no handler
// declared. Rows are numbered by hand from 0 without gaps and stand in name order with letters
// taken as lower case, which is why "_GetChar" precedes "Apply" and "mod" stands between
// "IsReadOnly" and "Ord".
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

// One more than the last row, "Write" at 30. It is a separate literal that the table does not
// feed, so a row added or removed means changing both.
constexpr unsigned kIgfnCount = 31;
