// Whole turns of a counting loop whose body neither calls nor allocates, run
// from a decoding of the body made when the loop is entered.
#pragma once

#include <cstdint>

#include "objects/machine.h"
#include "objects/stacks.h"

// What the instruction loop keeps in locals about the running function.
struct RunningFunction {
  FunctionStackEntry* entry;
  const uint8_t* code;
  uint32_t length;
  const Ref* literals;
  uint32_t literalCount;
  Ref* args;  // the slots of the argument frame
  uint32_t argCount;
};

// The running function from the top entry and the function view.
inline RunningFunction TheRunningFunction() {
  const CurrentFunctionView& view = machine.currentFunction;
  // Offset 0 (never an object) until a function has been entered.
  return {&TopEntry(),
          view.instructions,
          view.instructionsLength,
          PayloadRefs(view.literals),
          view.literals != 0 ? SlotCount(view.literals) : 0,
          PayloadRefs(view.argFrame),
          view.argFrame != 0 ? SlotCount(view.argFrame) : 0};
}

// Where the one-at-a-time path goes on after RunCountingLoop.
struct LoopExit {
  uint32_t pc;
  int top;
};

// Whether the loop body at `pc` was found not to fit lately (or the loop
// runs every instruction by itself): a cheap test before RunCountingLoop.
bool CountingLoopRefused(const uint8_t* code, uint32_t pc);

// Called where branch-if-loop-not-done has just jumped to `pc` (the jump
// counted as a step) with the ref-stack top at `top`. When the instructions
// from there on are a loop body of plain instructions ending in a
// branch-if-loop-not-done back to `pc`, runs its turns and returns the pc and
// top where the one-at-a-time path goes on: after the loop, or at the first
// instruction whose check would fail, before anything of it is done. Else
// returns `pc` and `top` as they were.
// The instruction loop's locals are TheRunningFunction() here.
LoopExit RunCountingLoop(uint32_t pc, int top);
