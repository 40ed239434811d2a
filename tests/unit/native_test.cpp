// Handles and the native type conversions, in-process. The calls themselves
// are shown end to end by tests/e2e/native with the library of tests/native.
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "builtins/igfn_table.h"
#include "heap_fixtures.h"
#include "native/native.h"

namespace {

// Checks how native values become script objects and go back. MakeHandle keeps a native value in a
// table and gives the script a binary object holding its index there; HandleValue follows the
// index back. The fixture resets the machine and then makes an arena block, from which the tests
// build objects and type symbols. Argument tests push refs on the machine's ref stack and let the
// conversion pop them, while the library tests pass names and handles through machine.IgfnArgs.
// The last tests load, call and free a real shared library.
class NativeTest : public MemoryTest {
 protected:
  int32_t HeapSize() const override { return 256 * 1024; }
  // Made after the machine's reset, which releases every arena block.
  void SetUp() override {
    MemoryTest::SetUp();
    block_.emplace(16384);
  }

  // Reads the first four payload bytes of a handle object, which hold a table index and not the
  // native value. The argument must be a handle, since nothing is checked here.
  uint32_t PayloadIndex(Ref handle) {
    uint32_t index;
    std::memcpy(&index, Payload(ObjectAddress(handle)), 4);
    return index;
  }

  // The name goes in through IgfnArgs[0], which is a root, so the string survives a collection
  // during the call. Setting the slot to nil afterwards lets the string be collected.
  Ref LoadLibrary(const char* name) {
    machine.IgfnArgs[0] = NewStringFromText(name);
    Ref handle = Igfn_Win32LoadLibrary();
    machine.IgfnArgs[0] = NILREF;
    return handle;
  }

  void FreeLibrary(Ref handle) {
    machine.IgfnArgs[0] = handle;
    Igfn_Win32FreeLibrary();
    machine.IgfnArgs[0] = NILREF;
  }

  // Optional, so that its construction can wait for SetUp instead of happening with the fixture.
  std::optional<PackageBlock> block_;
};

// Zero and all ones, in 32 or 64 bits, both mean nil. Going back, nil gives 0, so the all-ones
// form isn't restored.
TEST_F(NativeTest, MakeHandleGivesNilForZeroAndAllOnes) {
  for (uintptr_t v : {uintptr_t{0}, uintptr_t{0xFFFFFFFFu}, ~uintptr_t{0}})
    EXPECT_EQ(MakeHandle(v), NILREF) << std::hex << v;
  EXPECT_EQ(HandleValue(NILREF), 0u);
}

TEST_F(NativeTest, HandleKeepsTheWholeNativeValue) {
  // Values whose low 32 bits are 0 or all ones are real handles here.
  for (uintptr_t v : {uintptr_t{1}, uintptr_t{0xFFFFFFFEu}, uintptr_t{0x100000000u},
                      uintptr_t{0xFFFFFFFF00000001u}, uintptr_t{0x00007F123456789Au}}) {
    Ref h = MakeHandle(v);
    ASSERT_TRUE(IsHandle(h)) << std::hex << v;
    EXPECT_TRUE(SymbolIsNamed(ClassWord(ObjectAddress(h)), "Handle"));
    // The index also keeps clear of 0 and all ones, even for the first handle made after a reset.
    EXPECT_NE(PayloadIndex(h), 0u);
    EXPECT_NE(PayloadIndex(h), 0xFFFFFFFFu);
    EXPECT_EQ(HandleValue(h), v);
  }
}

// Equal values share one entry, so the first loop uses one however often it runs. The second adds
// kHandleTableSize - 1 different values, which fills the table exactly, and the next new value is
// fatal. Reset empties the table.
TEST_F(NativeTest, TheHandleTableIsBoundedButReusesEqualValues) {
  for (uint32_t i = 0; i < 2 * kHandleTableSize; i++) MakeHandle(0xABCD);
  for (uint32_t i = 1; i < kHandleTableSize; i++) MakeHandle(0x10000 + i);
  EXPECT_FATAL(MakeHandle(0x9999), "MakeHandle: too many native handles\n");
  EXPECT_EQ(HandleValue(MakeHandle(0x10005)), 0x10005u);  // what is there still is
  Reset(HeapSize());
  EXPECT_EQ(HandleValue(MakeHandle(0x9999)), 0x9999u);
}

TEST_F(NativeTest, IsHandleWantsFourBytesOfClassHandle) {
  struct Case {
    Ref value;
    bool handle;
  } cases[] = {
      {block_->Object(kBinaryKind, block_->Symbol("handle"), {1}), true},  // any case
      {block_->Object(kBinaryKind, block_->Symbol("HANDLE"), {1}), true},
      {block_->Object(kBinaryKind, block_->Symbol("Handle"), {1, 0}), false},
      {block_->Object(kBinaryKind, block_->Symbol("Handles"), {1}), false},
      {block_->Object(kBinaryKind, NILREF, {1}), false},
      {block_->Object(kArrayKind, block_->Symbol("Handle"), {NILREF}), false},
      {NILREF, false},
      {IntegerToRef(5), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHandle(c.value), c.handle) << std::hex << c.value;
}

// The object has the right class and size, but no MakeHandle call in this test gave out index 77.
// Such a handle must convert to 0 and have no library.
TEST_F(NativeTest, HandleNotMadeInThisRunPassesZero) {
  Ref h = NewBinary(block_->Symbol("Handle"), 4);
  uint32_t index = 77;
  std::memcpy(Payload(ObjectAddress(h)), &index, 4);
  EXPECT_EQ(HandleValue(h), 0u);
  EXPECT_EQ(HandleLibrary(h), nullptr);
}

// Results are cut to the width of their type, then to the 30 bits of a script integer. 0x18000 as
// int16 keeps 0x8000, which is -32768; 0x20000000 as uint32 is one past the largest integer and
// wraps to -0x20000000.
TEST_F(NativeTest, ResultConversions) {
  struct Case {
    uint64_t result;
    NativeType type;
    Ref expected;
  } cases[] = {
      {0x7FFFFFFF, kNativeInt32, IntegerToRef(-1)},
      {0x1FFFFFFF, kNativeInt32, IntegerToRef(0x1FFFFFFF)},
      {0xDEADBEEF00000005u, kNativeInt32, IntegerToRef(5)},  // only the low 32 bits
      {0xFFFFFFFF, kNativeUint32, IntegerToRef(-1)},
      {0x20000000, kNativeUint32, IntegerToRef(-0x20000000)},
      {0x18000, kNativeInt16, IntegerToRef(-32768)},
      {0x17FFF, kNativeInt16, IntegerToRef(32767)},
      {0x1FFFF, kNativeUint16, IntegerToRef(65535)},
      {0x180, kNativeInt8, IntegerToRef(-128)},
      {0x1FF, kNativeUint8, IntegerToRef(255)},
      {0x141, kNativeChar, MakeCharacter('A')},
      {0x12345678, kNativeVoid, IntegerToRef(0)},
      {0, kNativeHandle, NILREF},
      {0xFFFFFFFF, kNativeHandle, NILREF},
      {~uint64_t{0}, kNativeHandle, NILREF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NativeTypeToRef(c.result, c.type), c.expected) << std::hex << c.result << " type " << c.type;
  // The low 32 bits are zero here, so a handle cut to 32 bits would come out as nil.
  EXPECT_EQ(HandleValue(NativeTypeToRef(0x123400000000u, kNativeHandle)), 0x123400000000u);
  EXPECT_FATAL(NativeTypeToRef(1, kNativeBinary), "NativeTypeToRef: invalid output type\n");
}

TEST_F(NativeTest, TypeNamesMatchWholeAndInAnyCase) {
  const char* names[] = {"BINARY", "Char", "handle", "INT8", "int16", "Int32", "uint8", "UINT16", "uInt32", "VOID"};
  // The position in names is the expected code, so the list must stay in the order of the
  // NativeType values.
  for (unsigned code = 0; code < 10; code++) EXPECT_EQ(ResolveNativeType(block_->Symbol(names[code])), code);
  // These are a beginning of a valid name or a valid name with more after it, so a prefix
  // comparison would wrongly accept some.
  for (const char* name : {"int", "int320", "uint", "bin"})
    EXPECT_FATAL(ResolveNativeType(block_->Symbol(name)),
                 std::string("ResolveNativeType: unsupported type ") + name + "\n");
  EXPECT_FATAL(ResolveNativeType(IntegerToRef(5)), "ResolveNativeType: unsupported type 5\n");
  EXPECT_FATAL(ResolveNativeType(NILREF), "ResolveNativeType: unsupported type nil\n");
}

TEST_F(NativeTest, AcceptedArgumentValues) {
  Ref binary = block_->Object(kBinaryKind, block_->Symbol("data"), {0});
  Ref handle = MakeHandle(0x5000);
  Ref array = block_->Object(kArrayKind, NILREF, {});
  // Each value has its row in accepted, in the same order. Nil passes as binary and as handle, and
  // a handle, being a binary object itself, also passes as binary.
  Ref values[] = {NILREF, IntegerToRef(3), MakeCharacter('x'), binary, handle, array, TRUEREF};
  // Accepted by: binary, char, handle, the integer types.
  bool accepted[][4] = {
      {true, false, true, false},  {false, false, false, true}, {false, true, false, false},
      {true, false, false, false}, {true, false, true, false},  {false, false, false, false},
      {false, false, false, false},
  };
  NativeType types[] = {kNativeBinary, kNativeChar, kNativeHandle, kNativeInt8};
  for (size_t v = 0; v < std::size(values); v++)
    for (size_t t = 0; t < 4; t++)
      EXPECT_EQ(CheckNativeParameterType(values[v], types[t]), accepted[v][t]) << "value " << v << " type " << t;
  for (NativeType integer : {kNativeInt16, kNativeInt32, kNativeUint8, kNativeUint16, kNativeUint32}) {
    EXPECT_TRUE(CheckNativeParameterType(IntegerToRef(-1), integer));
    EXPECT_FALSE(CheckNativeParameterType(MakeCharacter('1'), integer));
  }
  EXPECT_FATAL(CheckNativeParameterType(IntegerToRef(1), kNativeVoid),
               "CheckNativeParameterType: incorrect input type\n");
}

// Popping takes the last argument first, so buffer[0] holds the uint8 and buffer[5] the char. The
// count of 7 includes the library under the six arguments; it is popped too, which leaves the
// stack empty.
TEST_F(NativeTest, ArgumentsAreConvertedLastFirst) {
  Ref binary = NewBinary(block_->Symbol("data"), 2);
  Ref in = block_->Object(kArrayKind, NILREF,
                         {block_->Symbol("char"), block_->Symbol("uint32"), block_->Symbol("int8"),
                          block_->Symbol("binary"), block_->Symbol("handle"), block_->Symbol("uint8")});
  PushRef(NILREF);  // the library
  for (Ref r : {MakeCharacter(0x141), IntegerToRef(-1), IntegerToRef(300), binary, NILREF, IntegerToRef(-2)})
    PushRef(r);
  NativeWord buffer[kMaxNativeArguments];
  ASSERT_EQ(ConvertNativeParameters(in, buffer, 7), 6u);
  EXPECT_EQ(machine.refStackTop, -1);
  struct Expected {
    uintptr_t word;
    NativeType type;
  } expected[] = {
      {0xFFFFFFFEu, kNativeUint8},  // not masked: the whole value
      {0, kNativeHandle},
      {reinterpret_cast<uintptr_t>(Payload(ObjectAddress(binary))), kNativeBinary},
      {300, kNativeInt8},
      {0x3FFFFFFF, kNativeUint32},
      {0x41, kNativeChar},
  };
  for (unsigned i = 0; i < 6; i++) {
    EXPECT_EQ(buffer[i].word, expected[i].word) << i;
    EXPECT_EQ(buffer[i].type, expected[i].type) << i;
  }
}

TEST_F(NativeTest, LibrariesStayLoadedUntilFreedAsOftenAsLoaded) {
  Ref abs = block_->Object(kFrameKind, NILREF,
                          {block_->Symbol("Win32Function"), block_->Symbol("abs"),
                           block_->Object(kArrayKind, NILREF, {block_->Symbol("int32")}), block_->Symbol("int32")});
  // The count of 2 covers the library and the one argument.
  auto callAbs = [&](Ref library) {
    PushRef(library);
    PushRef(IntegerToRef(-7));
    return Win32CallWin32Function(abs, 2);
  };
  Ref first = LoadLibrary("libc.so.6");
  ASSERT_TRUE(IsHandle(first));
  // The second load allocates and may move objects. On the stack the first handle is a root, so
  // the popped ref is up to date.
  PushRef(first);
  Ref second = LoadLibrary("libc.so.6");
  first = PopRef();
  // Both loads give the same index, yet each counts: after one free the call still works, after
  // two it fails.
  EXPECT_EQ(PayloadIndex(first), PayloadIndex(second));
  EXPECT_EQ(callAbs(first), IntegerToRef(7));
  EXPECT_EQ(machine.refStackTop, -1);
  FreeLibrary(first);
  EXPECT_EQ(callAbs(first), IntegerToRef(7));
  FreeLibrary(second);
  EXPECT_FATAL(callAbs(first), "Win32CallWin32Function: can't find function abs\n");
  FreeLibrary(second);  // nothing left to free: no effect
  // Clears whatever the failed call left on the stacks before the next one.
  ResetStacks();
  // A handle that a native function returned is no library.
  EXPECT_FATAL(callAbs(MakeHandle(0x1234)), "Win32CallWin32Function: can't find function abs\n");
}

TEST_F(NativeTest, LoadLibraryGivesNilForWhatCantBeLoaded) {
  EXPECT_EQ(LoadLibrary("/nonexistent/libnothing.so"), NILREF);
  EXPECT_EQ(LoadLibrary(""), NILREF);
  // A name of 260 characters is still tried and gives nil; 261 is fatal.
  std::string longest(260, 'a');
  EXPECT_EQ(LoadLibrary(longest.c_str()), NILREF);
  EXPECT_FATAL(LoadLibrary((longest + "a").c_str()), "Igfn_Win32LoadLibrary: filename too long\n");
}

}  // namespace
