/*
 * Checks symbol hashing and name comparison on plain C strings, then the same rules on symbols in
 * a package and in the heap. The heap cases build symbols through MakeSymbol or by hand, and look
 * at the payload, the class word and heapTop to see whether one was found or made. Refs needed
 * past a later allocation go through Keep, whose result indexes machine.refStack.
 */
#include <cstring>

#include "heap_fixtures.h"

namespace {

using SymbolsTest = MemoryTest;

// For "abc" the sum is 65 + 66 + 67 = 198, and 198 * 0x9E3779B9 modulo 2^32 is 0x5EE82516.
TEST(SymbolHash, SumOfUpperCasedBytesTimesTheConstant) {
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {
      {"abc", 0x5EE82516u},
      {"ABC", 0x5EE82516u},
      {"cab", 0x5EE82516u},                     // anagrams hash alike
      {"", 0u},
      {"a", 65u * 0x9E3779B9u},
      {"\xE9", 0xE9u * 0x9E3779B9u},            // bytes above 0x7F stay as they are
      {"{", 0x7Bu * 0x9E3779B9u},               // just past z: not folded
      {"`", 0x60u * 0x9E3779B9u},               // just before a: not folded
  };
  for (const Case& c : cases) EXPECT_EQ(SymbolHash(c.text), c.hash) << c.text;
}

// The pairs \xE9 and \xC9, and [ and {, differ by 0x20 just as ASCII cases do, yet must stay
// unequal. Prefixes are tried both ways round, so the length of either side counts.
TEST(NamesEqual, WholeNamesIgnoringAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"ab", "abc", false},  {"abc", "ab", false}, {"proto", "PROTO", true}, {"", "", true},
      {"", "a", false},      {"a", "", false},     {"\xE9", "\xC9", false},  {"\xE9t\xE9", "\xE9T\xE9", true},
      {"[", "{", false},     {"_Parent", "_parent", true},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST_F(SymbolsTest, SymbolEqualAndSymbolIsNamed) {
  PackageBlock pkg;
  Ref fooPkg = pkg.Symbol("foo");
  Ref stringText = pkg.Object(kBinaryKind, pkg.Symbol("String"), {});
  pkg.Seal();
  int foo = Keep(MakeSymbol("FOO"));
  int oof = Keep(MakeSymbol("oof"));  // same hash, other name
  int fo = Keep(MakeSymbol("fo"));
  // Read back after the last of the three symbols is made, so that the ref is not held across an
  // allocation.
  Ref fooHeap = machine.refStack[foo];
  EXPECT_TRUE(IsHeapPointer(fooHeap));
  EXPECT_TRUE(SymbolEqual(fooPkg, fooHeap));
  EXPECT_TRUE(SymbolEqual(fooHeap, fooPkg));
  EXPECT_TRUE(SymbolEqual(fooHeap, fooHeap));
  // Both sums are 70 + 79 + 79 = 228, so equal hash words alone must not make two symbols equal.
  EXPECT_EQ(SymbolHashWord(machine.refStack[oof]), SymbolHashWord(fooHeap));
  EXPECT_FALSE(SymbolEqual(fooHeap, machine.refStack[oof]));
  EXPECT_FALSE(SymbolEqual(fooHeap, machine.refStack[fo]));
  EXPECT_TRUE(SymbolIsNamed(MakeSymbol("string"), "String"));
  EXPECT_TRUE(SymbolIsNamed(fooPkg, "Foo"));
  // The binary has the class String but is no symbol itself: its class must not be taken for its
  // name.
  for (Ref r : {IntegerToRef(5), NILREF, TRUEREF, stringText}) EXPECT_FALSE(SymbolIsNamed(r, "String"));
}

TEST_F(SymbolsTest, MakeSymbolFindsBeforeItMakes) {
  int first = Keep(MakeSymbol("abc"));
  Offset top = machine.heapTop;
  EXPECT_EQ(MakeSymbol("abc"), machine.refStack[first]);
  EXPECT_EQ(MakeSymbol("ABC"), machine.refStack[first]);
  // An unmoved heapTop shows that both lookups found the symbol without allocating.
  EXPECT_EQ(machine.heapTop, top);
  EXPECT_STREQ(SymbolName(machine.refStack[first]), "abc");
  Offset s = ObjectAddress(machine.refStack[first]);
  // Four bytes of hash, three of name and the terminating zero.
  EXPECT_EQ(PayloadSize(s), 8u);
  EXPECT_EQ(ClassWord(s), kSymbolClass);
  EXPECT_EQ(ObjectKind(s), kBinaryKind);
  EXPECT_EQ(SymbolHashWord(machine.refStack[first]), 0x5EE82516u);
}

TEST_F(SymbolsTest, EmptyNameHasAFiveBytePayload) {
  Ref s = MakeSymbol("");
  EXPECT_EQ(PayloadSize(ObjectAddress(s)), 5u);
  EXPECT_EQ(SymbolHashWord(s), 0u);
  EXPECT_EQ(Payload(ObjectAddress(s))[4], 0);
  EXPECT_EQ(MakeSymbol(""), s);
}

TEST_F(SymbolsTest, OldestHeapSymbolWinsAndPackagesAreNotSearched) {
  gcTorture = false;  // the hand-made symbols below are not rooted while being made
  PackageBlock pkg;
  Ref packageSymbol = pkg.Symbol("Name");
  pkg.Seal();
  auto handMade = [](const char* name) {
    uint32_t length = static_cast<uint32_t>(std::strlen(name));
    // The 5 is the hash word and the terminator, as in the symbols MakeSymbol makes.
    Offset o = AllocateObject(length + 5, kBinaryKind);
    ClassWord(o) = kSymbolClass;
    *PayloadRefs(o) = SymbolHash(name);
    std::memcpy(Payload(o) + 4, name, length + 1);
    return Keep(PointerRef(o));
  };
  Keep(NewBinary(NILREF, 8));
  // Not symbols though they look alike: another kind, another class, a hash that is off.
  Keep(NewObject(kArrayKind, kSymbolClass, {SymbolHash("name"), 0x656D616Eu, 0}));
  int wrongHash = handMade("name");
  *PayloadRefs(ObjectAddress(machine.refStack[wrongHash])) += 1;
  int older = handMade("nAmE");
  int newer = handMade("NAME");
  (void)newer;
  Ref found = MakeSymbol("name");
  // Both hand-made symbols match without regard to case, so the result shows which end of the heap
  // the search starts from.
  EXPECT_EQ(found, machine.refStack[older]);
  EXPECT_NE(found, packageSymbol);
  EXPECT_STREQ(SymbolName(found), "nAmE");
}

TEST_F(SymbolsTest, ObjectsTooSmallForTheNameAreNoMatch) {
  gcTorture = false;
  // A symbol-class object with a hash word but no room for the name.
  Offset o = AllocateObject(4, kBinaryKind);
  ClassWord(o) = kSymbolClass;
  *PayloadRefs(o) = SymbolHash("longname");
  Keep(PointerRef(o));
  Ref made = MakeSymbol("longname");
  EXPECT_NE(made, PointerRef(o));
  EXPECT_STREQ(SymbolName(made), "longname");
}

}  // namespace
