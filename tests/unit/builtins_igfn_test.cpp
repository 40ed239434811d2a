// The built-in global functions in-process: dispatch, argument words, the
// number edge cases, text, bytes, lengths and standard input.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "builtins/igfn_table.h"
#include "builtins/kernel_table.h"
#include "heap_fixtures.h"
#include "host/interrupt.h"
#include "host/run_sequence.h"

namespace {

// Calls the built-in global functions by name, as the interpreter would, and checks results,
// failure messages and what is left behind. Call pushes the arguments, looks the name up through
// CallIgfn, then requires one result on the stack and nil in every machine.IgfnArgs word. Int and
// Text turn results into plain C++ values for comparison. Tests run with gcTorture off and on, so
// heap values needed later are parked with Keep and read back by index. After an expected failure
// the stacks have to be reset before the next call.
class IgfnTest : public MemoryTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = GetParam();
  }
  // Calls the built-in by name with the arguments; returns its result.
  Ref Call(const char* name, std::vector<Ref> args) {
    int before = machine.refStackTop;
    for (Ref r : args) PushRef(r);
    // Made after the pushes because creating the symbol may allocate, and the stack is what keeps
    // the arguments alive and up to date through a collection.
    Ref symbol = MakeSymbol(name);
    CallIgfn(symbol, static_cast<unsigned>(args.size()));
    EXPECT_EQ(machine.refStackTop, before + 1) << name;
    for (Ref word : machine.IgfnArgs) EXPECT_EQ(word, NILREF) << name;
    return PopRef();
  }
  int32_t Int(const char* name, std::vector<Ref> args) {
    Ref r = Call(name, args);
    EXPECT_TRUE(IsInteger(r)) << name;
    return RefToInteger(r);
  }
  static Ref I(int32_t v) { return IntegerToRef(v); }
  std::string Text(Ref string) {
    std::string out;
    // Each unit is cut to its low byte, so 0x20AC comes out as 0xAC. Tests with wider characters
    // must check StringUnit as well.
    for (uint32_t i = 0; i < StringLength(string); i++) out += static_cast<char>(StringUnit(string, i));
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Torture, IgfnTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

TEST_P(IgfnTest, TableRowsAreTheBuiltInsInOrder) {
  EXPECT_STREQ(IgfnTable[0].name, "<<");
  // The later rows also guard the order: a row inserted or removed before them would shift these
  // positions.
  EXPECT_STREQ(IgfnTable[30].name, "Write");
  EXPECT_EQ(IgfnTable[22].parameters, 3u);  // Perform
  EXPECT_EQ(IgfnTable[2].parameters, 0u);   // _GetChar
}

// Both failures leave every argument on the stack and the argument words nil.
TEST_P(IgfnTest, NameAndCountAreCheckedBeforeAnythingIsPopped) {
  PushRef(I(1));
  PushRef(I(2));
  Ref name = MakeSymbol("print");
  EXPECT_FATAL(CallIgfn(name, 2), "CallIgfn: wrong number of parameters for print\n");
  // The top is the index of the last entry, so 1 means both arguments are still there, and the
  // second call reuses them.
  EXPECT_EQ(machine.refStackTop, 1);
  name = MakeSymbol("Prints");
  EXPECT_FATAL(CallIgfn(name, 2), "CallIgfn: no built-in global function: Prints\n");
  EXPECT_EQ(machine.refStackTop, 1);
  for (Ref word : machine.IgfnArgs) EXPECT_EQ(word, NILREF);
}

// The kernels' names carry a prefix no NewtonScript identifier holds, so
// none can be a period global or one of the built-ins.
TEST_P(IgfnTest, KernelNamesKeepTheirOwnPrefix) {
  for (const KernelRow& kernel : KernelTable) {
    // rfind limited to position 0 is a starts-with test, so the prefix must come first and not
    // merely occur in the name.
    EXPECT_EQ(std::string(kernel.name).rfind("ktr:", 0), 0u) << kernel.name;
    for (const IgfnRow& builtIn : IgfnTable) EXPECT_FALSE(NamesEqual(kernel.name, builtIn.name)) << kernel.name;
  }
}

// Kernels that allocate read their arguments again afterwards: with every
// allocation collecting (and the heap checked after each), the results are
// still made of the arguments given.
TEST_P(IgfnTest, KernelsReadTheirArgumentsAfterEachAllocation) {
  verifyAfterCollection = true;
  int first = Keep(NewStringFromText("ab"));
  int second = Keep(NewStringFromText("Cd"));
  // The nil goes deepest as the array's class, followed by the four elements PopObject is told to
  // take. The strings are read from their entries because making the second may have moved the
  // first.
  PushRef(NILREF);
  PushRef(machine.refStack[first]);
  PushRef(I(-5));
  PushRef(MakeCharacter(0x20AC));
  PushRef(machine.refStack[second]);
  int parts = Keep(PopObject(kArrayKind, 4));
  Ref joined = Call("ktr:Stringer", {machine.refStack[parts]});
  // The literal is split because C and d are hex digits and would otherwise be read as part of the
  // \xAC escape. Text shows only the low byte of the fourth part, so the next line checks the
  // whole unit.
  EXPECT_EQ(Text(joined), std::string("ab-5\xAC") + "Cd");
  EXPECT_EQ(StringUnit(joined, 4), 0x20ACu);
  // Start 1 and count 3 take units 1 to 3 of "ab-5", giving "b-5".
  EXPECT_EQ(Text(Call("ktr:SubStr", {joined, I(1), I(3)})), "b-5");
  Ref grown = Call("ktr:ArrayInsert", {machine.refStack[parts], machine.refStack[second], I(0)});
  ASSERT_EQ(SlotCount(ObjectAddress(grown)), 5u);
  EXPECT_EQ(Text(GetElement(grown, 0)), "Cd");
  EXPECT_EQ(Text(GetElement(grown, 1)), "ab");
  EXPECT_EQ(RealValue(Call("ktr:Sqrt", {I(9)})), 3.0);
  Ref s = machine.refStack[first];
  // The string is its own search text, so the kernel changes the very object it is matching
  // against. It returns the number of replacements, and the new text shows through the original
  // entry.
  EXPECT_EQ(Call("ktr:StrReplace", {s, s, machine.refStack[second], NILREF}), I(1));
  EXPECT_EQ(Text(machine.refStack[first]), "Cd");
}

// The count is taken modulo 32 and the result is kept to 30 bits. So 1 << 29 lands on the sign bit
// and gives -536870912, 1 << 30 gives 0, and a count of 32 changes nothing. A count of -31 acts as
// 1, which makes 5 >> -31 equal 2. Right shifts keep the sign.
TEST_P(IgfnTest, ShiftsUseTheLowFiveBitsOfTheCount) {
  struct Case { const char* name; int32_t a, b, result; };
  const Case cases[] = {
      {"<<", 1, 29, -536870912}, {"<<", 1, 30, 0},   {"<<", 3, 32, 3},    {"<<", 1, -1, 0},
      {"<<", -1, 31, 0},         {">>", -8, 1, -4},  {">>", -1, 40, -1},  {">>", 536870911, 29, 0},
      {">>", -536870912, 31, -1}, {">>", 5, -31, 2}, {">>", 5, 32, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(Int(c.name, {I(c.a), I(c.b)}), c.result) << c.name << c.a << " " << c.b;
}

// A floor that fits 32 bits is cut to 30: 2147483647.9 gives 2^31-1 and so -1. Beyond that range
// the result is plainly 0, not a wrapped value: 1e10 modulo 2^30 would be 336323584. Infinities
// and NaN give 0 too, while the smallest negative real still rounds down to -1.
TEST_P(IgfnTest, FloorNeverConvertsOutOfRange) {
  struct Case { double value; int32_t result; };
  const Case cases[] = {
      {-2.5, -3}, {2.5, 2}, {-0.0, 0}, {536870912.0, -536870912}, {1e10, 0}, {-1e10, 0},
      {2147483647.9, -1}, {2147483648.0, 0}, {-2147483648.0, 0}, {-2147483649.0, 0},
      {HUGE_VAL, 0}, {-HUGE_VAL, 0}, {std::nan(""), 0}, {-std::nan(""), 0}, {4.9e-324, 0}, {-4.9e-324, -1},
  };
  for (const Case& c : cases) {
    PushRef(MakeReal(c.value));
    Ref real = PopRef();
    EXPECT_EQ(Int("Floor", {real}), c.result) << c.value;
  }
  EXPECT_EQ(Call("Floor", {I(-7)}), I(-7));
}

TEST_P(IgfnTest, NumberHandlers) {
  // The remainder takes the sign of the dividend: -7 mod 2 is -1 and 7 mod -2 is 1.
  EXPECT_EQ(Int("mod", {I(-7), I(2)}), -1);
  EXPECT_EQ(Int("mod", {I(7), I(-2)}), 1);
  EXPECT_EQ(Int("mod", {I(-536870912), I(-1)}), 0);
  EXPECT_FATAL(Call("mod", {I(1), I(0)}), "IgfnMod: division by zero\n");
  ResetStacks();
  // The positive counterpart, 2^29, does not fit in 30 bits and wraps back to the same value.
  EXPECT_EQ(Int("negate", {I(-536870912)}), -536870912);
  Ref r = Call("negate", {MakeReal(1.5)});
  ASSERT_TRUE(IsReal(r));
  EXPECT_EQ(RealValue(r), -1.5);
  EXPECT_EQ(Int("BNot", {I(5)}), -6);
  // Only the low 16 bits count: 65601 is 65536 + 65, which leaves 65 for 'A', and -1 leaves
  // 0xFFFF.
  EXPECT_EQ(Call("Chr", {I(65601)}), MakeCharacter('A'));
  EXPECT_EQ(Call("Chr", {I(-1)}), MakeCharacter(0xFFFF));
  EXPECT_EQ(Int("Ord", {MakeCharacter(0xFFFF)}), 65535);
  r = Call("Real", {I(-536870912)});
  ASSERT_TRUE(IsReal(r));
  EXPECT_EQ(RealValue(r), -536870912.0);
}

TEST_P(IgfnTest, InternBoundAndBytes) {
  std::string s254(254, 'x');
  Ref sym = Call("Intern", {NewStringFromText(s254.c_str())});
  ASSERT_TRUE(IsSymbol(sym));
  EXPECT_EQ(std::string(SymbolName(sym)), s254);
  std::string s255(255, 'x');
  Ref s = NewStringFromText(s255.c_str());
  EXPECT_FATAL(Call("Intern", {s}), "IgfnIntern: string must be 254 or less characters long\n");
  ResetStacks();
  // Units above 255 lose their high byte; a low byte of 0 ends the name.
  Ref unusual = NewStringFromText("abc");
  // A raw pointer into the heap, so both writes must come before the next allocation can move the
  // string. Units are stored high byte first, which is why offset 0 changes the high byte of 'a'
  // and offset 3 the low byte of 'b'.
  uint8_t* p = Payload(ObjectAddress(unusual));
  p[0] = 0x01;  // 'a' becomes 0x161
  p[3] = 0x00;  // 'b' becomes 0
  sym = Call("Intern", {unusual});
  EXPECT_EQ(std::string(SymbolName(sym)), "a");
  int foo = Keep(MakeSymbol("FOO"));
  sym = Call("Intern", {NewStringFromText("Foo")});
  // Compared as words, so a new symbol with the same name would not do; the lookup ignores case.
  EXPECT_EQ(sym, machine.refStack[foo]);  // the existing symbol
}

TEST_P(IgfnTest, SymbolNameAndRealNumberStrMakeStringsWithoutTerminator) {
  PushRef(MakeSymbol("Hello"));
  Ref string = Call("_SymbolName", {PopRef()});
  ASSERT_TRUE(IsString(string));
  // Five units of two bytes make 10; a terminator would make it 12.
  EXPECT_EQ(PayloadSize(ObjectAddress(string)), 10u);
  EXPECT_EQ(Text(string), "Hello");
  PushRef(MakeReal(-HUGE_VAL));
  string = Call("_RealNumberStr", {PopRef()});
  EXPECT_EQ(Text(string), "-1.#INF0");
  EXPECT_EQ(Int("StrLen", {string}), 8);
  // A symbol of a package without its terminator: the name ends with the payload.
  PackageBlock pkg;
  // The payload is two words, and the name begins after the first. The four bytes of 0x41 run to
  // the very end, so the length has to come from the payload size and not from a search for a zero
  // byte.
  Ref sym = pkg.Object(kBinaryKind, kSymbolClass, {0, 0x41414141u});
  EXPECT_EQ(Text(Call("_SymbolName", {sym})), "AAAA");
}

TEST_P(IgfnTest, BytesAndTheirBounds) {
  Ref s = NewStringFromText("A");
  EXPECT_EQ(Int("ExtractByte", {s, I(1)}), 65);
  // 'A' is stored as the bytes 0x00 0x41, so offset 0 holds the high byte and offset 2 is the
  // first one out of bounds.
  EXPECT_EQ(Int("ExtractByte", {s, I(0)}), 0);
  EXPECT_EQ(Call("StuffByte", {s, I(0), I(-1)}), NILREF);
  // The value -1 was cut to its low byte, 255.
  EXPECT_EQ(Int("ExtractByte", {s, I(0)}), 255);
  struct Case { const char* name; std::vector<Ref> args; const char* message; };
  const std::vector<Case> cases = {
      {"ExtractByte", {s, I(2)}, "IgfnExtractByte: offset out of bounds\n"},
      {"ExtractByte", {s, I(-1)}, "IgfnExtractByte: offset out of bounds\n"},
      {"StuffByte", {s, I(2), I(0)}, "IgfnStuffByte: offset out of bounds\n"},
      {"StuffByte", {s, I(-536870912), I(0)}, "IgfnStuffByte: offset out of bounds\n"},
      {"StuffByte", {I(1), NILREF, NILREF}, "IgfnStuffByte: must be a binary object\n"},
  };
  for (const Case& c : cases) {
    EXPECT_FATAL(Call(c.name, c.args), c.message);
    ResetStacks();
    // A handler that fails midway can leave its arguments in these words, so they are cleared by
    // hand before the next case.
    for (Ref& word : machine.IgfnArgs) word = NILREF;
  }
}

TEST_P(IgfnTest, SetLengthFillsWhatIsNew) {
  int a = Keep(NewObject(kArrayKind, NILREF, {I(1), I(2)}));
  Ref r = Call("SetLength", {machine.refStack[a], I(1)});
  EXPECT_EQ(SlotCount(ObjectAddress(r)), 1u);
  // Shrinking to 1 and growing to 3 must not bring the old second element back: slot 1 held 2 and
  // has to read nil now. The array also keeps its identity.
  r = Call("SetLength", {machine.refStack[a], I(3)});
  ASSERT_EQ(r, machine.refStack[a]);
  EXPECT_EQ(GetElement(r, 0), I(1));
  EXPECT_EQ(GetElement(r, 1), NILREF);
  EXPECT_EQ(GetElement(r, 2), NILREF);
  int b = Keep(NewBinary(NILREF, 3, 0xAB));
  Call("SetLength", {machine.refStack[b], I(1)});
  r = Call("SetLength", {machine.refStack[b], I(5)});
  const uint8_t* p = Payload(ObjectAddress(r));
  EXPECT_EQ(p[0], 0xAB);
  // Bytes 1 and 2 held 0xAB before the shrink, so zeros there show that growth clears reused
  // space.
  for (int i = 1; i < 5; i++) EXPECT_EQ(p[i], 0) << i;
  // The bound is in bytes even for arrays: 4194301 slots of 4 bytes are 16777204, one more than
  // allowed.
  EXPECT_FATAL(Call("SetLength", {machine.refStack[a], I(4194301)}),
               "IgfnSetLength: length must be from 0 to 16777203 bytes\n");
}

// After an Apply the argument words are nil too, although the callee has
// not run yet.
TEST_P(IgfnTest, ApplyPushesElementsThenTheFunction) {
  CreateGlobalFrame();
  Ref args = NewObject(kArrayKind, NILREF, {I(10), I(20)});
  PushRef(I(5));  // not a function: the invoke refuses it after the pushes
  PushRef(args);
  Ref name = MakeSymbol("Apply");
  EXPECT_FATAL(CallIgfn(name, 2), "PushFunction: not a function: function name unknown\n");
  // The elements went on in order, element 0 deepest, the function consumed.
  EXPECT_EQ(machine.refStack[0], I(10));
  EXPECT_EQ(machine.refStack[1], I(20));
}

TEST_P(IgfnTest, PrimClassOfAndIsReadOnly) {
  PackageBlock pkg;
  Ref frame = pkg.Object(kFrameKind, NILREF, {});
  Ref weird = pkg.Object(0x42, NILREF, {});
  struct Case { Ref value; const char* name; };
  // Unlike ClassOf, this reports only the basic kind: an object of kind 0x42 and the magic pointer
  // 0x33 both count as "immediate".
  const Case cases[] = {{frame, "frame"}, {weird, "immediate"}, {I(5), "immediate"}, {0x33u, "immediate"},
                        {kSymbolClass, "immediate"}};
  for (const Case& c : cases) EXPECT_TRUE(SymbolIsNamed(Call("PrimClassOf", {c.value}), c.name)) << c.name;
  // A package object and a magic pointer are read-only; a binary just made in the heap is not.
  EXPECT_EQ(Call("IsReadOnly", {frame}), TRUEREF);
  EXPECT_EQ(Call("IsReadOnly", {0x33u}), TRUEREF);
  EXPECT_EQ(Call("IsReadOnly", {NewBinary(NILREF, 1)}), NILREF);
}

// _GetChar reads standard input as a text stream.
class GetCharTest : public IgfnTest {
 protected:
  void Feed(const std::string& bytes) {
    // One file per process: CTest runs the cases side by side.
    std::string path = testing::TempDir() + "ktr_getchar_input_" + std::to_string(::getpid());
    // Written in binary mode so that carriage returns and the 0x1A byte reach the reader unchanged
    // on any platform.
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Reopening stdin also drops buffered input and an end-of-file state left by an earlier case.
    // A failed assertion here ends only Feed, not the test that called it.
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
  }
  void TearDown() override {
    // The flag is global, so it is cleared here lest it end a later test's read.
    interruptRequested = 0;
    IgfnTest::TearDown();
  }
};
INSTANTIATE_TEST_SUITE_P(Torture, GetCharTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// The bytes CR LF CR CR yield a single character 13, and 0xE9 comes through as a positive code.
// 0x1A ends the input: the c after it is never returned, and asking again gives nil once more. The
// literal is split so that c is not read as a hex digit of \x1A.
TEST_P(GetCharTest, TextModeRules) {
  Feed("a\r\n\r\rb\xE9\x1A" "c");
  std::vector<Ref> got;
  for (int i = 0; i < 6; i++) got.push_back(Call("_GetChar", {}));
  std::vector<Ref> expected = {MakeCharacter('a'), MakeCharacter(13), MakeCharacter('b'), MakeCharacter(0xE9),
                               NILREF, NILREF};
  EXPECT_EQ(got, expected);
}

TEST_P(GetCharTest, AnInterruptDuringTheReadEndsTheRun) {
  Feed("");
  // Set before the call on an empty input: the read meets the end of file at once, and the pending
  // request must end the run instead of returning nil.
  interruptRequested = 1;
  EXPECT_FATAL(Call("_GetChar", {}), "Win32CtrlHandler: quitting on user's request\n");
}

}  // namespace
