// Variables by name and path expressions.
#pragma once

#include <cstdint>

#include "objects/ref.h"

void InsFindVar(uint16_t literalIndex);        // ( -- value )
void InsFindAndSetVar(uint16_t literalIndex);  // ( value -- )
void InsGetPath(uint8_t flag);                 // ( object path -- value )
void InsSetPath(uint8_t flag);                 // ( object path value -- [value] )
Ref DoPathIteration(Ref object, Ref element, uint8_t flag);
void SetSlotOrArrayElement(Ref object, Ref key, Ref value);
