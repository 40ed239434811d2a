// The printer in-process: real formatting, printDepth from the global frame,
// and the nesting bound that keeps cyclic values from exhausting the host stack.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/igfn_table.h"
#include "heap_fixtures.h"
#include "host/run_sequence.h"
#include "printer/printer.h"

namespace {

// Each test runs twice, with gcTorture off and on, so a ref that must outlive an allocation is
// kept on the ref stack and read again from there.
class PrinterTest : public MemoryTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = GetParam();
  }
  int32_t HeapSize() const override { return 65536; }
  std::string Printed(Ref value, bool quote = true) {
    FILE* f = std::tmpfile();
    PrintObject(value, f, quote);
    // A finished print must bring printLevel back to its resting value of -1, also when the depth
    // limit cut the output short.
    EXPECT_EQ(printLevel, -1);
    std::string out;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
  }
  void SetPrintDepth(Ref value) {
    // The value waits on the ref stack because making the symbol may allocate and so collect;
    // popping it afterwards gives a ref that is still current.
    PushRef(value);
    Ref name = MakeSymbol("printDepth");
    SetSlot(machine.globalFrame, name, PopRef());
  }
  std::string Real(double v) {
    PushRef(MakeReal(v));
    RealText text;
    return RealToString(PopRef(), text);
  }
  // A heap array holding itself as its only element.
  Ref Cycle() {
    // The array is made with nil first, since its own ref exists only after the allocation. The
    // result is not rooted, so callers pass it to Keep before allocating again.
    Ref a = NewObject(kArrayKind, NILREF, {NILREF});
    Slot(ObjectAddress(a), 0) = a;
    return a;
  }
};

INSTANTIATE_TEST_SUITE_P(Torture, PrinterTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// Six significant digits are kept: 123456.7 rounds to 123457, while 1000000 needs a seventh and
// takes the exponent form. On the small side 0.0001 stays plain and 0.00001 does not. The sign of
// a NaN selects between its two texts.
TEST_P(PrinterTest, RealsFollowPercentGAndTheSpecialTexts) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {1.5, "1.5"},          {1000000.0, "1e+06"}, {0.0001, "0.0001"},   {0.00001, "1e-05"},
      {100.0, "100"},        {-0.0, "-0"},         {123456.7, "123457"}, {HUGE_VAL, "1.#INF0"},
      {-HUGE_VAL, "-1.#INF0"}, {std::nan(""), "1.#QNAN"}, {-std::nan(""), "-1.#IND0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.value), c.text) << c.value;
}

TEST_P(PrinterTest, WithoutAGlobalFramePrintDepthIsZero) {
  // Making the outer array may move the inner one, so the inner ref is stored only afterwards,
  // from its stack slot.
  int inner = Keep(NewObject(kArrayKind, NILREF, {MakeCharacter('x')}));
  Ref outer = NewObject(kArrayKind, NILREF, {NILREF});
  Slot(ObjectAddress(outer), 0) = machine.refStack[inner];
  // At depth 0 the outermost array still opens, but an array inside it becomes a placeholder.
  // Immediate values such as $x are not cut.
  EXPECT_EQ(Printed(outer), "[<array>]");
  EXPECT_EQ(Printed(machine.refStack[inner]), "[$x]");
}

TEST_P(PrinterTest, PrintDepthComesFromTheGlobalFrame) {
  CreateGlobalFrame();
  int a = Keep(Cycle());
  EXPECT_EQ(Printed(machine.refStack[a]), "[<array>]");
  // A depth of n prints n + 1 levels: 2 gives three brackets before the placeholder, and -1 leaves
  // no level even for the outermost array. A value that is not an integer, like the character
  // below, counts as 0.
  SetPrintDepth(IntegerToRef(2));
  EXPECT_EQ(Printed(machine.refStack[a]), "[[[<array>]]]");
  SetPrintDepth(IntegerToRef(-1));
  EXPECT_EQ(Printed(machine.refStack[a]), "<array>");
  SetPrintDepth(MakeCharacter('9'));
  EXPECT_EQ(Printed(machine.refStack[a]), "[<array>]");
}

// A huge printDepth with a cycle, and a binary object that is its own class:
// both stop at a fixed nesting level.
TEST_P(PrinterTest, CyclesAreBoundedWhateverThePrintDepth) {
  CreateGlobalFrame();
  int a = Keep(Cycle());
  SetPrintDepth(IntegerToRef(1000000));
  std::string out = Printed(machine.refStack[a]);
  // The fixed bound acts like a printDepth of 1024: levels 0 to 1024 open a bracket and the next
  // one is the placeholder.
  const size_t levels = 1025;
  EXPECT_EQ(out, std::string(levels, '[') + "<array>" + std::string(levels, ']'));
  Ref b = NewBinary(NILREF, 2);
  ClassWord(ObjectAddress(b)) = b;
  out = Printed(b);
  std::string unit = "<Binary, class ";
  size_t count = 0;
  for (size_t at = out.find(unit); at != std::string::npos; at = out.find(unit, at + 1)) count++;
  // A class that is itself a binary object is printed as a nested value, so every class step uses
  // up one level, just as array elements do.
  EXPECT_EQ(count, levels);
  EXPECT_NE(out.find("<binary>, length 2>"), std::string::npos);
}

TEST_P(PrinterTest, TheTableOfForms) {
  PackageBlock pkg;
  Ref foo = pkg.Symbol("foo");
  Ref array = pkg.Symbol("ARRAY");
  struct Case { Ref value; bool quote; const char* text; };
  // The integer is the smallest a ref can hold, -2^29. A character prints its low byte, so 0x141
  // gives A, and code 13 comes out as a newline. Turning quote off does not reach array elements:
  // $c keeps its dollar sign. The class ARRAY matches the plain array class whatever its case and
  // gets no prefix, while foo does. An immediate or object kind with no known form prints nothing.
  const Case cases[] = {
      {IntegerToRef(-536870912), true, "-536870912"},
      {MakeCharacter(0x141), true, "$A"},
      {MakeCharacter(13), false, "\n"},
      {0x32u, true, "#32"},
      {0x00FFFFF2u, true, "#FFFFF2"},
      {0x13u, true, ""},
      {pkg.Object(kBinaryKind, foo, {0}), true, "<foo, length 4>"},
      {pkg.Object(kBinaryKind, IntegerToRef(-1), {}), true, "<Binary, class -1, length 0>"},
      {pkg.Object(kArrayKind, array, {MakeCharacter('c')}), false, "[$c]"},
      {pkg.Object(kArrayKind, foo, {}), true, "[foo: ]"},
      {pkg.Object(kArrayKind, IntegerToRef(2), {TRUEREF, NILREF}), true, "[2: TRUE, NIL]"},
      {pkg.Object(kFrameKind, NILREF, {}), true, "<frame>"},
      {pkg.Object(0x42, NILREF, {}), true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Printed(c.value, c.quote), c.text);
  Ref s = NewStringFromText("a\rb");
  EXPECT_EQ(Printed(s, true), "\"a\nb\"");
  EXPECT_EQ(Printed(s, false), "a\nb");
}

// Printing a class that is an array looks up printDepth, which makes the
// symbol when the heap has none (here the global frame names a package symbol)
// and so may collect: the binary object's length must not be read after that.
TEST_P(PrinterTest, ABinaryObjectKeepsItsLengthAcrossThePrintOfItsClass) {
  PackageBlock pkg;
  Ref map = pkg.Object(kArrayKind, IntegerToRef(0), {NILREF, pkg.Symbol("printDepth")});
  // A printDepth of 1 is needed here: the class array sits one level below the binary object and
  // would otherwise print as <array> instead of [1].
  machine.globalFrame = pkg.Object(kFrameKind, map, {IntegerToRef(1)});
  Ref cls = pkg.Object(kArrayKind, NILREF, {IntegerToRef(1)});
  int garbage = Keep(NewBinary(NILREF, 4));  // the new symbol takes its place
  int b = Keep(NewBinary(cls, 4));
  machine.refStack[garbage] = NILREF;  // garbage below the object: a collection moves it
  EXPECT_EQ(Printed(machine.refStack[b]), "<Binary, class [1], length 4>");
}

TEST_P(PrinterTest, PrintFrameMapShowsTheOwnMapOnly) {
  PackageBlock pkg;
  Ref upper = pkg.Object(kArrayKind, IntegerToRef(0), {NILREF, pkg.Symbol("a")});
  // Slot 0 of a map holds the map above it, and the names follow. Only b and c belong to this map,
  // so the inherited a must not appear.
  Ref own = pkg.Object(kArrayKind, IntegerToRef(0), {upper, pkg.Symbol("b"), pkg.Symbol("c")});
  Ref frame = pkg.Object(kFrameKind, own, {IntegerToRef(1), IntegerToRef(2), IntegerToRef(3)});
  Ref notAMap = pkg.Object(kFrameKind, IntegerToRef(5), {});
  testing::internal::CaptureStdout();
  PushRef(frame);
  CallIgfn(MakeSymbol("_PrintFrameMap"), 1);
  EXPECT_EQ(PopRef(), TRUEREF);
  PushRef(notAMap);
  CallIgfn(MakeSymbol("_PrintFrameMap"), 1);
  EXPECT_EQ(PopRef(), TRUEREF);
  std::fflush(stdout);
  // The first call prints each name with a tab and then a newline. The frame without a map adds
  // only its newline, yet still returns TRUE.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "b\tc\t\n\n");
  testing::internal::CaptureStderr();
  PushRef(IntegerToRef(5));
  CallIgfn(MakeSymbol("_PrintFrameMap"), 1);
  EXPECT_EQ(PopRef(), NILREF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Igfn_PrintFrameMap: Not a frame\n");
}

}  // namespace
