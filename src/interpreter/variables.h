// Variables by name and path expressions.
#pragma once

#include <cstdint>

#include "objects/frames.h"
#include "objects/machine.h"

void InsFindVar(uint16_t literalIndex);        // ( -- value )
void InsFindAndSetVar(uint16_t literalIndex);  // ( value -- )
// ( object path -- value ); whether the path's last slot lookup found its
// slot (false when it made none), which has-path answers.
bool InsGetPath(uint8_t flag);
void InsSetPath(uint8_t flag);  // ( object path value -- [value] )
// One step of a path; a symbol step tells in *found whether it found its slot.
Ref DoPathIteration(Ref object, Ref element, uint8_t flag, bool* found);
void SetSlotOrArrayElement(Ref object, Ref key, Ref value);

// The lookups behind find-var and find-and-set-var, for the activation `e`:
// where find-var finds the name (lexical scope, receiver, globals), and the
// frame an assignment stores into.
SlotLookup FindVariable(const FunctionStackEntry& e, Ref name);
Ref AssignmentFrame(const FunctionStackEntry& e, Ref name);
// Whether an argument frame's links are where the compiler puts them:
// `_nextArgFrame` at position 0, `_parent` at 1 (or absent), no `_proto`.
bool ArgumentLinksInPlace(Ref argFrame);
