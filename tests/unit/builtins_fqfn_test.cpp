// The primitive functions in-process: the member contract, number edge cases,
// and operands that must survive collections (run with GC torture too).
#include <cmath>
#include <string>
#include <vector>

#include "builtins/fqfn_table.h"
#include "builtins/igfn_table.h"
#include "builtins/iterator.h"
#include "heap_fixtures.h"
#include "host/run_sequence.h"

namespace {

// Drives the primitive functions by index through the machine's reference stack and checks
// results, wraparound, failure messages and stack balance. Tests are parameterised, so they run
// once plain and once with gcTorture on. Run pushes the operands, calls CallFqfn and pops the one
// result, which the stack then no longer holds. Heap values needed after a later allocation are
// parked with Keep and read again from machine.refStack by index, because a collection may move
// them. Calls expected to fail push their operands directly instead of using Run.
class FqfnTest : public MemoryTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = GetParam();
  }
  // Runs member `index` on the operands; returns what it left on the stack.
  Ref Run(unsigned index, std::vector<Ref> operands) {
    int before = machine.refStackTop;
    for (Ref r : operands) PushRef(r);
    CallFqfn(index);
    EXPECT_EQ(machine.refStackTop, before + 1) << FqfnTable[index].name;
    return PopRef();
  }
  static Ref I(int32_t v) { return IntegerToRef(v); }
};

INSTANTIATE_TEST_SUITE_P(Torture, FqfnTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// The arguments CallFqfn takes, which are also rows of FqfnTable. There is no name here for 22,
// and 25 is the first index refused.
enum : unsigned {
  kAdd = 0, kSubtract = 1, kAref = 2, kSetAref = 3, kEquals = 4, kNot = 5, kNotEquals = 6, kMultiply = 7,
  kDivide = 8, kDiv = 9, kLess = 10, kGreater = 11, kGreaterEq = 12, kLessEq = 13, kBitAnd = 14, kBitOr = 15,
  kBitNot = 16, kNewIterator = 17, kLength = 18, kClone = 19, kSetClass = 20, kAddArraySlot = 21, kHasPath = 23,
  kClassOf = 24,
};

// Every member that returns a value pops exactly its operands and leaves one
// result: a sentinel below them stays where it was.
TEST_P(FqfnTest, MembersPopExactlyTheirOperands) {
  // The sentinel takes entry 0 and the kept array entry 1, so a member that pops too much disturbs
  // one of them.
  PushRef(I(4242));
  Ref array = NewObject(kArrayKind, NILREF, {I(1), I(2)});
  int arrayAt = Keep(array);
  struct Case { unsigned index; std::vector<Ref> operands; };
  std::vector<Case> cases = {
      {kAdd, {I(1), I(2)}}, {kSubtract, {I(1), I(2)}}, {kEquals, {I(1), I(1)}}, {kNot, {NILREF}},
      {kNotEquals, {I(1), I(2)}}, {kMultiply, {I(3), I(4)}}, {kDivide, {I(7), I(2)}}, {kDiv, {I(7), I(2)}},
      {kLess, {I(1), I(2)}}, {kGreater, {I(1), I(2)}}, {kGreaterEq, {I(1), I(2)}}, {kLessEq, {I(1), I(2)}},
      {kBitAnd, {I(1), I(2)}}, {kBitOr, {I(1), I(2)}}, {kBitNot, {I(1)}}, {kClassOf, {I(1)}},
      {kClone, {I(1)}},
  };
  // These operands are all immediates, so the list stays valid even when a call allocates, as 7 /
  // 2 does for its real. The calls below read the array from its entry each time instead.
  for (const Case& c : cases) Run(c.index, c.operands);
  Run(kAref, {machine.refStack[arrayAt], I(0)});
  Run(kSetAref, {machine.refStack[arrayAt], I(0), I(9)});
  Run(kLength, {machine.refStack[arrayAt]});
  Run(kNewIterator, {machine.refStack[arrayAt], NILREF});
  Run(kAddArraySlot, {machine.refStack[arrayAt], I(3)});
  EXPECT_EQ(machine.refStackTop, arrayAt);
  EXPECT_EQ(machine.refStack[0], I(4242));
}

// An integer Ref holds -2^29 to 2^29-1 and results are kept modulo 2^30. So 536870911 + 1 becomes
// -536870912, 65536 * 65536 = 2^32 becomes 0, and (2^29-1)^2 = 2^58 - 2^30 + 1 becomes 1. kDiv
// truncates toward zero: -7 by 2 gives -3, not -4.
TEST_P(FqfnTest, IntegerArithmeticWrapsTo30Bits) {
  struct Case { unsigned index; int32_t l, r, result; };
  const Case cases[] = {
      {kAdd, 536870911, 1, -536870912},       {kSubtract, -536870912, 1, 536870911},
      {kMultiply, 65536, 65536, 0},           {kMultiply, -536870912, -1, -536870912},
      {kMultiply, 536870911, 536870911, 1},   {kDivide, -536870912, -1, -536870912},
      {kDiv, -536870912, -1, -536870912},     {kDiv, -7, 2, -3},
      {kDiv, 7, -2, -3},                      {kDivide, -6, 3, -2},
      {kBitAnd, -1, 5, 5},                    {kBitOr, -536870912, 1, -536870911},
  };
  for (const Case& c : cases) {
    Ref r = Run(c.index, {I(c.l), I(c.r)});
    // Asserted, not expected, so that RefToInteger is never applied to a real.
    ASSERT_TRUE(IsInteger(r)) << FqfnTable[c.index].name << " " << c.l << " " << c.r;
    EXPECT_EQ(RefToInteger(r), c.result) << FqfnTable[c.index].name << " " << c.l << " " << c.r;
  }
  EXPECT_EQ(Run(kBitNot, {I(-536870912)}), I(536870911));
}

TEST_P(FqfnTest, InexactQuotientsAndRealOperandsGiveNewReals) {
  // kDivide yields a real only when the quotient is inexact: -7 / 2 is -3.5, while -6 / 3 stays
  // the integer -2 in the test above.
  Ref r = Run(kDivide, {I(-7), I(2)});
  ASSERT_TRUE(IsReal(r));
  EXPECT_EQ(RealValue(r), -3.5);
  int realAt = Keep(MakeReal(2.5));
  r = Run(kMultiply, {I(2), machine.refStack[realAt]});
  ASSERT_TRUE(IsReal(r));
  EXPECT_EQ(RealValue(r), 5.0);
  EXPECT_EQ(RealValue(machine.refStack[realAt]), 2.5);  // operands are never changed
  // With a real operand the integer 0 is divided as 0.0, which gives infinity instead of a
  // failure.
  r = Run(kDivide, {machine.refStack[realAt], I(0)});
  EXPECT_TRUE(std::isinf(RealValue(r)));
}

// The integer operand is replaced by a real in its own stack entry; the
// other stays, moved by any collection.
TEST_P(FqfnTest, EnsureNumberOperandsReplacesTheIntegerEntry) {
  PushRef(MakeReal(1.5));
  PushRef(I(3));
  // The result tells the caller which arithmetic applies: true when a real was present and both
  // entries are now reals, false when both are integers and were left as they were.
  EXPECT_TRUE(EnsureNumberOperands());
  ASSERT_TRUE(IsReal(machine.refStack[0]) && IsReal(machine.refStack[1]));
  EXPECT_EQ(RealValue(machine.refStack[0]), 1.5);
  EXPECT_EQ(RealValue(machine.refStack[1]), 3.0);
  DropRefs(2);
  PushRef(I(4));
  PushRef(I(5));
  EXPECT_FALSE(EnsureNumberOperands());
  EXPECT_EQ(machine.refStack[0], I(4));
  EXPECT_EQ(machine.refStack[1], I(5));
}

TEST_P(FqfnTest, EqualityByWordValueAndSymbolName) {
  int a = Keep(NewStringFromText("abc"));
  int b = Keep(NewStringFromText("abc"));
  // Strings are equal only as the same object; equal text in two objects gives nil. Reals, by
  // contrast, compare by value.
  EXPECT_EQ(Run(kEquals, {machine.refStack[a], machine.refStack[b]}), NILREF);
  EXPECT_EQ(Run(kEquals, {machine.refStack[a], machine.refStack[a]}), TRUEREF);
  int x = Keep(MakeReal(1.5));
  int y = Keep(MakeReal(1.5));
  EXPECT_EQ(Run(kEquals, {machine.refStack[x], machine.refStack[y]}), TRUEREF);
  int nan = Keep(MakeReal(std::nan("")));
  EXPECT_EQ(Run(kEquals, {machine.refStack[nan], machine.refStack[nan]}), TRUEREF);  // the same word
  int nan2 = Keep(MakeReal(std::nan("")));
  // Two separate NaN objects differ as words, so the comparison falls through to the values, and
  // NaN is unequal to itself.
  EXPECT_EQ(Run(kEquals, {machine.refStack[nan], machine.refStack[nan2]}), NILREF);
  PackageBlock pkg;
  Ref packageSymbol = pkg.Symbol("Foo");
  int heapSymbol = Keep(MakeSymbol("FOO"));
  // Symbols match by name without regard to case, so "Foo" in a package equals "FOO" in the heap
  // although they are different objects.
  EXPECT_EQ(Run(kEquals, {packageSymbol, machine.refStack[heapSymbol]}), TRUEREF);
  EXPECT_EQ(Run(kEquals, {I(3), MakeCharacter('3')}), NILREF);
}

TEST_P(FqfnTest, GreaterOrEqualOnTwoStringsIsRefused) {
  int a = Keep(NewStringFromText("a"));
  PushRef(machine.refStack[a]);
  PushRef(machine.refStack[a]);
  // Both operands are the same string, so even identity does not get past the type check.
  EXPECT_FATAL(CallFqfn(kGreaterEq), "Comparison: invalid operands\n");
}

TEST_P(FqfnTest, ArefChecksInOrder) {
  Ref array = NewObject(kArrayKind, NILREF, {I(1)});
  int at = Keep(array);
  struct Case { std::vector<Ref> operands; const char* message; };
  // The first case breaks two rules at once, a nil object and a negative index. The index message
  // wins, which shows that the index is checked before the object.
  const std::vector<Case> cases = {
      {{NILREF, I(-1)}, "Aref: index for aref/set-aref must be non-negative\n"},
      {{machine.refStack[at], NILREF}, "Aref: index for aref/set-aref must be an integer\n"},
      {{TRUEREF, I(0)}, "Aref: object for aref/set-aref can't be immediate\n"},
      {{machine.refStack[at], I(1)}, "Aref: array index out of bounds\n"},
  };
  for (const Case& c : cases) {
    // A fatal call leaves no result to pop, so the top is put back by hand and the kept array
    // stays in its entry for the next case.
    int top = machine.refStackTop;
    for (Ref r : c.operands) PushRef(r);
    EXPECT_FATAL(CallFqfn(kAref), c.message);
    machine.refStackTop = top;
  }
  // A string made at run time has no terminator to index.
  Ref s = NewStringFromText("Hi");
  EXPECT_EQ(CharacterCode(Run(kAref, {s, I(1)})), uint32_t{'i'});
  PushRef(s);
  // "Hi" has units 0 and 1, so 2 is the first index past the end.
  PushRef(I(2));
  EXPECT_FATAL(CallFqfn(kAref), "Aref: string index out of bounds\n");
}

TEST_P(FqfnTest, ReadOnlyObjectsRefuseWrites) {
  PackageBlock pkg;
  Ref array = pkg.Object(kArrayKind, NILREF, {I(1)});
  pkg.Seal();
  PushRef(array);
  PushRef(I(0));
  PushRef(I(2));
  // Index 0 exists in this one-element array, so being read-only is the only reason left to refuse
  // the write.
  EXPECT_FATAL(CallFqfn(kSetAref), "Aref: read-only\n");
  ResetStacks();
  PushRef(array);
  PushRef(I(2));
  EXPECT_FATAL(CallFqfn(kAddArraySlot), "FqfnAddArraySlot: read-only\n");
  ResetStacks();
  PushRef(array);
  PushRef(NILREF);
  EXPECT_FATAL(CallFqfn(kSetClass), "FqfnSetClass: read-only\n");
  // A clone is writable.
  Ref copy = Run(kClone, {array});
  EXPECT_EQ(Run(kSetAref, {copy, I(0), I(5)}), I(5));
}

TEST_P(FqfnTest, AddArraySlotKeepsElementsAcrossCollections) {
  int at = Keep(NewObject(kArrayKind, NILREF, {}));
  for (int32_t i = 0; i < 40; i++) {
    MakeReal(i);  // garbage, so growth must collect in a small heap
    // The array is read from its entry on every round, since growth or a collection may have moved
    // it. The call returns the value added, not the array.
    EXPECT_EQ(Run(kAddArraySlot, {machine.refStack[at], I(i)}), I(i));
  }
  ASSERT_EQ(SlotCount(ObjectAddress(machine.refStack[at])), 40u);
  for (uint32_t i = 0; i < 40; i++) EXPECT_EQ(GetElement(machine.refStack[at], i), I(static_cast<int32_t>(i)));
}

TEST_P(FqfnTest, SetClassOnAFrameAddsTheClassSlot) {
  // PopObject expects the class deepest and the slots above it. Here I(0) is the map's class and
  // nil its single slot, the link to a parent map; the frame then takes the map in its class
  // position and has no slots.
  PushRef(I(0));
  PushRef(NILREF);
  Ref map = PopObject(kArrayKind, 1);  // a map with no names
  PushRef(map);
  Ref frame = PopObject(kFrameKind, 0);
  int at = Keep(frame);
  // With no class slot to consult, a frame answers with the general name "frame".
  Ref cls = Run(kClassOf, {machine.refStack[at]});
  EXPECT_TRUE(SymbolIsNamed(cls, "frame"));
  int nameAt = Keep(MakeSymbol("bar"));
  Ref result = Run(kSetClass, {machine.refStack[at], machine.refStack[nameAt]});
  EXPECT_TRUE(SymbolIsNamed(Run(kClassOf, {result}), "bar"));
  // The frame began with no slots, so a count of 1 shows that exactly the class slot was added.
  EXPECT_EQ(SlotCount(ObjectAddress(result)), 1u);
}

TEST_P(FqfnTest, ClassOfEveryKind) {
  PackageBlock pkg;
  Ref symbolLike = pkg.Object(kArrayKind, kSymbolClass, {});
  Ref foo = pkg.Symbol("foo");
  Ref classed = pkg.Object(kBinaryKind, foo, {});
  Ref weird = pkg.Object(0x42, foo, {});
  struct Case { Ref value; const char* name; };
  // The object's kind decides before its class word does: the binary reports its class foo, but
  // the object of kind 0x42 is Weird_Immediate despite carrying the same class. kSymbolClass on
  // its own is an immediate, yet an array that has it as class counts as a symbol.
  const Case cases[] = {{I(5), "int"}, {MakeCharacter('a'), "char"}, {TRUEREF, "Boolean"},
                        {NILREF, "Weird_Immediate"}, {kSymbolClass, "Weird_Immediate"},
                        {symbolLike, "symbol"}, {foo, "symbol"}, {classed, "foo"}, {weird, "Weird_Immediate"}};
  for (const Case& c : cases) EXPECT_TRUE(SymbolIsNamed(Run(kClassOf, {c.value}), c.name)) << c.name;
  EXPECT_EQ(Run(kClassOf, {0x33u}), NILREF);  // a magic pointer
}

// A fixture class of its own gives this case a separate suite, which then needs its own
// instantiation.
class IteratorFrameTest : public FqfnTest {};
INSTANTIATE_TEST_SUITE_P(Torture, IteratorFrameTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// Frames with slots but no names in their own map, or none at all, or a map
// that is no array, come only from package data: they start at the first map
// that holds a name, or are done at once; nothing is read outside an object.
TEST_P(IteratorFrameTest, MapsWithoutNames) {
  PackageBlock pkg;
  Ref a = pkg.Symbol("a");
  // Slot 0 of a map is the parent map and names start at slot 1. So upper names one slot, while
  // own has only the link to upper and adds none.
  Ref upper = pkg.Object(kArrayKind, I(0), {NILREF, a});
  Ref own = pkg.Object(kArrayKind, I(0), {upper});
  Ref empty = pkg.Object(kArrayKind, I(0), {NILREF});
  Ref bare = pkg.Object(kArrayKind, I(0), {});
  Ref frames[] = {pkg.Object(kFrameKind, own, {I(7)}), pkg.Object(kFrameKind, empty, {I(7)}),
                  pkg.Object(kFrameKind, bare, {I(7)}), pkg.Object(kFrameKind, I(3), {I(7)})};
  Ref it = Run(kNewIterator, {frames[0], NILREF});
  EXPECT_EQ(GetElement(it, kIterKey), a);
  EXPECT_EQ(GetElement(it, kIterValue), I(7));
  EXPECT_EQ(GetElement(it, kIterCurrentMap), upper);
  // The length still reports the frame's one slot; the nil map and nil key are what mark the
  // iterator as done.
  for (int i = 1; i < 4; i++) {
    it = Run(kNewIterator, {frames[i], NILREF});
    EXPECT_EQ(GetElement(it, kIterCurrentMap), NILREF) << i;
    EXPECT_EQ(GetElement(it, kIterKey), NILREF) << i;
    EXPECT_EQ(GetElement(it, kIterLength), I(1)) << i;
  }
}

TEST_P(FqfnTest, HasPathOnlyOnFrames) {
  Ref array = NewObject(kArrayKind, NILREF, {I(1)});
  PushRef(array);
  PushRef(I(0));
  // Index 0 does exist in the array, so the refusal rests on the kind of object and not on a
  // missing element.
  EXPECT_FATAL(CallFqfn(kHasPath), "FqfnHasPath: only frames supported\n");
}

TEST_P(FqfnTest, InvalidIndex) {
  // One past kClassOf and a far larger number, to cover the edge of the table as well as a wild
  // index.
  EXPECT_FATAL(CallFqfn(25), "CallFqfn: invalid primitive function index\n");
  EXPECT_FATAL(CallFqfn(0xFFFF), "CallFqfn: invalid primitive function index\n");
}

}  // namespace
