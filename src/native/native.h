// Native libraries (dlopen) and native function calls (libffi).
#pragma once

#include <cstdint>

#include "objects/ref.h"

bool IsHandle(Ref v);
Ref MakeHandle(uintptr_t value);  // allocates; nil for 0 and all bits set
uintptr_t HandleValue(Ref v);

// Called by PushFunction for a Win32Function frame; pops the arguments.
Ref Win32CallWin32Function(Ref function, unsigned count);

// True while native code runs (the interrupt then takes the immediate path).
extern volatile int nativeCallActive;
void ResetNative();
