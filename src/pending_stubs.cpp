// Temporary weak stand-ins for routines whose real definitions are still
// being written; a real definition anywhere in the library overrides each.
// This file is deleted once every subsystem has landed.
#include <cstdio>

#include "builtins/fqfn_table.h"
#include "builtins/igfn_table.h"
#include "host/command_line.h"
#include "host/fatal.h"
#include "host/run_sequence.h"
#include "interpreter/calls.h"
#include "interpreter/construct.h"
#include "interpreter/loop.h"
#include "interpreter/variables.h"
#include "native/native.h"
#include "objects/frames.h"
#include "objects/gc.h"
#include "objects/heap.h"
#include "package/loader.h"
#include "printer/printer.h"

// Gives the linker weak definitions of globals and functions that the included headers declare, so
// that a program can be linked while parts of it are absent. A stub either stops in FatalError
// with its routine's name or gives an empty answer: an empty heap, no handles, no packages. The
// stubs do not build on one another; the state they hold is the initial values of the globals,
// which describe that same empty machine.
#define WEAK __attribute__((weak))
// The message is joined by literal concatenation, so `name` has to be a string literal. Stubs with
// a result have no return after it and rely on FatalError not coming back.
#define PENDING(name) FatalError(name ": not built yet")

// The three bounds are equal, which agrees with FreeBytes() answering 0.
WEAK Offset heapStart = 0;
WEAK Offset heapEnd = 0;
WEAK Offset heapTop = 0;
WEAK bool gcTorture = false;
WEAK bool CreateHeap(int32_t) { PENDING("CreateHeap"); }
WEAK int32_t FreeBytes() { return 0; }
// FirstObject and NextObject both answer kNoObject, so a walk that stops there visits nothing.
WEAK Offset FirstObject() { return kNoObject; }
WEAK Offset NextObject(Offset) { return kNoObject; }
WEAK Offset AllocateObject(uint32_t, uint8_t) { PENDING("AllocateObject"); }
WEAK void ResizeObject(Offset, uint32_t) { PENDING("ResizeObject"); }
WEAK void ReplaceReferences(Ref, Ref) { PENDING("ReplaceReferences"); }
WEAK void RelocateReferences(Ref, int32_t) { PENDING("RelocateReferences"); }
WEAK bool gcMessages = false;
WEAK void GCEntryPoint() { PENDING("GCEntryPoint"); }
WEAK bool slotFound = false;
WEAK Ref FindSlot(Ref, Ref) { PENDING("FindSlot"); }
WEAK void SetSlot(Ref, Ref, Ref) { PENDING("SetSlot"); }
WEAK void SetArrayElement(Ref, uint32_t, Ref) { PENDING("SetArrayElement"); }
WEAK Ref CloneObject(Ref) { PENDING("CloneObject"); }

WEAK void PushFunction(CallKind, unsigned) { PENDING("PushFunction"); }
WEAK Ref FindSlotInChain(Ref, Ref, Ref) { PENDING("FindSlotInChain"); }
WEAK Ref FindSlotInProtos(Ref, Ref) { PENDING("FindSlotInProtos"); }
WEAK Ref FindSlotInherited(Ref, Ref) { PENDING("FindSlotInherited"); }
WEAK void InstructionLoop() { PENDING("InstructionLoop"); }
WEAK void InsFindVar(uint16_t) { PENDING("InsFindVar"); }
WEAK void InsFindAndSetVar(uint16_t) { PENDING("InsFindAndSetVar"); }
WEAK void InsGetPath(uint8_t) { PENDING("InsGetPath"); }
WEAK void InsSetPath(uint8_t) { PENDING("InsSetPath"); }
WEAK Ref DoPathIteration(Ref, Ref, uint8_t) { PENDING("DoPathIteration"); }
WEAK void SetSlotOrArrayElement(Ref, Ref, Ref) { PENDING("SetSlotOrArrayElement"); }
WEAK void InsMakeArray(uint16_t) { PENDING("InsMakeArray"); }
WEAK void InsMakeFrame(uint16_t) { PENDING("InsMakeFrame"); }

WEAK Ref globalFrame = NILREF;
WEAK Ref globalFunctions = NILREF;
WEAK void RunSequence() {}
WEAK void CreateGlobalFrame() { PENDING("CreateGlobalFrame"); }
WEAK void StartInstallScript(int) { PENDING("StartInstallScript"); }
WEAK bool StartRemoveScript(int) { PENDING("StartRemoveScript"); }

WEAK int32_t heapSize = 8192;
WEAK void PrintUsage(const char*) { PENDING("PrintUsage"); }
WEAK const char* CheckParameter(const char*) { PENDING("CheckParameter"); }
WEAK void KtrMain(int, char**) { PENDING("KtrMain"); }

WEAK PackageEntry PackageTable[kMaxPackages];
WEAK int packageCount = 0;
WEAK int InstallPackage(const char*) { PENDING("InstallPackage"); }
WEAK uint32_t ReadPackageLong(FILE*, uint32_t) { PENDING("ReadPackageLong"); }
WEAK void RelocatePart(uint32_t, uint32_t) { PENDING("RelocatePart"); }
WEAK Ref RelocateRef(uint32_t, uint32_t) { PENDING("RelocateRef"); }
WEAK Ref PartFrame(int) { PENDING("PartFrame"); }
// Clears the count alone; the entries of PackageTable stay as they were.
WEAK void ResetPackages() { packageCount = 0; }

WEAK int32_t printLevel = -1;
WEAK void PrintObject(Ref, FILE*, bool) { PENDING("PrintObject"); }
WEAK const char* RealToString(Ref) { PENDING("RealToString"); }

WEAK volatile int nativeCallActive = 0;
// No Ref counts as a handle, in keeping with MakeHandle, which never returns one.
WEAK bool IsHandle(Ref) { return false; }
WEAK Ref MakeHandle(uintptr_t) { PENDING("MakeHandle"); }
WEAK uintptr_t HandleValue(Ref) { return 0; }
WEAK Ref Win32CallWin32Function(Ref, unsigned) { PENDING("Win32CallWin32Function"); }
WEAK void ResetNative() {}

// A const object at namespace scope has internal linkage by default. Declaring it extern first
// gives it the external linkage that a weak definition needs.
extern const FqfnRow FqfnTable[kFqfnCount];
extern const FqfnRow FqfnTable[kFqfnCount] WEAK = {};
WEAK void CallFqfn(unsigned) { PENDING("CallFqfn"); }
WEAK Ref Aref(bool) { PENDING("Aref"); }
// Takes a row of the table and uses its member column alone, both as the function's name and,
// through #member, as the text of the message.
#define KTR_FQFN_STUB(index, name, member, operands) \
  WEAK Ref member() { PENDING(#member); }
// Defines one function per row, so a member named in two rows would be defined twice and not
// compile.
KTR_FQFN_TABLE(KTR_FQFN_STUB)

extern const IgfnRow IgfnTable[kIgfnCount];
extern const IgfnRow IgfnTable[kIgfnCount] WEAK = {};
// All three elements are written out, since those left out of a list become zero, whatever NILREF
// is.
WEAK Ref IgfnArgs[3] = {NILREF, NILREF, NILREF};
WEAK void CallIgfn(Ref, unsigned) { PENDING("CallIgfn"); }
WEAK Ref NewStringFromText(const char*) { PENDING("NewStringFromText"); }
#define KTR_IGFN_STUB(row, name, handler, parameters) \
  WEAK Ref handler() { PENDING(#handler); }
KTR_IGFN_TABLE(KTR_IGFN_STUB)

#include "host/interrupt.h"
WEAK volatile sig_atomic_t interruptRequested = 0;
// Installs nothing, so with this stub interruptRequested keeps its 0.
WEAK void InstallInterruptHandlers() {}
