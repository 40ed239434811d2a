// The machine state: every Ref and register the system keeps outside the
// heap, in one record, and the one list of the collector's roots.
//
// Each field keeps the name the rest of the system knows it by; the parts
// that own them (stacks, built-in functions, loader, run sequence, heap)
// read and write them here. Resetting the machine is resetting this record.
#pragma once

#include <csignal>
#include <cstdint>

#include "objects/fatal.h"
#include "objects/ref.h"

constexpr int kRefStackSize = 32;  // what a script can fill
// Room beyond it for the values the machine parks across an allocation
// (ParkRef), so that a full stack fails the same way whenever the collector
// runs.
constexpr int kParkingHeadroom = 16;
constexpr int kRefStackCapacity = kRefStackSize + kParkingHeadroom;
constexpr int kFunctionStackSize = 16;
constexpr int kMaxPackages = 7;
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

// One loaded package.
struct PackageEntry {
  Offset block;      // start of the arena block
  uint64_t blockSize;  // bytes of it made usable (whole pages)
  Offset partBase;   // first byte of the part data
  uint32_t partSize;
  Ref root;          // pointer Ref of the first object of the part (the root array)
  Ref packageFrame;  // root of the collector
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

  // The ref stack and the function stack (-1: empty).
  Ref refStack[kRefStackCapacity] = {};
  int refStackTop = -1;
  FunctionStackEntry functionStack[kFunctionStackSize] = {};
  int functionStackTop = -1;
  CurrentFunctionView currentFunction = {};

  // The argument words of the running built-in; nil at all other times.
  Ref IgfnArgs[kIgfnArgCount] = {NILREF, NILREF, NILREF};

  // The loaded packages, in command-line order.
  PackageEntry PackageTable[kMaxPackages] = {};
  int packageCount = 0;

  // The run sequence's frames.
  Ref globalFrame = NILREF;
  Ref globalFunctions = NILREF;

  // Whether the last slot lookup found its slot. Lookups return their
  // outcome; this flag is read only by has-path, whose answer is the outcome
  // of the last lookup its path made.
  bool slotFound = false;
};

extern MachineState machine;

// Puts the record back to its start-up state (no heap, no packages).
void ResetMachineState();

// Set by the console-interrupt handler (host/interrupt.h): a request to end
// the run. Apart from the record, as a signal handler may write only this.
extern volatile sig_atomic_t interruptRequested;

// The normal path: the interpreter and _GetChar call this where they can
// stop; standard output is flushed on the way out.
inline void CheckInterrupt() {
  if (interruptRequested) FatalError("Win32CtrlHandler: quitting on user's request");
}

// How many more branches and calls the scripts may take: no limit in a normal
// run; the fuzz targets set one so that every input ends.
extern uint64_t stepsLeft;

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
  for (int i = 0; i < m.packageCount && i < kMaxPackages; i++) visit(m.PackageTable[i].packageFrame);
  visit(m.globalFrame);
  visit(m.globalFunctions);
}

// The read-only rule: a pointer outside the heap is package memory.
inline bool IsHeapPointer(Ref r) {
  return IsPointer(r) && ObjectAddress(r) >= machine.heapStart && ObjectAddress(r) < machine.heapEnd;
}
inline bool IsReadOnly(Ref r) { return IsMagicPointer(r) || (IsPointer(r) && !IsHeapPointer(r)); }
