// Path expressions: get-path and set-path, and has-path through them.
#pragma once

#include <cstdint>

#include "objects/ref.h"

void InsGetPath(uint8_t flag);  // ( object path -- value )
void InsSetPath(uint8_t flag);  // ( object path value -- [value] )
// One step of a path: a symbol reads a slot through the protos, an integer
// an element.
Ref DoPathIteration(Ref object, Ref element, uint8_t flag);
void SetSlotOrArrayElement(Ref object, Ref key, Ref value);
