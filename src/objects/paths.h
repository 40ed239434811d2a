// Path expressions: get-path and set-path, and has-path through them.
#pragma once

#include <cstdint>

#include "objects/ref.h"

// ( object path -- value ); whether the path's last slot lookup found its
// slot (false when it made none), which has-path answers.
bool InsGetPath(uint8_t flag);
void InsSetPath(uint8_t flag);  // ( object path value -- [value] )
// One step of a path; a symbol step tells in *found whether it found its slot.
Ref DoPathIteration(Ref object, Ref element, uint8_t flag, bool* found);
void SetSlotOrArrayElement(Ref object, Ref key, Ref value);
