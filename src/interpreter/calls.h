// Calls and message sends: the single way into a function.
#pragma once

#include <cstdint>

#include "objects/chain_guard.h"
#include "objects/frames.h"
#include "objects/inheritance.h"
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


