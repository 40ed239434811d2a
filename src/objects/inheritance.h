// The inheritance lookups along `_proto`, `_parent` and other link slots,
// and lookups by the system's fixed slot names.
#pragma once

#include "objects/frames.h"
#include "objects/ref.h"

// The inheritance lookups; `implementor` of the result is the frame of the
// chain that holds the slot.
SlotLookup FindSlotInChain(Ref start, Ref name, Ref link);
SlotLookup FindSlotInProtos(Ref start, Ref name);
SlotLookup FindSlotInherited(Ref receiver, Ref name);

// The system's constant slot names (FixedName: objects/frames.h).
extern const FixedName kProtoName;
extern const FixedName kParentName;
extern const FixedName kClassName;
extern const FixedName kNextArgFrameName;

// LookUpSlot by a fixed name: the same map walk and name comparison, but no
// symbol has to be made, so nothing allocates. A non-frame finds nothing.
SlotLookup LookUpSlotNamed(Ref frame, const FixedName& name);
inline Ref FindSlotNamed(Ref frame, const FixedName& name) { return LookUpSlotNamed(frame, name).value; }

// FindSlotInChain with a fixed link name.
SlotLookup FindSlotInChainNamed(Ref start, Ref name, const FixedName& link);

// A lookup that ends without looking into a frame: nothing found.
SlotLookup NotFound();
