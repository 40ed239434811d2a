// Frames, frame maps and arrays.
#pragma once

#include <cstdint>

#include "objects/ref.h"

extern bool slotFound;

// A map chain broken by a malformed package (see frames.cpp) ends the
// lookup: FindSlot reports the slot missing, and SetSlot, which could not add
// a findable slot to it, ends the run with "SetSlot: malformed frame map".
Ref FindSlot(Ref frame, Ref name);            // sets slotFound
void SetSlot(Ref frame, Ref name, Ref value);  // allocates when it adds a slot
void SetArrayElement(Ref object, uint32_t index, Ref value);
Ref CloneObject(Ref r);                        // allocates
