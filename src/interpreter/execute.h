// One instruction at a time, from the bytes: the reference behaviour, which
// the translated form (translation.h) must match step for step. The
// dispatch loop hands it every instruction it does not run itself.
#pragma once

#include <cstdint>

#include "objects/ref.h"

// Runs one decoded instruction of the top entry, whose pc already stands
// after it.
void Execute(unsigned opcode, uint16_t b);
// The return instruction: the top entry removed, the caller's view made.
void Return();
// Fetches, decodes and runs the instruction at the top entry's pc.
void ExecuteNext();

// The word push-constant pushes: B sign-extended, as it is.
inline Ref ConstantWord(uint32_t b) { return static_cast<Ref>(static_cast<int32_t>(static_cast<int16_t>(b))); }
