#include <cstring>

#include "heap_fixtures.h"
#include "objects/symbol_index.h"

namespace {

using RefTest = MemoryTest;

TEST(RefEncoding, IntegersAndCharacters) {
  EXPECT_EQ(IntegerToRef(-1), 0xFFFFFFFCu);
  EXPECT_EQ(RefToInteger(IntegerToRef(-1)), -1);
  EXPECT_EQ(RefToInteger(IntegerToRef(1 << 29)), -(1 << 29));  // the two top bits are lost
  EXPECT_EQ(RefToInteger(IntegerToRef((1 << 29) - 1)), (1 << 29) - 1);
  EXPECT_EQ(MakeCharacter(0x41), 0x416u);
  EXPECT_EQ(CharacterCode(0x416u), 0x41u);
  EXPECT_EQ(CharacterCode(MakeCharacter(0xFFFF)), 0xFFFFu);
  EXPECT_TRUE(IsCharacter(MakeCharacter(0)));
  for (Ref r : {NILREF, TRUEREF, kSymbolClass, IntegerToRef(6)}) EXPECT_FALSE(IsCharacter(r)) << r;
  EXPECT_EQ(BooleanToRef(true), TRUEREF);
  EXPECT_EQ(BooleanToRef(false), NILREF);
}

TEST_F(RefTest, ReadOnlyRule) {
  PackageBlock pkg;
  Ref packageObject = pkg.Object(kArrayKind, NILREF, {});
  Ref heapObject = NewObject(kArrayKind, NILREF, {});
  struct Case {
    Ref r;
    bool readOnly;
  } cases[] = {{0, false},           {NILREF, false},       {TRUEREF, false},       {IntegerToRef(-3), false},
               {0x3, true},          {0xFFFFFFFFu, true},   {packageObject, true},  {heapObject, false},
               {PointerRef(machine.heapEnd), true}, {PointerRef(machine.heapStart - 8), true}};
  for (const Case& c : cases) EXPECT_EQ(IsReadOnly(c.r), c.readOnly) << std::hex << c.r;
}

TEST_F(RefTest, StringsRealsAndSymbolsAreToldApart) {
  PackageBlock pkg;
  Ref packageSymbol = pkg.Symbol("Pkg");
  Ref lowerReal = pkg.Symbol("real");
  Ref upperReal = pkg.Symbol("Real");
  Ref stringClass = pkg.Symbol("string");
  auto binary = [&pkg](Ref cls, uint32_t bytes) {
    Ref r = pkg.Object(kBinaryKind, cls, {0, 0, 0});
    HeaderWord(ObjectAddress(r)) = ((bytes + 12) << 8) | kBinaryKind;
    return r;
  };
  Ref textHi = binary(stringClass, 6);
  std::memcpy(Payload(ObjectAddress(textHi)), "\0H\0i\0\0", 6);
  Ref classIsString = binary(textHi, 8);
  EXPECT_TRUE(IsReal(binary(lowerReal, 8)));
  EXPECT_FALSE(IsReal(binary(upperReal, 9)));
  EXPECT_FALSE(IsReal(binary(upperReal, 7)));
  EXPECT_FALSE(IsReal(classIsString));
  EXPECT_TRUE(IsString(textHi));
  EXPECT_EQ(StringLength(textHi), 2u);
  EXPECT_EQ(StringLength(binary(stringClass, 0)), 0u);
  EXPECT_EQ(StringLength(binary(stringClass, 1)), 0u);
  Ref made = binary(stringClass, 4);  // made from text: no terminator
  std::memcpy(Payload(ObjectAddress(made)), "\0H\0i", 4);
  EXPECT_EQ(StringLength(made), 2u);
  char buffer[3];
  CopyStringText(textHi, buffer, 2);
  EXPECT_STREQ(buffer, "Hi");
  int heapSymbol = Keep(MakeSymbol("Heap"));
  for (Ref s : {packageSymbol, machine.refStack[heapSymbol]}) {
    EXPECT_TRUE(IsSymbol(s));
    EXPECT_FALSE(IsString(s));
  }
  EXPECT_FALSE(IsString(IntegerToRef(1)));
  EXPECT_TRUE(IsNumber(IntegerToRef(1)));
}

TEST_F(RefTest, MakeRealStoresBigEndian) {
  Ref one = MakeReal(1.0);
  const uint8_t expected[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(Payload(ObjectAddress(one)), expected, 8), 0);
  EXPECT_TRUE(IsReal(one));
  EXPECT_EQ(RealValue(one), 1.0);
  EXPECT_EQ(RealValue(MakeReal(-2.5e-300)), -2.5e-300);
}

// A real's class is what MakeSymbol("Real") gives at that moment, through
// every change the remembered symbol must notice: a collection that moves
// it, a rename, an older object becoming a symbol of that name.
TEST_F(RefTest, RealsTakeTheClassMakeSymbolWouldGive) {
  gcTorture = false;
  auto classOfNewReal = [](double v) { return ClassWord(ObjectAddress(MakeReal(v))); };
  int garbage = Keep(NewObject(kArrayKind, NILREF, {}));
  Offset older = AllocateObject(9, kBinaryKind);  // becomes a symbol "Real" at the end
  ClassWord(older) = NILREF;
  int olderSlot = Keep(PointerRef(older));
  EXPECT_EQ(classOfNewReal(1), MakeSymbol("Real"));
  EXPECT_EQ(classOfNewReal(2), MakeSymbol("Real"));
  machine.refStack[garbage] = NILREF;
  GCEntryPoint();  // the symbol moves down
  EXPECT_EQ(classOfNewReal(3), MakeSymbol("Real"));
  Ref first = MakeSymbol("Real");
  Payload(ObjectAddress(first))[7] = 'm';  // renamed "Ream", as StuffByte would
  SymbolIndexInvalidate();
  Ref second = classOfNewReal(4);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, MakeSymbol("Real"));
  EXPECT_EQ(classOfNewReal(5), second);
  older = ObjectAddress(machine.refStack[olderSlot]);
  *PayloadRefs(older) = SymbolHash("Real");
  std::memcpy(Payload(older) + 4, "Real", 5);
  ClassWord(older) = kSymbolClass;
  SymbolIndexAdd(older);
  EXPECT_EQ(classOfNewReal(6), PointerRef(older));
  EXPECT_EQ(MakeSymbol("Real"), PointerRef(older));
}

// A real made on the quick path goes where the objects and the rooms behind
// them end, never into a room; and its class follows the symbol `Real` when
// a compaction for room moves it.
TEST_F(RefTest, QuickRealsKeepToTheFrontierAndFollowTheirClass) {
  gcTorture = false;
  int garbage = Keep(NewBinary(NILREF, 40));
  Ref first = MakeReal(1);  // the symbol 'Real after the garbage; the class is remembered
  Keep(first);
  int grower = Keep(NewObject(kArrayKind, NILREF, {}));
  uint32_t room = RoomBehind(ObjectAddress(machine.refStack[grower]));
  ASSERT_GT(room, 0u);
  Offset frontier = machine.heapFrontier;
  Ref quick = MakeReal(2);
  ASSERT_EQ(ObjectAddress(quick), frontier);  // inside a room it would break the heap
  EXPECT_EQ(machine.heapFrontier, frontier + 24);
  EXPECT_EQ(RoomBehind(ObjectAddress(machine.refStack[grower])), room);
  Keep(quick);
  Ref before = MakeSymbol("Real");
  machine.refStack[garbage] = NILREF;
  // Past its room with an object after it: a compaction for room, which
  // takes the garbage and moves the symbol down.
  ResizeObject(ObjectAddress(machine.refStack[grower]), room + 64);
  Offset grown = ObjectAddress(machine.refStack[grower]);
  for (uint32_t i = 0; i < SlotCount(grown); i++) Slot(grown, i) = NILREF;
  Ref after = MakeSymbol("Real");
  ASSERT_NE(after, before);
  EXPECT_EQ(ClassWord(ObjectAddress(MakeReal(3))), after);
  VerifyHeapOrAbort();
}

// The String class is known by identity, for a heap symbol only while the
// symbol keeps its name.
TEST_F(RefTest, StringClassByIdentityUntilTheSymbolChanges) {
  gcTorture = false;
  int cls = Keep(MakeSymbol("String"));
  Ref text = NewObject(kBinaryKind, machine.refStack[cls], {});
  int textSlot = Keep(text);
  EXPECT_TRUE(IsString(text));
  EXPECT_TRUE(IsString(text));  // now by identity
  Payload(ObjectAddress(machine.refStack[cls]))[9] = 'x';  // "Strinx"
  SymbolIndexInvalidate();
  EXPECT_FALSE(IsString(machine.refStack[textSlot]));
}

TEST_F(RefTest, ObjectOfOnePayloadByteTakesSixteenBytes) {
  gcTorture = false;
  Offset a = AllocateObject(1, kBinaryKind);
  EXPECT_EQ(ObjectSize(a), 13u);
  EXPECT_EQ(PayloadSize(a), 1u);
  EXPECT_EQ(machine.heapTop, a + 16);
}

}  // namespace
