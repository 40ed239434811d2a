// Variables by name: lexical scope, receiver and its inheritance, globals.
#pragma once

#include <cstdint>

#include "objects/frames.h"
#include "objects/machine.h"

void InsFindVar(uint16_t literalIndex);        // ( -- value )
void InsFindAndSetVar(uint16_t literalIndex);  // ( value -- )

// The lookups behind find-var and find-and-set-var, for the activation `e`:
// where find-var finds the name (lexical scope, receiver, globals), and the
// frame an assignment stores into.
SlotLookup FindVariable(const FunctionStackEntry& e, Ref name);
Ref AssignmentFrame(const FunctionStackEntry& e, Ref name);
// Whether an argument frame's links are where the compiler puts them:
// `_nextArgFrame` at position 0, `_parent` at 1 (or absent), no `_proto`.
bool ArgumentLinksInPlace(Ref argFrame);
