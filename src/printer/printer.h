// The object printer.
#pragma once

#include <cstdio>

#include "objects/machine.h"
#include "objects/ref.h"

inline int32_t& printLevel = machine.options.printLevel;

void PrintObject(Ref value, FILE* stream, bool quote);
// The one text form of a real: a constant, or the text in `text`.
struct RealText {
  char text[32];
};
const char* RealToString(Ref real, RealText& text);
