/*
 * Checks the bounds of the ref stack, the dump of a full function stack, and the cached view of
 * the running function. All tests work on the shared machine, where a stack's top is an index and
 * -1 means empty. Refs go through the push and pop calls, but function entries are written
 * straight into the array, so functionStackTop must be set along with them.
 */
#include <string>

#include "heap_fixtures.h"
#include "objects/fatal.h"

namespace {

using StacksTest = MemoryTest;

TEST_F(StacksTest, RefStackHoldsThirtyTwo) {
  // PushRef returns the index of the slot it filled, 0 to 31 here; the refused push after the loop
  // must leave the top at 31.
  for (int i = 0; i < 32; i++) EXPECT_EQ(PushRef(IntegerToRef(i)), i);
  EXPECT_FATAL(PushRef(NILREF), "PushRef: Ref stack overflow\n");
  EXPECT_EQ(machine.refStackTop, 31);
  EXPECT_EQ(PeekRef(), IntegerToRef(31));
  for (int i = 31; i >= 0; i--) EXPECT_EQ(PopRef(), IntegerToRef(i));
  EXPECT_FATAL(PopRef(), "PopRef: Ref stack underflow\n");
  EXPECT_EQ(machine.refStackTop, -1);
}

TEST_F(StacksTest, EveryReadObeysTheUnderflowBound) {
  const std::string underflow = "PopRef: Ref stack underflow\n";
  EXPECT_FATAL(PeekRef(), underflow);
  PushRef(IntegerToRef(1));
  // One ref is on the stack and each of these calls needs two. RefAt counts down from the top, so
  // RefAt(1) is the ref below it.
  EXPECT_FATAL(SwapTopRefs(), underflow);
  EXPECT_FATAL(DropRefs(2), underflow);
  EXPECT_FATAL(RefAt(1), underflow);
  EXPECT_FATAL(RequireRefs(2), underflow);
  EXPECT_EQ(machine.refStackTop, 0);  // a refused read takes nothing
  PushRef(IntegerToRef(2));
  SwapTopRefs();
  EXPECT_EQ(RefAt(0), IntegerToRef(1));
  EXPECT_EQ(RefAt(1), IntegerToRef(2));
  DropRefs(2);
  EXPECT_EQ(machine.refStackTop, -1);
}

// PushFunction refuses a 17th entry with this message; the dump then lists
// all 16 entries, outermost first.
TEST_F(StacksTest, FullFunctionStackIsDumpedWholeWithTheLimitMessage) {
  PackageBlock pkg;
  // The values cover one to four hex digits, printed in capitals without leading zeros: 26 becomes
  // 1A.
  const uint16_t pcs[kFunctionStackSize] = {0, 1, 26, 3, 4, 5, 6, 7, 8, 9, 0x10, 0xAB, 0x100, 0xFFF, 0x7FFF, 0xFFFF};
  const char* hex[kFunctionStackSize] = {"0", "1", "1A", "3", "4", "5", "6", "7",
                                         "8", "9", "10", "AB", "100", "FFF", "7FFF", "FFFF"};
  std::string expected = "PushFunction: function stack size limit reached\n\nFunction stack:\n";
  for (int i = 0; i < kFunctionStackSize; i++) {
    std::string name = "f" + std::to_string(i);
    bool unnamed = i == 5;  // an invoke has no name
    machine.functionStack[i] = {NILREF, pcs[i], NILREF, NILREF, NILREF, unnamed ? NILREF : pkg.Symbol(name.c_str())};
    expected += std::to_string(i) + ": " + (unnamed ? "function name unknown" : name) + " (next PC = 0x";
    expected += std::string(hex[i]) + ")\n";
  }
  machine.functionStackTop = kFunctionStackSize - 1;
  EXPECT_FATAL(FatalError("PushFunction: function stack size limit reached"), expected);
}

TEST_F(StacksTest, RefreshFollowsTheTopEntry) {
  gcTorture = false;
  machine.currentFunction = {};
  RefreshCurrentFunction();  // empty stack: nothing to derive
  EXPECT_FALSE(machine.currentFunction.valid);
  int code = Keep(NewBinary(NILREF, 5, 0x33));
  int literals = Keep(NewObject(kArrayKind, NILREF, {}));
  int args = Keep(NewObject(kFrameKind, NILREF, {}));
  // The frame's map is nil, so its parts can be found only by position: the instructions in slot 1
  // and the literals in slot 2.
  int fn = Keep(NewObject(kFrameKind, NILREF, {NILREF, machine.refStack[code], machine.refStack[literals]}));
  machine.functionStackTop = 0;
  machine.functionStack[0] = {NILREF, 0, NILREF, NILREF, NILREF, NILREF};
  RefreshCurrentFunction();  // entry still being built
  EXPECT_FALSE(machine.currentFunction.valid);
  machine.functionStack[0].function = machine.refStack[fn];
  RefreshCurrentFunction();  // no argument frame yet: that part stays unset
  EXPECT_TRUE(machine.currentFunction.valid);
  // This is a host address, while literals and argFrame are heap offsets, with 0 for unset. All
  // three go stale if their object moves, until the next refresh.
  EXPECT_EQ(machine.currentFunction.instructions, Payload(ObjectAddress(machine.refStack[code])));
  EXPECT_EQ(machine.currentFunction.instructionsLength, 5u);
  EXPECT_EQ(machine.currentFunction.literals, ObjectAddress(machine.refStack[literals]));
  EXPECT_EQ(machine.currentFunction.argFrame, 0u);
  machine.functionStack[0].argFrame = machine.refStack[args];
  RefreshCurrentFunction();
  EXPECT_EQ(machine.currentFunction.argFrame, ObjectAddress(machine.refStack[args]));
}

}  // namespace
