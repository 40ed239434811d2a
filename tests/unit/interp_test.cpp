// The interpreter in-process: assembled programs run under GC torture,
// hand-made iterators, and the lookup helpers.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "heap_fixtures.h"
#include "host/run_sequence.h"
#include "interpreter/calls.h"
#include "interpreter/loop.h"
#include "package/loader.h"

namespace {

class InterpTest : public MemoryTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = GetParam();
  }

  // Assembles the text into package 0 and makes the global frame.
  void Load(const std::string& text) {
    AssemblyResult r = Assemble(text, "interp.nsa");
    ASSERT_TRUE(r.ok) << r.error;
    std::string path = testing::TempDir() + "ktr_interp_test.pkg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(r.package.data()),
                                                static_cast<std::streamsize>(r.package.size()));
    ASSERT_EQ(InstallPackage(path.c_str()), 0);
    std::remove(path.c_str());
    CreateGlobalFrame();
  }

  // The whole run sequence; what it printed.
  std::string RunScripts() {
    testing::internal::CaptureStdout();
    RunSequence();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  // Invokes the function in the part frame's slot with the arguments on the
  // ref stack (pushed by the caller); returns its result.
  Ref Invoke(const char* slot, unsigned count) {
    Ref f = FindSlotNamed(PartFrame(0), FixedName{slot, SymbolHash(slot)});
    PushRef(f);
    PushFunction(kInvoke, count);
    InstructionLoop();
    return PopRef();
  }
};

INSTANTIATE_TEST_SUITE_P(Torture, InterpTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// Heap arguments move while the callee's argument frame is copied; the
// callee must see them, and the caller's frame after the call.
TEST_P(InterpTest, ArgumentsSurviveTheArgumentFrameCopy) {
  Load(R"(
{
  both: func(a, b)
    get-var a
    get-var b
    push-constant nil
    make-array 2
    return
  end,
  devInstallScript: func(partFrame, packageFrame) locals kept
    push-constant 1
    push-constant nil
    make-array 1                 ; garbage below the arguments
    pop
    push "first"
    push-constant nil
    make-array 1
    set-var kept
    get-var kept
    push "second"
    push-constant nil
    make-array 1
    get-var partFrame
    push 'both
    send 2
    push 'Print
    call 1
    pop
    get-var kept
    push 'Print
    call 1
    return
  end
}
)");
  EXPECT_EQ(RunScripts(), "[<array>, <array>]\n[\"first\"]\n");
  EXPECT_EQ(refStackTop, 0);  // the outermost result stays until the next script
  EXPECT_EQ(functionStackTop, -1);
}

// Closures, new locals and slots added by assignment, all while everything moves.
TEST_P(InterpTest, ClosuresAndAssignmentsUnderCollections) {
  Load(R"(
{
  make: func(n)
    push func(x)
      find-var n
      get-var x
      freq-func add
      dup
      find-and-set-var n
      return
    end
    set-lex-scope
    return
  end,
  devInstallScript: func(partFrame, packageFrame) locals c
    push-constant 10
    get-var partFrame
    push 'make
    send 1
    set-var c
    push-constant 1
    get-var c
    invoke 1
    pop
    push-constant 5
    get-var c
    invoke 1
    push 'Print
    call 1
    pop
    push "local"
    find-and-set-var fresh
    get-var packageFrame
    push 'slot
    find-var fresh
    set-path 1
    push 'Print
    call 1
    pop
    get-var packageFrame
    push 'slot
    get-path 1
    push 'Print
    call 1
    return
  end
}
)");
  EXPECT_EQ(RunScripts(), "16\n\"local\"\n\"local\"\n");
}

// iter-next and iter-done on iterators made by hand.
class IteratorTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    Load(R"(
{
  step: func(it) get-var it iter-next get-var it return end,
  done: func(it) get-var it iter-done return end,
  frame: {a: 1, b: 2 | c: 3},
  devInstallScript: func(partFrame, packageFrame) return end
}
)");
  }
  Ref Part(const char* slot) { return FindSlotNamed(PartFrame(0), FixedName{slot, SymbolHash(slot)}); }
  // An iterator of seven words, none of them a heap pointer.
  Ref Iterator(Ref key, Ref value, Ref object, Ref position, Ref length, Ref map) {
    return NewObject(kArrayKind, NILREF, {key, value, object, NILREF, position, length, map});
  }
  Ref Step(Ref it) {
    PushRef(it);
    return Invoke("step", 1);
  }
  bool Done(Ref it) {
    PushRef(it);
    return Invoke("done", 1) == TRUEREF;
  }
  Ref At(Ref it, uint32_t i) { return GetElement(it, i); }
};

INSTANTIATE_TEST_SUITE_P(Torture, IteratorTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

TEST_P(IteratorTest, FrameNamesOwnMapFirstThenSupermap) {
  Ref frame = Part("frame");
  Ref map = ClassWord(ObjectAddress(frame));
  Ref it = Step(Iterator(NILREF, NILREF, frame, IntegerToRef(0), IntegerToRef(3), map));
  std::vector<std::pair<std::string, int32_t>> seen;
  while (!Done(it)) {
    seen.emplace_back(SymbolName(At(it, 0)), RefToInteger(At(it, 1)));
    it = Step(it);
  }
  std::vector<std::pair<std::string, int32_t>> expected = {{"c", 3}, {"a", 1}, {"b", 2}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(At(it, 6), NILREF);
  // Once over, a further step changes nothing.
  Ref key = At(it, 0);
  it = Step(it);
  EXPECT_EQ(At(it, 0), key);
  EXPECT_TRUE(Done(it));
}

TEST_P(IteratorTest, ArrayShortenedUnderIterationEndsAtItsEnd) {
  // Made over three elements, the array now holds one.
  PushRef(NewObject(kArrayKind, NILREF, {IntegerToRef(10)}));
  Ref it = Iterator(IntegerToRef(0), IntegerToRef(10), refStack[refStackTop], IntegerToRef(1), IntegerToRef(3), NILREF);
  DropRefs(1);
  it = Step(it);
  EXPECT_EQ(At(it, 0), IntegerToRef(3));
  EXPECT_EQ(At(it, 1), IntegerToRef(10));
  EXPECT_TRUE(Done(it));
}

TEST_P(IteratorTest, ArrayStepsThenDone) {
  PushRef(NewObject(kArrayKind, NILREF, {IntegerToRef(10), IntegerToRef(20)}));
  Ref it = Iterator(IntegerToRef(0), IntegerToRef(10), refStack[refStackTop], IntegerToRef(1), IntegerToRef(2), NILREF);
  DropRefs(1);
  EXPECT_FALSE(Done(it));
  it = Step(it);
  EXPECT_EQ(At(it, 0), IntegerToRef(1));
  EXPECT_EQ(At(it, 1), IntegerToRef(20));
  EXPECT_FALSE(Done(it));
  it = Step(it);
  EXPECT_EQ(At(it, 0), IntegerToRef(2));
  EXPECT_EQ(At(it, 1), IntegerToRef(20));
  EXPECT_TRUE(Done(it));
}

TEST_P(IteratorTest, MalformedIteratorsAreRefused) {
  const std::vector<Ref> badKeys = {NILREF, MakeCharacter('a')};
  for (Ref key : badKeys) {
    PushRef(NewObject(kArrayKind, NILREF, {IntegerToRef(10)}));
    Ref it = Iterator(key, NILREF, refStack[refStackTop], IntegerToRef(1), IntegerToRef(1), NILREF);
    DropRefs(1);
    EXPECT_FATAL(Step(it), "InstructionLoop: malformed iterator\n\nFunction stack:\n0: function name unknown (next PC = 0x2)\n");
    ResetStacks();
  }
  // A frame iterator whose map is no array.
  Ref it = Iterator(NILREF, NILREF, Part("frame"), IntegerToRef(1), IntegerToRef(3), IntegerToRef(7));
  EXPECT_FATAL(Step(it), "InstructionLoop: malformed iterator\n\nFunction stack:\n0: function name unknown (next PC = 0x2)\n");
}

// The cycle guard: every cycle is found, whatever its length and the length
// of the tail before it; a long chain without one is never taken for one.
TEST(ChainGuardTest, FindsEveryCycleAndNoFalseOne) {
  for (uint32_t tail = 0; tail < 20; tail++) {
    for (uint32_t cycle = 1; cycle < 40; cycle++) {
      auto next = [&](uint32_t i) { return i + 1 < tail + cycle ? i + 1 : tail; };
      ChainGuard guard(0);
      uint32_t node = 0;
      int steps = 0;
      for (; steps < 1000; steps++) {
        node = next(node);
        if (guard.Cycles(node)) break;
      }
      EXPECT_LT(steps, 1000) << "tail " << tail << " cycle " << cycle;
      EXPECT_GE(steps + 1u, tail + cycle) << "found before the cycle closed";
    }
  }
  ChainGuard guard(0);
  for (uint32_t i = 1; i < 100000; i++) ASSERT_FALSE(guard.Cycles(i));
}

TEST_F(MemoryTest, FindSlotNamedMatchesFindSlot) {
  PackageBlock pkg;
  Ref superMap = pkg.Object(kArrayKind, IntegerToRef(0), {NILREF, pkg.Symbol("_Proto"), pkg.Symbol("b")});
  Ref map = pkg.Object(kArrayKind, IntegerToRef(0), {superMap, pkg.Symbol("class")});
  Ref frame = pkg.Object(kFrameKind, map, {IntegerToRef(1), IntegerToRef(2), IntegerToRef(3)});
  struct Case {
    FixedName name;
    bool found;
    Ref value;
  };
  const std::vector<Case> cases = {
      {kProtoName, true, IntegerToRef(1)},
      {kClassName, true, IntegerToRef(3)},
      {kParentName, false, NILREF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindSlotNamed(frame, c.name), c.value) << c.name.text;
    EXPECT_EQ(slotFound, c.found) << c.name.text;
  }
  EXPECT_EQ(FindSlotNamed(IntegerToRef(5), kClassName), NILREF);
  EXPECT_FALSE(slotFound);
}

}  // namespace
