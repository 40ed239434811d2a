// The object printer.
#pragma once

#include <cstdio>

#include "objects/ref.h"

extern int32_t printLevel;

void PrintObject(Ref value, FILE* stream, bool quote);
// The one text form of a real; valid until the next call.
const char* RealToString(Ref real);
