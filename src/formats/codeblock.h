// A compiled function: the CodeBlock frame and its argument frame, by slot
// position. The interpreter reads them, the package-building library writes
// them and ktr-dump shows them.
#pragma once

#include <cstdint>

// The CodeBlock frame's slots, in this order; DebuggerInfo is optional.
constexpr uint32_t kCodeBlockClassSlot = 0;   // 'CodeBlock
constexpr uint32_t kInstructionsSlot = 1;     // binary of class 'instructions
constexpr uint32_t kLiteralsSlot = 2;         // array of class 'literals
constexpr uint32_t kArgFrameSlot = 3;         // the argument frame template
constexpr uint32_t kNumArgsSlot = 4;          // integer
constexpr uint32_t kDebuggerInfoSlot = 5;
constexpr uint32_t kCodeBlockSlotCount = 5;      // without DebuggerInfo
inline constexpr const char* kCodeBlockSlotNames[] = {"class", "instructions", "literals",
                                                      "argFrame", "numArgs", "DebuggerInfo"};
// A function compiled by ktr-nsc ends with a slot of this system's own: its
// source position table (objects/source_positions.h), a binary of the same
// class. Only the function-stack dump and ktr-dump read it.
inline constexpr const char kPositionsSlotName[] = "ktrPositions";

// The argument frame: three fixed slots, then the arguments, then the locals.
constexpr uint32_t kNextArgFramePosition = 0;
constexpr uint32_t kReceiverPosition = 1;     // _parent
constexpr uint32_t kImplementorPosition = 2;
constexpr uint32_t kFirstArgument = 3;
inline constexpr const char* kArgFrameFixedNames[] = {"_nextArgFrame", "_parent", "_implementor"};
