// The built-in global functions, reached by name: the table of their
// handlers, in the order of formats/igfn_names.h.
#pragma once

#include "formats/igfn_names.h"
#include "objects/machine.h"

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
