// Calls and message sends: the single way into a function.
#pragma once

#include "objects/ref.h"

enum CallKind : unsigned {
  kSend = 0,
  kSendIfDefined = 1,
  kResend = 2,
  kResendIfDefined = 3,
  kCall = 4,
  kInvoke = 5,
};

// Consumes the callee's designation and `count` arguments from the ref stack.
void PushFunction(CallKind kind, unsigned count);

Ref FindSlotInChain(Ref start, Ref name, Ref link);  // sets lastImplementor, slotFound
Ref FindSlotInProtos(Ref start, Ref name);
Ref FindSlotInherited(Ref receiver, Ref name);
