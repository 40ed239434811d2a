// Calls and message sends: the single way into a function.
#pragma once

#include <cstdint>

#include "objects/chain_guard.h"
#include "objects/frames.h"
#include "objects/ref.h"
#include "objects/symbols.h"

enum CallKind : unsigned {
  kSend = 0,
  kSendIfDefined = 1,
  kResend = 2,
  kResendIfDefined = 3,
  kCall = 4,
  kInvoke = 5,
};

// What PushFunction checks of a CodeBlock before it enters it: the
// instructions, literals (an array or nil), argument-frame template with room
// for numArgs arguments.
bool IsWellFormedCodeBlock(Ref f);

// Consumes the callee's designation and `count` arguments from the ref stack.
void PushFunction(CallKind kind, unsigned count);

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

