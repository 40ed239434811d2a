// The interpreter in-process: assembled programs run under GC torture,
// hand-made iterators, and the lookup helpers.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "asm/assembler.h"
#include "heap_fixtures.h"
#include "host/interrupt.h"
#include "host/run_sequence.h"
#include "interpreter/calls.h"
#include "objects/chain_guard.h"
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
    VerifyCollections();
    AssemblyResult r = Assemble(text, "interp.nsa");
    ASSERT_TRUE(r.ok) << r.error;
    // One file per process: CTest runs the cases of this suite in parallel.
    std::string path = testing::TempDir() + "ktr_interp_test_" + std::to_string(getpid()) + ".pkg";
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
    push 'Print
    call 1
    pop
    push-constant nil
    make-array 0                 ; one more collection before b is read
    pop
    get-var b
    push 'Print
    call 1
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
    pop
    get-var kept
    push 'Print
    call 1
    return
  end
}
)");
  EXPECT_EQ(RunScripts(), "[\"first\"]\n[\"second\"]\n[\"first\"]\n");
  EXPECT_EQ(machine.functionStackTop, -1);
}

// A full ref stack: a growth that collects parks its object beyond the 32
// values a script can push, so the program of the e2e test gives the same
// output at every heap size from the smallest that runs it to 64 KiB (in
// steps of 8, the allocation unit: sizes between behave the same).
TEST_P(InterpTest, FullStackGrowthIsTheSameAtEveryHeapSize) {
  if (GetParam()) GTEST_SKIP() << "under GC torture every growth collects at every size";
  std::ifstream file(KTR_SOURCE_DIR "/tests/e2e/interpreter/full_stack_growth.nsa");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  std::string expected;
  for (int i = 1; i <= 20; i++)
    for (int k = 0; k < 3; k++) expected += (expected.empty() ? "[" : ", ") + std::to_string(i);
  expected += "]\n";
  int32_t smallest = 0;
  for (int32_t size = 8; size <= 65536; size += 8) {
    Reset(size);
    std::string out, error;
    bool capturing = false;
    try {
      Load(text);
      testing::internal::CaptureStdout();
      capturing = true;
      RunSequence();
    } catch (const FatalErrorException& e) {
      error = e.what();
    }
    std::fflush(stdout);
    if (capturing) out = testing::internal::GetCapturedStdout();
    if (smallest == 0 && error.find("GC done, still not enough memory") != std::string::npos) continue;
    if (smallest == 0) smallest = size;
    ASSERT_EQ(error, "") << "heap size " << size;
    ASSERT_EQ(out, expected) << "heap size " << size;
  }
  EXPECT_GT(smallest, 0);
}

// The fuzz targets' step budget ends a script that never would, at a branch
// or a call.
TEST_P(InterpTest, TheStepBudgetEndsEndlessScripts) {
  Load(R"(
{
  devInstallScript: func(partFrame, packageFrame)
  spin:
    push 'Print
    push-constant 1
    branch spin
  end
}
)");
  stepsLeft = 3;
  testing::internal::CaptureStdout();
  EXPECT_FATAL(RunSequence(),
               "InstructionLoop: step budget exhausted\n\nFunction stack:\n0: devInstallScript (next PC = 0x0)\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(machine.refStackTop, 5);  // two values for each of the three steps
}

// A print of an array that holds itself twice, under a large printDepth,
// would take 2^1024 elements: each printed element is a step too.
TEST_P(InterpTest, TheStepBudgetEndsAnExponentialPrint) {
  Load(R"(
{
  devInstallScript: func(partFrame, packageFrame) locals a
    push 1000
    find-and-set-var printDepth
    push-constant nil
    push-constant nil
    push-constant nil
    make-array 2
    set-var a
    get-var a
    push-constant 0
    get-var a
    set-path 0
    get-var a
    push-constant 1
    get-var a
    set-path 0
    get-var a
    push 'Print
    call 1
    return
  end
}
)");
  stepsLeft = 200;
  testing::internal::CaptureStdout();
  std::string error;
  try {
    RunSequence();
  } catch (const FatalErrorException& e) {
    error = e.what();
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "InstructionLoop: step budget exhausted\n\nFunction stack:\n0: devInstallScript (next PC = 0x12)\n");
  EXPECT_EQ(out.substr(0, 4), "[[[[") << out;
}

// A fatal error leaves the heap and the roots sound, also after ReplaceObject
// took the running function away (the verifier runs after every fuzz run).
TEST_P(InterpTest, TheHeapIsSoundAfterTheRunningFunctionIsReplaced) {
  std::ifstream file(KTR_SOURCE_DIR "/tests/e2e/interpreter/replace_running_function.nsa");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Load(text);
  EXPECT_FATAL(RunSequence(),
               "RefreshCurrentFunction: the running function is no longer a function\n\n"
               "Function stack:\n0: devInstallScript (next PC = 0x6)\n");
  EXPECT_EQ(VerifyHeap(), "");
}

// The frames the run sequence makes, slot by slot, and the ref stack that
// every script starts with: empty, whatever the one before left on it.
TEST_P(InterpTest, GlobalFramesAndScriptStarts) {
  Load(R"(
{
  devInstallScript: func(partFrame, packageFrame)
    push-constant 7
    return
  end
}
)");
  auto expectOwnMap = [](Offset frame, std::vector<const char*> names) {
    Offset map = ObjectAddress(ClassWord(frame));
    EXPECT_EQ(ClassWord(map), IntegerToRef(2));
    ASSERT_EQ(SlotCount(map), names.size() + 1);
    EXPECT_EQ(Slot(map, 0), NILREF);
    for (uint32_t i = 0; i < names.size(); i++) EXPECT_TRUE(SymbolIsNamed(Slot(map, i + 1), names[i]));
  };
  Offset g = ObjectAddress(machine.globalFrame);
  ASSERT_EQ(SlotCount(g), 3u);
  expectOwnMap(g, {"functions", "vars", "printDepth"});
  EXPECT_EQ(Slot(g, 0), machine.globalFunctions);
  EXPECT_EQ(Slot(g, 1), machine.globalFrame);
  EXPECT_EQ(Slot(g, 2), IntegerToRef(0));
  EXPECT_EQ(SlotCount(ObjectAddress(machine.globalFunctions)), 0u);
  expectOwnMap(ObjectAddress(machine.globalFunctions), {});

  PushRef(IntegerToRef(1));
  PushRef(IntegerToRef(2));
  StartInstallScript(0);
  ASSERT_EQ(machine.functionStackTop, 0);
  EXPECT_EQ(machine.refStackTop, -1);
  Ref packageFrame = machine.PackageTable[0].packageFrame;
  Offset args = ObjectAddress(TopEntry().argFrame);
  EXPECT_EQ(Slot(args, 3), PartFrame(0));
  EXPECT_EQ(Slot(args, 4), packageFrame);
  EXPECT_EQ(TopEntry().receiver, PartFrame(0));
  EXPECT_EQ(SlotCount(ObjectAddress(packageFrame)), 0u);
  expectOwnMap(ObjectAddress(packageFrame), {});
  EXPECT_NE(ClassWord(ObjectAddress(packageFrame)), ClassWord(ObjectAddress(machine.globalFunctions)));
  InstructionLoop();
  ASSERT_EQ(machine.refStackTop, 0);
  EXPECT_EQ(machine.refStack[0], IntegerToRef(7));

  // No devRemoveScript: nil in place of a result, nothing entered.
  EXPECT_FALSE(StartRemoveScript(0));
  ASSERT_EQ(machine.refStackTop, 0);
  EXPECT_EQ(machine.refStack[0], NILREF);
  EXPECT_EQ(machine.functionStackTop, -1);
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

// A nil literals slot is a function with no literals: each instruction that
// reads a literal fails with the index message, and the dump names it.
TEST_P(InterpTest, NilLiteralsHoldNoLiteral) {
  for (const char* reader : {"push !0", "find-var !0", "push-constant 1 find-and-set-var !0"}) {
    Reset(65536);
    Load(std::string("{bare: func() .literals nil ") + reader + " return end," +
         " devInstallScript: func(partFrame, packageFrame) return end}");
    PushRef(FindSlotNamed(PartFrame(0), FixedName{"bare", SymbolHash("bare")}));
    try {
      PushFunction(kInvoke, 0);
      InstructionLoop();
      ADD_FAILURE() << reader << " ran";
    } catch (const FatalErrorException& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, 45), "InstructionLoop: literal index out of range\n\n") << reader;
    }
  }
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
  // Makes the iterator and keeps it at the bottom of the ref stack, where
  // collections keep it current.
  void Iterator(Ref key, Ref value, Ref object, Ref position, Ref length, Ref map) {
    ASSERT_EQ(machine.refStackTop, -1);
    PushRef(object);
    Ref it = NewObject(kArrayKind, NILREF, {key, value, machine.refStack[0], NILREF, position, length, map});
    machine.refStack[0] = it;
  }
  void Step() {
    PushRef(machine.refStack[0]);
    machine.refStack[0] = Invoke("step", 1);
  }
  bool Done() {
    PushRef(machine.refStack[0]);
    return Invoke("done", 1) == TRUEREF;
  }
  Ref At(uint32_t i) { return GetElement(machine.refStack[0], i); }
};

INSTANTIATE_TEST_SUITE_P(Torture, IteratorTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

TEST_P(IteratorTest, FrameNamesOwnMapFirstThenSupermap) {
  Ref frame = Part("frame");
  Ref map = ClassWord(ObjectAddress(frame));
  // As new-iterator leaves it: at the first name of the frame's own map.
  Iterator(GetElement(map, 1), IntegerToRef(3), frame, IntegerToRef(1), IntegerToRef(3), map);
  std::vector<std::pair<std::string, int32_t>> seen;
  while (!Done()) {
    seen.emplace_back(SymbolName(At(0)), RefToInteger(At(1)));
    Step();
  }
  std::vector<std::pair<std::string, int32_t>> expected = {{"c", 3}, {"a", 1}, {"b", 2}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(At(6), NILREF);
  // Once over, a further step changes nothing.
  Ref key = At(0);
  Step();
  EXPECT_EQ(At(0), key);
  EXPECT_TRUE(Done());
}

TEST_P(IteratorTest, ArrayShortenedUnderIterationEndsAtItsEnd) {
  // Made over three elements, the array now holds one.
  Ref array = NewObject(kArrayKind, NILREF, {IntegerToRef(10)});
  Iterator(IntegerToRef(0), IntegerToRef(10), array, IntegerToRef(1), IntegerToRef(3), NILREF);
  Step();
  EXPECT_EQ(At(0), IntegerToRef(3));
  EXPECT_EQ(At(1), IntegerToRef(10));
  EXPECT_TRUE(Done());
}

TEST_P(IteratorTest, ArrayStepsThenDone) {
  Ref array = NewObject(kArrayKind, NILREF, {IntegerToRef(10), IntegerToRef(20)});
  Iterator(IntegerToRef(0), IntegerToRef(10), array, IntegerToRef(1), IntegerToRef(2), NILREF);
  EXPECT_FALSE(Done());
  Step();
  EXPECT_EQ(At(0), IntegerToRef(1));
  EXPECT_EQ(At(1), IntegerToRef(20));
  EXPECT_FALSE(Done());
  Step();
  EXPECT_EQ(At(0), IntegerToRef(2));
  EXPECT_EQ(At(1), IntegerToRef(20));
  EXPECT_TRUE(Done());
}

TEST_P(IteratorTest, MalformedIteratorsAreRefused) {
  const char* expected = "InstructionLoop: malformed iterator\n\nFunction stack:\n0: function name unknown (next PC = 0x2)\n";
  const std::vector<Ref> badKeys = {NILREF, MakeCharacter('a')};
  for (Ref key : badKeys) {
    Ref array = NewObject(kArrayKind, NILREF, {IntegerToRef(10)});
    Iterator(key, NILREF, array, IntegerToRef(1), IntegerToRef(1), NILREF);
    EXPECT_FATAL(Step(), expected);
    ResetStacks();
  }
  // A frame iterator whose map is no array.
  Iterator(NILREF, NILREF, Part("frame"), IntegerToRef(1), IntegerToRef(3), IntegerToRef(7));
  EXPECT_FATAL(Step(), expected);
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

class LookupTest : public MemoryTest {};

TEST_F(LookupTest, FindSlotNamedFindsByNameWithoutCase) {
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
    EXPECT_EQ(LookUpSlotNamed(frame, c.name).found, c.found) << c.name.text;
  }
  EXPECT_EQ(FindSlotNamed(IntegerToRef(5), kClassName), NILREF);
  EXPECT_FALSE(LookUpSlotNamed(IntegerToRef(5), kClassName).found);
}

}  // namespace
