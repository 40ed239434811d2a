// The machine state: every Ref and register the system keeps outside the
// heap, its options and its test hooks, in one record, and the one list of
// the collector's roots.
//
// Each field keeps the name the rest of the system knows it by; the parts
// that own them (stacks, built-in functions, loader, run sequence, heap)
// read and write them here, the options and hooks through the names their
// own headers bind to the fields. Resetting the machine is resetting this
// record.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/fatal.h"
#include "objects/ref.h"
#include "objects/reference_algorithms.h"
#include "objects/symbols.h"

constexpr int kRefStackSize = 32;  // what a script can fill
// Room beyond it for the values the machine parks across an allocation
// (ParkRef), so that a full stack fails the same way whenever the collector
// runs.
constexpr int kParkingHeadroom = 16;
constexpr int kRefStackCapacity = kRefStackSize + kParkingHeadroom;
constexpr int kFunctionStackSize = 16;
constexpr int kMaxPackages = 7;  // what a command line may load
// The interactive prompt loads each input as one more package, up to this
// many in all (machine.packageLimit).
constexpr int kPackageTableSize = 256;
constexpr int kIgfnArgCount = 3;

// One activation of a compiled function.
struct FunctionStackEntry {
  Ref function;
  uint16_t pc;
  Ref argFrame;
  Ref receiver;
  Ref implementor;
  Ref name;
};

// Cached view of the current function: raw host pointers, re-derived by
// RefreshCurrentFunction whenever the top entry changes or objects move.
struct CurrentFunctionView {
  const uint8_t* instructions;  // payload of the function's instructions
  uint32_t instructionsLength;  // its payload size
  Offset literals;              // object address of the literals (0 when they are nil)
  Offset argFrame;              // object address of the entry's argFrame
  bool valid;
};

// The native handle table (native/native.h): payload indexes 1..kHandleTableSize.
constexpr uint32_t kHandleTableSize = 4096;
struct NativeHandle {
  uintptr_t value;
  // dlopen calls not yet matched by a dlclose: only then is the value a live
  // library that dlsym and dlclose may be given.
  uint32_t libraryLoads;
};

// One loaded package.
struct PackageEntry {
  Offset block;        // start of the arena block
  uint64_t blockSize;  // bytes of it made usable (whole pages)
  Offset partBase;     // first byte of the part data
  uint32_t partSize;
  Ref root;          // pointer Ref of the first object of the part (the root array)
  Ref packageFrame;  // root of the collector
};

// The lookup memos (objects/lookup_memo.h): remembered map walks and
// function checks in package memory.
struct WalkKey {
  Ref map;
  uint32_t slots;  // the frame's slot count
  uint64_t a;      // the name looked up (MemoKey, or a fixed name's); never 0
  uint64_t b;      // the name noted on the way; 0: none
};
struct WalkOutcome {
  uint8_t result;  // frames.cpp's Lookup
  bool bFound;
  uint32_t aIndex;
  uint32_t bIndex;
};
struct WalkMemoEntry {
  WalkKey key;
  WalkOutcome outcome;
};
struct FunctionMemoEntry {
  Ref function = 0;                  // a frame in package memory, or a heap copy of one; 0: none
  bool wellFormedCodeBlock = false;  // its class is CodeBlock and a call may enter it
  bool runnable = false;             // HasRunnableCode holds; then the view of it:
  const uint8_t* instructions = nullptr;
  uint32_t instructionsLength = 0;
  Offset literals = 0;
  // A heap function (a closure: a copy of a package function, with its map)
  // is entered as often as a package one, but a script may store into its
  // slots. Its entry holds while the cache epoch is the one it was made in
  // (nothing moved, no map or class changed) and the slots it was made from
  // hold the same values.
  // A closure made and called once would pay for an entry it never uses:
  // a heap function gets one on its second call in a row at this place.
  Ref lastHeapFunction = 0;
  bool inHeap = false;
  uint32_t epoch = 0;
  Ref map = 0;
  uint32_t slotCount = 0;
  uint32_t classIndex = 0;
  Ref classValue = 0;
  Ref code[4] = {};  // instructions, literals, argument frame template, numArgs
};
constexpr unsigned kMemoBits = 9;
constexpr uint32_t kMemoEntries = 1u << kMemoBits;
constexpr uint32_t kFunctionMemoEntries = 64;

// A function's translated form (interpreter/translation.h), found by its
// instruction bytes.
struct Translation;
struct TranslationSlot {
  const uint8_t* code = nullptr;
  Offset literals = 0;
  std::shared_ptr<Translation> form;
};
constexpr uint32_t kTranslationSlots = 1024;

// The index of heap symbols by name (objects/symbol_index.h): open
// addressing on the hash word, rebuilt when not `valid`; `epoch` counts
// every change of an answer other than a new name. Epochs only grow, even
// across ResetMachineState, so that nothing remembered before is taken for
// an answer of now.
struct SymbolIndexState {
  std::vector<Offset> table;
  size_t used = 0;
  bool valid = false;
  // The heap may hold a symbol the table does not: a younger one of a name,
  // one whose bytes are no symbol's, or anything since an invalidation.
  bool unindexed = true;
  uint64_t epoch = 1;
};

// A class symbol the system tests often, by identity: the heap symbol last
// found to carry its name, and the package one (objects/ref.cpp).
struct ClassSymbolMemo {
  RememberedSymbol heap;
  KnownSymbol package;
};

// The symbols the system names itself, as last found.
struct SymbolMemos {
  RememberedSymbol real;          // MakeReal's class (objects/reals.h)
  ClassSymbolMemo string, realClass;  // IsString, IsReal (objects/ref.cpp)
  RememberedSymbol madeString;    // the class of strings the built-ins make
  RememberedSymbol lessThan, greaterThan, stringer;  // messages the primitives send
  KnownSymbol fixedNames[6];      // by FixedName::known (objects/frames.h): 1 to 5
};

// Everything the machine remembers to go faster: each answer could be
// found again from the heap and the packages. `epoch` counts the
// invalidation events (objects/lookup_memo.h); a cache entry filled in an
// earlier epoch is empty.
struct MachineCaches {
  uint32_t epoch = 1;
  uint32_t ownEpoch = 1;  // counts every event but a slot added (objects/lookup_memo.h)
  uint32_t untrackedMaps = 0;   // walks that read a map no event watches
  uint32_t memoGeneration = 0;  // the arena generation the memos hold (0: none yet)
  WalkMemoEntry walkMemo[kMemoEntries] = {};
  FunctionMemoEntry functionMemo[kFunctionMemoEntries] = {};
  TranslationSlot translations[kTranslationSlots] = {};
  uint32_t translationGeneration = 0;
  uint32_t translationsDropped = 0;  // counts every form dropped: a pointer to one is good while it stays
  KnownSymbol codeBlock, win32Function;  // the class names a call compares
  SymbolIndexState symbolIndex;
  SymbolMemos symbols;
};

#ifdef KTR_GC_TORTURE
constexpr bool kTortureBuild = true;
#else
constexpr bool kTortureBuild = false;
#endif

// What the command line sets.
struct MachineOptions {
  bool gcMessages = false;  // /G: a message on every collection (gc.h)
  int32_t heapSize = 0;     // /H, from ktr's default on (host/command_line.h)
  int32_t printLevel = -1;  // how deep the printer shows nested objects (printer/printer.h)
};

// What a compaction hands out as room behind objects: `grow` (an object's
// address before the compaction, or 0) gets room for `extent` bytes and
// more; `small`: an allocation of `extent` bytes must find its place after
// it. `silent`: a compaction that is no collection, which keeps every heap
// symbol, dead or not (a heap walk for a symbol finds what it found before),
// and the symbol index with them.
struct CompactionRoom {
  Offset grow = 0;
  uint32_t extent = 0;
  bool small = false;
  bool silent = false;
  bool symbolsMarked = false;  // silent, with every heap symbol marked: the mark record lists all it keeps
};

// The collector's scratch (objects/gc_phases.h), rebuilt by each collection;
// between collections only the capacity of its vectors matters.
struct CollectorRecord {
  // Marking: the objects marked but not yet scanned (objects/gc_mark.cpp).
  std::vector<Offset> markStack;
  uint64_t markedBytes = 0;  // the rounded sizes of the objects marked, summed
  // A bit per 8-byte heap word below the frontier, set at each object the
  // marking marked; words from markBitsUsed on are zero.
  std::vector<uint64_t> markBits;
  size_t markBitsUsed = 0;
  // The compaction: the objects it keeps in heap order.
  struct KeptObject {
    Offset at;          // where it is
    Offset to;          // where it goes
    uint32_t room;      // the room it gets behind it
    uint32_t reserved;  // its reserved word, from the first change on
  };
  std::vector<KeptObject> liveObjects;
  // A collection's compaction: where the heap symbols it kept now lie, in
  // heap order, for the symbol index.
  std::vector<Offset> keptSymbols;
  // Objects below the first change keep their place: no forwarding for them.
  Offset firstChange = 0;
  size_t firstChangeIndex = 0;
};

// What only tests and the fuzz targets set; a run of ktr keeps the build's.
struct MachineTestHooks {
  ReferenceAlgorithms referenceAlgorithms;         // objects/reference_algorithms.h
  bool gcTorture = kTortureBuild;                  // every allocation collects first (heap.h)
  bool verifyAfterCollection = kTortureBuild;      // every collection ends verified (verify.h)
  void (*afterCollectionObserver)() = nullptr;     // objects/reference_algorithms.h
  void (*makeSymbolObserver)(const char* text, Ref result) = nullptr;
  void (*objectsMovedObserver)() = nullptr;        // told by AfterObjectsMoved (objects/heap.h)
  uint64_t stepsLeft = UINT64_MAX;                 // the scripts' budget of branches and calls (below)
  uint32_t skippedEvents = 0;  // a bit per invalidation event whose epoch count is left out (lookup_memo.h)
};

struct MachineState {
  // The heap's bounds: offsets into the arena (owned by the heap). heapTop
  // is the top the heap accounts for (FreeBytes and the collector's trigger
  // read it); heapFrontier is where the objects really end, with the room
  // kept behind growing objects (objects/heap.h). heapSettled is the
  // frontier the last compaction left: objects above it are young.
  Offset heapStart = 0;
  Offset heapEnd = 0;
  Offset heapTop = 0;
  Offset heapFrontier = 0;
  Offset heapSettled = 0;
  // Freed bytes read as zero when an object or a room takes them in, but the
  // collector leaves them as they are: those in [heapZeroFrom, heapZeroEnd)
  // are zeroed as the frontier reaches them (objects/heap.h ClaimFreeBytes).
  // Reals (objects/reals.h) may take the frontier past heapZeroFrom: the
  // bytes still to be zeroed start at the higher of the two.
  Offset heapZeroFrom = 0;
  Offset heapZeroEnd = 0;
  // The room a collection started inside a growth gives the growing object
  // (objects/heap.cpp sets it around that collection; objects/gc_phases.h).
  CompactionRoom growthRoom;

  // The ref stack and the function stack (-1: empty).
  Ref refStack[kRefStackCapacity] = {};
  int refStackTop = -1;
  FunctionStackEntry functionStack[kFunctionStackSize] = {};
  int functionStackTop = -1;
  CurrentFunctionView currentFunction = {};

  // The argument words of the running built-in; nil at all other times.
  Ref IgfnArgs[kIgfnArgCount] = {NILREF, NILREF, NILREF};
  // Where the running kernel's arguments start on the ref stack
  // (builtins/kernel_table.h); kernels never nest.
  int kernelArgumentBase = 0;

  // The loaded packages, in command-line order.
  PackageEntry PackageTable[kPackageTableSize] = {};
  int packageCount = 0;
  int packageLimit = kMaxPackages;  // how many the loader takes

  // The run sequence's frames.
  Ref globalFrame = NILREF;
  Ref globalFunctions = NILREF;

  // Set by the console-interrupt handler (host/interrupt.h): a request to end
  // the run. The only field a signal handler writes.
  volatile sig_atomic_t interruptRequested = 0;
  // Set while native code runs, which never looks at interruptRequested; the
  // handler reads it (native/native.h).
  volatile int nativeCallActive = 0;
  // Set once the scripts have begun: until then the handler ends the process
  // at once (host/interrupt.h).
  volatile sig_atomic_t scriptsRunning = 0;

  // The values of the Handle objects made so far (native/native.h).
  NativeHandle nativeHandles[kHandleTableSize] = {};
  uint32_t nativeHandleCount = 0;

  MachineOptions options;
  MachineTestHooks testHooks;
  MachineCaches caches;
  CollectorRecord collector;
};

extern MachineState machine;

// Puts the record back to its start-up state (no heap, no packages, the
// default options, the build's test hooks).
void ResetMachineState();

inline volatile sig_atomic_t& interruptRequested = machine.interruptRequested;
inline ReferenceAlgorithms& referenceAlgorithms = machine.testHooks.referenceAlgorithms;
inline auto& afterCollectionObserver = machine.testHooks.afterCollectionObserver;
inline auto& makeSymbolObserver = machine.testHooks.makeSymbolObserver;

// The normal path: the interpreter and _GetChar call this where they can
// stop; standard output is flushed on the way out.
inline void CheckInterrupt() {
  if (interruptRequested) FatalError("Win32CtrlHandler: quitting on user's request");
}

// How many more branches and calls the scripts may take: no limit in a normal
// run; the fuzz targets set one so that every input ends.
inline uint64_t& stepsLeft = machine.testHooks.stepsLeft;

// Ends the run for a pending interrupt or an exhausted budget.
[[noreturn]] void EndScriptStep();

// Every loop of a script passes a branch or a call: both are such a step.
inline void ScriptStep() {
  if (--stepsLeft == 0 || interruptRequested) EndScriptStep();
}

// Every root of the collector, in the one order every pass over them uses:
// the ref stack from bottom to top; each active function-stack entry from
// the bottom one up, its function, argFrame, receiver, implementor and name
// (pc is no Ref); the IgfnArgs words; each loaded package's packageFrame;
// globalFrame; globalFunctions. `visit` gets each as a Ref&.
template <typename Visit>
void ForEachRoot(Visit visit) {
  MachineState& m = machine;
  for (int i = 0; i <= m.refStackTop && i < kRefStackCapacity; i++) visit(m.refStack[i]);
  for (int i = 0; i <= m.functionStackTop && i < kFunctionStackSize; i++) {
    FunctionStackEntry& e = m.functionStack[i];
    visit(e.function);
    visit(e.argFrame);
    visit(e.receiver);
    visit(e.implementor);
    visit(e.name);
  }
  for (Ref& word : m.IgfnArgs) visit(word);
  for (int i = 0; i < m.packageCount && i < kPackageTableSize; i++) visit(m.PackageTable[i].packageFrame);
  visit(m.globalFrame);
  visit(m.globalFunctions);
}

// The read-only rule: a pointer outside the heap is package memory.
inline bool IsHeapPointer(Ref r) {
  return IsPointer(r) && ObjectAddress(r) >= machine.heapStart && ObjectAddress(r) < machine.heapEnd;
}
inline bool IsReadOnly(Ref r) { return IsMagicPointer(r) || (IsPointer(r) && !IsHeapPointer(r)); }
