// Handle objects and the library built-ins. A Handle object's 4-byte payload
// is an index into machine.nativeHandles, because native handles are wider than the
// payload here.
#include <dlfcn.h>

#include <cstring>

#include "builtins/igfn_table.h"
#include "native/native.h"
#include "objects/fatal.h"
#include "objects/heap.h"
#include "objects/stacks.h"
#include "objects/symbols.h"


namespace {

constexpr uint32_t kFileNameLimit = 260;

// Entry i - 1 of machine.nativeHandles belongs to payload index i; indexes
// are never 0 or 0xFFFFFFFF.
NativeHandle* const handleTable = machine.nativeHandles;
uint32_t& handleCount = machine.nativeHandleCount;

// The index of a value, reusing the entry of an equal value, so that a script
// that gets the same handle again and again does not fill the table.
uint32_t HandleIndex(uintptr_t value) {
  for (uint32_t i = 0; i < handleCount; i++)
    if (handleTable[i].value == value) return i + 1;
  if (handleCount == kHandleTableSize) FatalError("MakeHandle: too many native handles");
  handleTable[handleCount] = NativeHandle{value, 0};
  return ++handleCount;
}

uint32_t PayloadIndex(Ref v) {
  uint32_t index;
  std::memcpy(&index, Payload(ObjectAddress(v)), sizeof index);
  return index;
}

NativeHandle* EntryOf(Ref v) {
  uint32_t index = PayloadIndex(v);
  return index >= 1 && index <= handleCount ? &handleTable[index - 1] : nullptr;
}

}  // namespace

bool IsHandle(Ref v) {
  return IsBinary(v) && PayloadSize(ObjectAddress(v)) == 4 &&
         SymbolIsNamed(ClassWord(ObjectAddress(v)), "Handle");
}

Ref MakeHandle(uintptr_t value) {
  if (value == 0 || value == 0xFFFFFFFFu || value == ~uintptr_t{0}) return NILREF;
  uint32_t index = HandleIndex(value);
  ParkRef(MakeSymbol("Handle"));
  Offset o = AllocateObject(4, kBinaryKind);
  ClassWord(o) = PopRef();
  std::memcpy(Payload(o), &index, sizeof index);
  return PointerRef(o);
}

// A Handle whose index this run never handed out (one written into a package,
// say) stands for no native value at all: it passes 0, like nil.
uintptr_t HandleValue(Ref v) {
  if (v == NILREF) return 0;
  NativeHandle* e = EntryOf(v);
  return e != nullptr ? e->value : 0;
}

// The library behind a Handle, or null when it is not a loaded library:
// dlsym and dlclose must never see anything else.
void* HandleLibrary(Ref v) {
  NativeHandle* e = EntryOf(v);
  return e != nullptr && e->libraryLoads > 0 ? reinterpret_cast<void*>(e->value) : nullptr;
}

Ref Igfn_Win32LoadLibrary() {
  char text[kFileNameLimit + 1];
  StringArgumentText(machine.IgfnArgs[0], kFileNameLimit, text, "Igfn_Win32LoadLibrary: expected a string",
                     "Igfn_Win32LoadLibrary: filename too long");
  // dlopen takes "" for the program itself; no library has that name.
  if (text[0] == 0) return NILREF;
  nativeCallActive = 1;  // library constructors are native code
  void* library = dlopen(text, RTLD_NOW | RTLD_LOCAL);
  nativeCallActive = 0;
  if (library == nullptr) return NILREF;
  Ref handle = MakeHandle(reinterpret_cast<uintptr_t>(library));
  if (handle != NILREF) EntryOf(handle)->libraryLoads++;
  return handle;
}

Ref Igfn_Win32FreeLibrary() {
  Ref h = machine.IgfnArgs[0];
  if (!IsHandle(h)) FatalError("Igfn_Win32FreeLibrary: expected a handle");
  // Freeing what is not a loaded library fails quietly, as the result is
  // ignored anyway.
  if (void* library = HandleLibrary(h)) {
    EntryOf(h)->libraryLoads--;
    nativeCallActive = 1;
    dlclose(library);
    nativeCallActive = 0;
  }
  return NILREF;
}
