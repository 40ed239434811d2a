// Frames, frame maps and arrays.
#pragma once

#include <cstdint>

#include "objects/machine.h"
#include "objects/symbols.h"

// What a slot lookup gives: the slot's value (nil when it is missing),
// the frame that holds it, the slot's index in that frame, and whether the
// slot is there (a slot may hold nil). Lookups change no state of the
// machine; the caches (objects/lookup_memo.h) remember `implementor` and
// `index` and read the value afresh. (Four words: they travel in registers.)
struct SlotLookup {
  Ref value = NILREF;
  Ref implementor = NILREF;
  uint32_t index = 0;
  uint32_t found = false;
};

// Package memory, read-only until the arena releases it
// (objects/lookup_memo.h).
inline bool InPackage(Ref r) { return IsPointer(r) && !IsHeapPointer(r); }
// The key of a name in the lookup memos: a package symbol by its Ref (made
// odd); 0 for anything else (a heap symbol's name may change).
inline uint64_t MemoKey(Ref name) { return IsSymbol(name) && InPackage(name) ? uint64_t{name} << 1 | 1 : 0; }

// A map chain broken by a malformed package (see frames.cpp) ends the
// lookup: LookUpSlot reports the slot missing, and SetSlot, which could not
// add a findable slot to it, ends the run with "SetSlot: malformed frame map".
SlotLookup LookUpSlot(Ref frame, Ref name);
// The same by a name's text and hash, for names the system looks up itself:
// no symbol has to be made, so nothing allocates. With `known`, a map entry
// that is that package symbol matches at once.
SlotLookup LookUpSlotByName(Ref frame, uint32_t hash, const char* text, KnownSymbol* known = nullptr);

// A slot name the system looks up itself (`_proto`, `class`, ...), with its
// hash computed once. `memo` names it in the lookup memos: nonzero and
// unique for the system's constant names (interpreter/calls.cpp), 0 for a
// FixedName made on the fly, which the memos then pass by. `known`: where
// the package symbol last found by it is kept, in
// machine.caches.symbols.fixedNames; 0 for none.
struct FixedName {
  const char* text;
  uint32_t hash;
  uint32_t memo = 0;
  uint8_t known = 0;
};
SlotLookup LookUpSlotByName(Ref frame, const FixedName& name);
// LookUpSlot of `name`; when it is missing, *link is the value of the slot
// named by `linkName` (as LookUpSlotByName finds it), else nil. One walk of
// the map chain for both.
SlotLookup LookUpSlotOrLink(Ref frame, Ref name, const FixedName& linkName, Ref* link);
// The same with MemoKey(name) made by the caller, for a walk along a chain.
SlotLookup LookUpSlotOrLink(Ref frame, Ref name, uint64_t nameKey, const FixedName& linkName, Ref* link);
// The value alone.
inline Ref FindSlot(Ref frame, Ref name) { return LookUpSlot(frame, name).value; }
inline Ref FindSlotByName(Ref frame, uint32_t hash, const char* text) {
  return LookUpSlotByName(frame, hash, text).value;
}
void SetSlot(Ref frame, Ref name, Ref value);  // allocates when it adds a slot
void SetArrayElement(Ref object, uint32_t index, Ref value);
Ref CloneObject(Ref r);  // allocates
