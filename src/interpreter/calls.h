// Calls and message sends: the single way into a function.
#pragma once

#include <cstdint>

#include "objects/frames.h"
#include "objects/inheritance.h"
#include "objects/machine.h"
#include "objects/ref.h"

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

// PushFunction in its parts, for call sites that found the callee in their
// cache: take the entry (fatal when the stack is full); with its name,
// receiver and implementor set, enter f (a compiled function gets the entry,
// a native one runs at once); or, for a send that found no method, give the
// entry back (fatal for send and resend, nil pushed for the if-defined kinds).
FunctionStackEntry& TakeEntry();
void EnterCallee(Ref f, CallKind kind, unsigned count);
void MethodMissing(CallKind kind, unsigned count);
