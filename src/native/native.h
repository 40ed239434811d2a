// Native libraries (dlopen) and native function calls (libffi).
#pragma once

#include <cstdint>

#include "objects/machine.h"
#include "objects/ref.h"

bool IsHandle(Ref v);
Ref MakeHandle(uintptr_t value);  // allocates; nil for 0 and all bits set
uintptr_t HandleValue(Ref v);
// The library a Handle stands for, or null when it is not a loaded library.
void* HandleLibrary(Ref v);

// Called by PushFunction for a Win32Function frame; pops the arguments.
Ref Win32CallWin32Function(Ref function, unsigned count);

// True while native code runs (the interrupt then takes the immediate path).
inline volatile int& nativeCallActive = machine.nativeCallActive;

// The native types, in the order their names are matched; the position is
// the type code.
#define KTR_NATIVE_TYPES(X) \
  X(0, "binary")            \
  X(1, "char")              \
  X(2, "handle")            \
  X(3, "int8")              \
  X(4, "int16")             \
  X(5, "int32")             \
  X(6, "uint8")             \
  X(7, "uint16")            \
  X(8, "uint32")            \
  X(9, "void")

enum NativeType : unsigned {
  kNativeBinary = 0,
  kNativeChar,
  kNativeHandle,
  kNativeInt8,
  kNativeInt16,
  kNativeInt32,
  kNativeUint8,
  kNativeUint16,
  kNativeUint32,
  kNativeVoid,
};

constexpr unsigned kMaxNativeArguments = 16;

// One converted argument. Pointers (binary, handle) are host-sized; the
// other types are 32-bit words in `word`'s low half.
struct NativeWord {
  uintptr_t word;
  NativeType type;
};

NativeType ResolveNativeType(Ref type);
bool CheckNativeParameterType(Ref value, NativeType type);
// Pops the native arguments, last first, then the handle argument. Element 0
// of `buffer` receives the last native argument. Returns the number written.
unsigned ConvertNativeParameters(Ref in, NativeWord buffer[kMaxNativeArguments], unsigned count);
// `result` is the function's whole return register: a handle takes all of
// it, every other type its low 32 bits.
Ref NativeTypeToRef(uint64_t result, NativeType type);

// The handle table is machine.nativeHandles: payload indexes 1..kHandleTableSize.
