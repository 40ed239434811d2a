// Frames, frame maps and arrays.
#pragma once

#include <cstdint>

#include "objects/ref.h"

extern bool slotFound;

Ref FindSlot(Ref frame, Ref name);            // sets slotFound
void SetSlot(Ref frame, Ref name, Ref value);  // allocates when it adds a slot
void SetArrayElement(Ref object, uint32_t index, Ref value);
Ref CloneObject(Ref r);                        // allocates
