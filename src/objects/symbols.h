// Symbols: binary objects of the symbol class, compared by name without
// regard to ASCII case, never by identity.
#pragma once

#include <cstdint>

#include "objects/ref.h"

uint32_t SymbolHash(const char* text);
bool NamesEqual(const char* a, const char* b);
bool SymbolEqual(Ref s1, Ref s2);
bool SymbolIsNamed(Ref r, const char* text);
// The oldest heap symbol of that name, or a new one. Allocates. The text must
// lie outside the heap.
Ref MakeSymbol(const char* text);
