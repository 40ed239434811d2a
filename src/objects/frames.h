// Frames, frame maps and arrays.
#pragma once

#include <cstdint>

#include "objects/machine.h"
#include "objects/symbols.h"

// What a slot lookup gives: the slot's value (nil when it is missing),
// whether the slot is there (a slot may hold nil), and the frame that holds
// it. Every lookup also leaves `found` in machine.slotFound.
struct SlotLookup {
  Ref value = NILREF;
  bool found = false;
  Ref implementor = NILREF;
};

// A map chain broken by a malformed package (see frames.cpp) ends the
// lookup: LookUpSlot reports the slot missing, and SetSlot, which could not
// add a findable slot to it, ends the run with "SetSlot: malformed frame map".
SlotLookup LookUpSlot(Ref frame, Ref name);
// The same by a name's text and hash, for names the system looks up itself:
// no symbol has to be made, so nothing allocates. With `known`, a map entry
// that is that package symbol matches at once.
SlotLookup LookUpSlotByName(Ref frame, uint32_t hash, const char* text, KnownSymbol* known = nullptr);
// LookUpSlot of `name`; when it is missing, *link is the value of the slot
// named by the link name (as LookUpSlotByName finds it), else nil. One walk
// of the map chain for both.
SlotLookup LookUpSlotOrLink(Ref frame, Ref name, uint32_t linkHash, const char* linkText, KnownSymbol* linkKnown,
                            Ref* link);
// The value alone.
inline Ref FindSlot(Ref frame, Ref name) { return LookUpSlot(frame, name).value; }
inline Ref FindSlotByName(Ref frame, uint32_t hash, const char* text) {
  return LookUpSlotByName(frame, hash, text).value;
}
void SetSlot(Ref frame, Ref name, Ref value);  // allocates when it adds a slot
void SetArrayElement(Ref object, uint32_t index, Ref value);
Ref CloneObject(Ref r);                        // allocates
