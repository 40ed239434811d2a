// Frames, frame maps and arrays.
#pragma once

#include <cstdint>

#include "objects/ref.h"
#include "objects/symbols.h"

extern bool slotFound;

// A map chain broken by a malformed package (see frames.cpp) ends the
// lookup: FindSlot reports the slot missing, and SetSlot, which could not add
// a findable slot to it, ends the run with "SetSlot: malformed frame map".
Ref FindSlot(Ref frame, Ref name);            // sets slotFound
// FindSlot by a name's text and hash, for names the system looks up itself:
// no symbol has to be made, so nothing allocates. Sets slotFound.
// With `known`, a map entry that is that package symbol matches at once.
Ref FindSlotByName(Ref frame, uint32_t hash, const char* text, KnownSymbol* known = nullptr);
// FindSlot of `name`; when it is missing, *link is the value of the slot
// named by the link name (as FindSlotByName finds it), else nil. One walk of
// the map chain for both.
Ref FindSlotOrLink(Ref frame, Ref name, uint32_t linkHash, const char* linkText, KnownSymbol* linkKnown,
                   Ref* link);
void SetSlot(Ref frame, Ref name, Ref value);  // allocates when it adds a slot
void SetArrayElement(Ref object, uint32_t index, Ref value);
Ref CloneObject(Ref r);                        // allocates
