// Variables by name; path expressions are objects/paths.h.
#pragma once

#include <cstdint>

#include "objects/ref.h"

void InsFindVar(uint16_t literalIndex);        // ( -- value )
void InsFindAndSetVar(uint16_t literalIndex);  // ( value -- )
