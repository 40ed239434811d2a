// Calls of native functions described by Win32Function frames, made with
// libffi in the platform's C convention.
#include <dlfcn.h>
#include <ffi.h>

#include <cstdio>

#include "native/native.h"
#include "objects/fatal.h"
#include "objects/lookup_memo.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

namespace {

// The macro drops the code and keeps the name, so an index equals a type code only while the list
// stays in code order; ResolveNativeType casts the index straight to NativeType.
constexpr const char* kTypeNames[] = {
#define KTR_NATIVE_TYPE_NAME(code, name) name,
    KTR_NATIVE_TYPES(KTR_NATIVE_TYPE_NAME)
#undef KTR_NATIVE_TYPE_NAME
};

// Positions of a Win32Function frame, read whatever the slots are called.
constexpr uint32_t kNamePosition = 1;
constexpr uint32_t kInPosition = 2;
// The highest position read, so the one slot count check against it in Win32CallWin32Function
// covers the name and "in" slots too.
constexpr uint32_t kResultPosition = 3;

// What follows "unsupported type " when the type has no name to show.
[[noreturn]] void UnsupportedType(Ref type) {
  constexpr const char* kPrefix = "ResolveNativeType: unsupported type ";
  if (IsSymbol(type)) FatalErrorWithName(kPrefix, SymbolName(type));
  char text[300];
  if (type == NILREF) {
    std::snprintf(text, sizeof text, "nil");
  } else if (IsInteger(type)) {
    std::snprintf(text, sizeof text, "%d", RefToInteger(type));
  } else if (IsString(type)) {
    char name[264];
    uint32_t n = StringLength(type);
    CopyStringText(type, name, n < 260 ? n : 260);
    std::snprintf(text, sizeof text, "\"%s\"", name);
  } else {
    std::snprintf(text, sizeof text, "#0x%X", type);  // the raw word, as ktr-asm writes it
  }
  FatalErrorWithName(kPrefix, text);
}

// Expects a value that CheckNativeParameterType has accepted for `type`. A binary passes the
// address of its payload inside the arena, not a copy, so native writes land in the object itself;
// nil becomes a null pointer.
uintptr_t NativeArgumentWord(Ref value, NativeType type) {
  switch (type) {
    case kNativeBinary:
      // Native code may rewrite a symbol's name through the pointer.
      if (IsSymbol(value) && !IsReadOnly(value)) {
        SymbolIndexInvalidate();
        RaiseCacheEvent(kSymbolRenamed);
      }
      return value == NILREF ? 0 : reinterpret_cast<uintptr_t>(Payload(ObjectAddress(value)));
    case kNativeChar:
      return CharacterCode(value) & 0xFFu;
    case kNativeHandle:
      return HandleValue(value);
    case kNativeUint32:
      // Keeps the 30 bits an integer holds without extending the sign: -1 is passed as 0x3FFFFFFF,
      // not 0xFFFFFFFF.
      return static_cast<uint32_t>(RefToInteger(value)) & 0x3FFFFFFFu;
    // The narrow types are not cut to their width: 300 declared as uint8 is passed as 300.
    default:  // the whole value, sign-extended to 32 bits
      return static_cast<uint32_t>(RefToInteger(value));
  }
}

// Must agree with the union member CallNative fills. The narrow integers and char travel as full
// 32-bit words.
ffi_type* FfiArgumentType(NativeType type) {
  switch (type) {
    case kNativeBinary:
    case kNativeHandle:
      return &ffi_type_pointer;
    case kNativeUint8:
    case kNativeUint16:
    case kNativeUint32:
      return &ffi_type_uint32;
    default:
      return &ffi_type_sint32;
  }
}

// Makes the call. The result is read as the whole 64-bit return register;
// NativeTypeToRef decides how much of it counts.
uint64_t CallNative(void* address, const NativeWord* buffer, unsigned n) {
  ffi_type* types[kMaxNativeArguments];
  void* values[kMaxNativeArguments];
  // libffi reads each argument through a pointer, with the size its ffi_type gives, so the values
  // need storage of exactly that type that lives until ffi_call returns.
  union Value {
    void* pointer;
    int32_t sint;
    uint32_t uint;
  } storage[kMaxNativeArguments];
  // buffer[0] holds the last argument; libffi wants the first one first.
  for (unsigned j = 0; j < n; j++) {
    // With n = 3, j = 0 takes buffer[2], the first argument, and j = 2 takes buffer[0], the last.
    const NativeWord& w = buffer[n - 1 - j];
    types[j] = FfiArgumentType(w.type);
    if (types[j] == &ffi_type_pointer)
      storage[j].pointer = reinterpret_cast<void*>(w.word);
    else if (types[j] == &ffi_type_uint32)
      storage[j].uint = static_cast<uint32_t>(w.word);
    else
      storage[j].sint = static_cast<int32_t>(static_cast<uint32_t>(w.word));
    values[j] = &storage[j];
  }
  ffi_cif cif;
  // Each function is declared as returning uint64, whatever its result slot says; for a void
  // function the value read means nothing, and NativeTypeToRef ignores it.
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, n, &ffi_type_uint64, types) != FFI_OK)
    FatalError("Win32CallWin32Function: can't prepare the native call");
  uint64_t result = 0;  // at least sizeof(ffi_arg), as libffi requires
  nativeCallActive = 1;
  ffi_call(&cif, reinterpret_cast<void (*)()>(address), &result, values);
  nativeCallActive = 0;
  return result;
}

}  // namespace

NativeType ResolveNativeType(Ref type) {
  for (unsigned code = 0; code <= kNativeVoid; code++)
    if (SymbolIsNamed(type, kTypeNames[code])) return static_cast<NativeType>(code);
  UnsupportedType(type);
}

// Tests the kind of value only, not its range: 300 is accepted for int8. Void is fatal here
// because it describes a result, never an argument.
bool CheckNativeParameterType(Ref value, NativeType type) {
  switch (type) {
    case kNativeBinary:
      return value == NILREF || IsBinary(value);
    case kNativeChar:
      return IsCharacter(value);
    case kNativeHandle:
      return value == NILREF || IsHandle(value);
    case kNativeVoid:
      FatalError("CheckNativeParameterType: incorrect input type");
    default:
      return IsInteger(value);
  }
}

// `count` includes the handle, which lies below the native arguments and has no entry in `in`.
// With count = 3 the loop pops the last argument and pairs it with in[1], then the first with
// in[0], and the handle goes last. Writing the test as i + 1 < count keeps a count of 0 from
// wrapping round.
unsigned ConvertNativeParameters(Ref in, NativeWord buffer[kMaxNativeArguments], unsigned count) {
  unsigned i = 0;
  for (; i + 1 < count; i++) {
    // Tested before the store, so 16 arguments fill the buffer and a 17th is fatal.
    if (i == kMaxNativeArguments) FatalError("ConvertNativeParameters: too many parameters");
    Ref value = PopRef();
    NativeType type = ResolveNativeType(GetElement(in, count - 2 - i));
    if (!CheckNativeParameterType(value, type)) FatalError("ConvertNativeParameters: wrong parameter type");
    buffer[i] = NativeWord{NativeArgumentWord(value, type), type};
  }
  if (count > 0) PopRef();  // the handle argument
  return i;
}

// The narrow types are cut to their width first, as the bits above it may be leftovers: a low byte
// of 0xFF gives -1 as int8 and 255 as uint8.
Ref NativeTypeToRef(uint64_t result, NativeType type) {
  uint32_t w = static_cast<uint32_t>(result);
  switch (type) {
    case kNativeBinary:
      FatalError("NativeTypeToRef: invalid output type");
    case kNativeChar:
      return MakeCharacter(w & 0xFFu);
    case kNativeHandle:
      return MakeHandle(static_cast<uintptr_t>(result));
    case kNativeInt8:
      return IntegerToRef(static_cast<int8_t>(w));
    case kNativeInt16:
      return IntegerToRef(static_cast<int16_t>(w));
    case kNativeUint8:
      return IntegerToRef(static_cast<int32_t>(w & 0xFFu));
    case kNativeUint16:
      return IntegerToRef(static_cast<int32_t>(w & 0xFFFFu));
    case kNativeVoid:
      return IntegerToRef(0);
    default:  // int32, uint32: the low 30 bits as a signed integer
      // The shift drops the top two bits, so 0x3FFFFFFF comes back as -1 and 0x40000000 as 0.
      return w << 2;
  }
}

Ref Win32CallWin32Function(Ref f, unsigned count) {
  Offset fo = ObjectAddress(f);
  if (!IsFrame(f) || SlotCount(fo) <= kResultPosition)
    FatalError("Win32CallWin32Function: a Win32Function frame needs a name, \"in\" and a result type");
  Ref name = Slot(fo, kNamePosition);
  if (!IsSymbol(name)) FatalError("Win32CallWin32Function: function's name must be a symbol");
  Ref in = Slot(fo, kInPosition);
  if (!IsArray(in)) FatalError("Win32CallWin32Function: function's \"in\" slot must be an array");
  // Also proves count is at least 1, so count - 1 below can't wrap round.
  if (count != SlotCount(ObjectAddress(in)) + 1) FatalError("Win32CallWin32Function: wrong number of parameters");
  // The handle was pushed first, so it is the deepest argument; it is read in place and popped
  // later by ConvertNativeParameters.
  Ref handle = RefAt(static_cast<int>(count - 1));
  if (!IsHandle(handle)) FatalError("Win32CallWin32Function: expected a handle");
  void* library = HandleLibrary(handle);
  // A handle whose library is no longer loaded gives null here and ends in the same error as an
  // unknown name.
  void* address = library != nullptr ? dlsym(library, SymbolName(name)) : nullptr;
  if (address == nullptr) FatalErrorWithName("Win32CallWin32Function: can't find function ", SymbolName(name));

  NativeWord buffer[kMaxNativeArguments];
  unsigned n = ConvertNativeParameters(in, buffer, count);
  // Nothing allocates from here to the call: the binary addresses stay valid.
  uint64_t result = CallNative(address, buffer, n);
  // The result type is resolved only now, so an unsupported one stops the program after the native
  // function has run.
  return NativeTypeToRef(result, ResolveNativeType(Slot(ObjectAddress(f), kResultPosition)));
}
