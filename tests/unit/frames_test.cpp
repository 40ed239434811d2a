#include <string>
#include <vector>

#include "heap_fixtures.h"

namespace {

// Run with and without GC torture: every allocation inside SetSlot and
// CloneObject then moves everything, and the results must not change.
class FramesTest : public MemoryTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = GetParam();
  }
};

INSTANTIATE_TEST_SUITE_P(Torture, FramesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// The slot names of a frame, in slot order, read through FindSlot's inverse:
// the chain's names, the farthest map's first.
std::vector<std::string> SlotNames(Ref frame) {
  std::vector<std::vector<std::string>> maps;
  for (Ref m = ClassWord(ObjectAddress(frame)); m != NILREF; m = GetElement(m, 0)) {
    std::vector<std::string> names;
    for (uint32_t j = 1; j < SlotCount(ObjectAddress(m)); j++) names.push_back(SymbolName(GetElement(m, j)));
    maps.push_back(names);
  }
  std::vector<std::string> out;
  for (auto it = maps.rbegin(); it != maps.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
  return out;
}

Ref Find(Ref frame, const char* name) { return FindSlot(frame, MakeSymbol(name)); }
bool Has(Ref frame, const char* name) { return LookUpSlot(frame, MakeSymbol(name)).found; }

TEST_P(FramesTest, EmptyFrameAndNilSlot) {
  PackageBlock pkg;
  Ref map = pkg.Object(kArrayKind, IntegerToRef(2), {NILREF});
  Ref empty = pkg.Object(kFrameKind, map, {});
  Ref mapX = pkg.Object(kArrayKind, IntegerToRef(2), {NILREF, pkg.Symbol("x")});
  Ref holdsNil = pkg.Object(kFrameKind, mapX, {NILREF});
  EXPECT_EQ(Find(empty, "x"), NILREF);
  EXPECT_FALSE(Has(empty, "x"));
  EXPECT_EQ(Find(holdsNil, "X"), NILREF);
  EXPECT_TRUE(Has(holdsNil, "X"));
  EXPECT_EQ(Find(holdsNil, "y"), NILREF);
  EXPECT_FALSE(Has(holdsNil, "y"));
}

// M0 = [M1, 'c'], M1 = [nil, 'a', 'b']: slots a, b, c; then 'd' is added.
TEST_P(FramesTest, SupermapChainOrderAndAddingASlot) {
  PackageBlock pkg;
  Ref m1 = pkg.Object(kArrayKind, IntegerToRef(2), {NILREF, pkg.Symbol("a"), pkg.Symbol("b")});
  Ref m0 = pkg.Object(kArrayKind, IntegerToRef(2), {m1, pkg.Symbol("c")});
  Ref source = pkg.Object(kFrameKind, m0, {IntegerToRef(10), IntegerToRef(11), IntegerToRef(12)});
  pkg.Seal();
  int frame = Keep(CloneObject(source));
  EXPECT_EQ(SlotNames(machine.refStack[frame]), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Find(machine.refStack[frame], "a"), IntegerToRef(10));
  EXPECT_EQ(Find(machine.refStack[frame], "B"), IntegerToRef(11));
  EXPECT_EQ(Find(machine.refStack[frame], "c"), IntegerToRef(12));

  SetSlot(machine.refStack[frame], MakeSymbol("d"), IntegerToRef(13));
  Offset f = ObjectAddress(machine.refStack[frame]);
  ASSERT_EQ(SlotCount(f), 4u);
  EXPECT_EQ(Slot(f, 3), IntegerToRef(13));
  Ref map = ClassWord(f);
  EXPECT_TRUE(IsHeapPointer(map));
  ASSERT_EQ(SlotCount(ObjectAddress(map)), 3u);
  EXPECT_EQ(GetElement(map, 0), m1);
  EXPECT_EQ(GetElement(map, 1), GetElement(m0, 1));
  EXPECT_TRUE(SymbolIsNamed(GetElement(map, 2), "d"));
  EXPECT_EQ(ClassWord(ObjectAddress(map)), IntegerToRef(2));  // keeps the map flags
  EXPECT_EQ(SlotNames(machine.refStack[frame]), (std::vector<std::string>{"a", "b", "c", "d"}));
  for (const char* name : {"a", "b", "c", "d"}) {
    EXPECT_TRUE(Has(machine.refStack[frame], name)) << name;
  }
  EXPECT_EQ(Find(machine.refStack[frame], "d"), IntegerToRef(13));
}

TEST_P(FramesTest, NearestOccurrenceOfANameWins) {
  PackageBlock pkg;
  Ref m1 = pkg.Object(kArrayKind, NILREF, {NILREF, pkg.Symbol("dup"), pkg.Symbol("b")});
  Ref m0 = pkg.Object(kArrayKind, NILREF, {m1, pkg.Symbol("DUP")});
  Ref source = pkg.Object(kFrameKind, m0, {IntegerToRef(1), IntegerToRef(2), IntegerToRef(3)});
  pkg.Seal();
  EXPECT_EQ(Find(source, "dup"), IntegerToRef(3));
  int frame = Keep(CloneObject(source));
  SetSlot(machine.refStack[frame], MakeSymbol("Dup"), IntegerToRef(9));
  Offset f = ObjectAddress(machine.refStack[frame]);
  EXPECT_EQ(Slot(f, 0), IntegerToRef(1));
  EXPECT_EQ(Slot(f, 2), IntegerToRef(9));
  EXPECT_EQ(ClassWord(f), m0);
}

// Lookups of package symbols in a heap frame: whatever changes the frame's
// map, its slot count or its map word shows in the next lookup, though the
// same lookups are remembered while the map lies in package memory.
TEST_P(FramesTest, EveryChangeToAFrameOrItsMapShowsInTheNextLookup) {
  PackageBlock pkg;
  Ref a = pkg.Symbol("a"), b = pkg.Symbol("b");
  Ref ab = pkg.Object(kArrayKind, NILREF, {NILREF, a, b});
  Ref ba = pkg.Object(kArrayKind, NILREF, {NILREF, b, a});
  pkg.Seal();
  auto index = [a](Ref frame) -> int {
    SlotLookup found = LookUpSlot(frame, a);
    if (!found.found) return -1;
    return RefToInteger(found.value);
  };
  // Slot i holds i, so a lookup tells the slot it found.
  int frame = Keep(NewObject(kFrameKind, ab, {IntegerToRef(0), IntegerToRef(1)}));
  EXPECT_EQ(index(machine.refStack[frame]), 0);
  ClassWord(ObjectAddress(machine.refStack[frame])) = ba;  // another package map
  EXPECT_EQ(index(machine.refStack[frame]), 1);
  ResizeObject(ObjectAddress(machine.refStack[frame]), 12);  // a first slot without a name
  Slot(ObjectAddress(machine.refStack[frame]), 2) = IntegerToRef(2);
  EXPECT_EQ(index(machine.refStack[frame]), 2);
  ResizeObject(ObjectAddress(machine.refStack[frame]), 4);  // fewer slots than names: a broken chain
  EXPECT_EQ(index(machine.refStack[frame]), -1);
  // A heap map, rewritten in place.
  ResizeObject(ObjectAddress(machine.refStack[frame]), 8);
  Slot(ObjectAddress(machine.refStack[frame]), 1) = IntegerToRef(1);  // a grown slot holds what lay there
  int map = Keep(NewObject(kArrayKind, NILREF, {NILREF, a, b}));
  ClassWord(ObjectAddress(machine.refStack[frame])) = machine.refStack[map];
  EXPECT_EQ(index(machine.refStack[frame]), 0);
  SetArrayElement(machine.refStack[map], 1, b);
  SetArrayElement(machine.refStack[map], 2, a);
  EXPECT_EQ(index(machine.refStack[frame]), 1);
  // And a heap map that takes the place of another after a collection.
  machine.refStack[map] = NILREF;
  ClassWord(ObjectAddress(machine.refStack[frame])) = ab;
  GCEntryPoint();
  Ref other = NewObject(kArrayKind, NILREF, {NILREF, a, b});
  ClassWord(ObjectAddress(machine.refStack[frame])) = other;
  EXPECT_EQ(index(machine.refStack[frame]), 0);
}

TEST_P(FramesTest, StoringAnExistingSlotAllocatesNothing) {
  PushRef(IntegerToRef(2));
  PushRef(NILREF);
  PushRef(MakeSymbol("x"));
  PushRef(MakeSymbol("y"));
  int map = Keep(PopObject(kArrayKind, 3));
  PushRef(machine.refStack[map]);
  PushRef(IntegerToRef(1));
  PushRef(IntegerToRef(2));
  int frame = Keep(PopObject(kFrameKind, 2));
  int name = Keep(MakeSymbol("Y"));  // already in the heap: same object
  Offset top = machine.heapTop;
  SetSlot(machine.refStack[frame], machine.refStack[name], TRUEREF);
  EXPECT_EQ(machine.heapTop, top);
  EXPECT_EQ(ClassWord(ObjectAddress(machine.refStack[frame])), machine.refStack[map]);
  EXPECT_EQ(Slot(ObjectAddress(machine.refStack[frame]), 0), IntegerToRef(1));
  EXPECT_EQ(Slot(ObjectAddress(machine.refStack[frame]), 1), TRUEREF);
}

TEST_P(FramesTest, FramesSharingAMapPartWhenOneGrows) {
  PushRef(IntegerToRef(2));
  PushRef(NILREF);
  PushRef(MakeSymbol("x"));
  int map = Keep(PopObject(kArrayKind, 2));
  PushRef(machine.refStack[map]);
  PushRef(IntegerToRef(1));
  int first = Keep(PopObject(kFrameKind, 1));
  int second = Keep(CloneObject(machine.refStack[first]));
  EXPECT_EQ(ClassWord(ObjectAddress(machine.refStack[second])), machine.refStack[map]);  // a clone shares the map

  SetSlot(machine.refStack[second], MakeSymbol("x"), IntegerToRef(5));  // existing slot of the clone
  EXPECT_EQ(Find(machine.refStack[first], "x"), IntegerToRef(1));

  SetSlot(machine.refStack[first], MakeSymbol("z"), IntegerToRef(7));
  EXPECT_NE(ClassWord(ObjectAddress(machine.refStack[first])), machine.refStack[map]);
  EXPECT_EQ(Find(machine.refStack[first], "z"), IntegerToRef(7));
  Offset s = ObjectAddress(machine.refStack[second]);
  EXPECT_EQ(ClassWord(s), machine.refStack[map]);
  EXPECT_EQ(SlotCount(s), 1u);
  EXPECT_EQ(SlotCount(ObjectAddress(machine.refStack[map])), 2u);
  EXPECT_EQ(Find(machine.refStack[second], "z"), NILREF);
  EXPECT_FALSE(Has(machine.refStack[second], "z"));
  EXPECT_EQ(Find(machine.refStack[second], "x"), IntegerToRef(5));
}

TEST_P(FramesTest, SlotsAddedOneByOneToAnEmptyFrame) {
  PushRef(IntegerToRef(2));
  PushRef(NILREF);
  PushRef(PopObject(kArrayKind, 1));
  int frame = Keep(PopObject(kFrameKind, 0));
  const char* names[] = {"one", "two", "three", "four", "five", "six"};
  for (int i = 0; i < 6; i++) {
    SetSlot(machine.refStack[frame], MakeSymbol(names[i]), IntegerToRef(i));
    NewBinary(NILREF, 20);  // garbage between the steps
  }
  EXPECT_EQ(SlotNames(machine.refStack[frame]),
            (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));
  for (int i = 0; i < 6; i++) EXPECT_EQ(Find(machine.refStack[frame], names[i]), IntegerToRef(i));
}

TEST_P(FramesTest, PackageAndHeapSymbolsFindEachOther) {
  PackageBlock pkg;
  Ref fooPkg = pkg.Symbol("foo");
  Ref map = pkg.Object(kArrayKind, NILREF, {NILREF, fooPkg});
  Ref packageFrame = pkg.Object(kFrameKind, map, {IntegerToRef(1)});
  pkg.Seal();
  EXPECT_EQ(Find(packageFrame, "FOO"), IntegerToRef(1));  // heap symbol finds a package name
  PushRef(IntegerToRef(2));
  PushRef(NILREF);
  PushRef(MakeSymbol("Bar"));
  PushRef(PopObject(kArrayKind, 2));
  PushRef(IntegerToRef(2));
  int heapFrame = Keep(PopObject(kFrameKind, 1));
  PackageBlock pkg2;
  EXPECT_EQ(FindSlot(machine.refStack[heapFrame], pkg2.Symbol("BAR")), IntegerToRef(2));
  EXPECT_TRUE(LookUpSlot(machine.refStack[heapFrame], pkg2.Symbol("BAR")).found);
  EXPECT_EQ(FindSlot(machine.refStack[heapFrame], pkg2.Symbol("bare")), NILREF);
  EXPECT_FALSE(LookUpSlot(machine.refStack[heapFrame], pkg2.Symbol("bare")).found);
}

TEST_P(FramesTest, WritesToPackageObjectsAreRefused) {
  PackageBlock pkg;
  Ref map = pkg.Object(kArrayKind, IntegerToRef(2), {NILREF, pkg.Symbol("x")});
  Ref frame = pkg.Object(kFrameKind, map, {IntegerToRef(1)});
  Ref array = pkg.Object(kArrayKind, NILREF, {IntegerToRef(1)});
  pkg.Seal();
  EXPECT_FATAL(SetSlot(frame, MakeSymbol("x"), NILREF), "SetSlot: read-only\n");
  EXPECT_FATAL(SetSlot(frame, MakeSymbol("new"), NILREF), "SetSlot: read-only\n");
  EXPECT_FATAL(SetArrayElement(array, 0, NILREF), "SetArrayElement: read-only\n");
  EXPECT_FATAL(SetArrayElement(frame, 0, NILREF), "SetArrayElement: read-only\n");
  EXPECT_FATAL(SetArrayElement(0x13, 0, NILREF), "SetArrayElement: read-only\n");  // magic pointer

  // A heap copy of the package frame takes the new slot and gets a heap map.
  int copy = Keep(CloneObject(frame));
  SetSlot(machine.refStack[copy], MakeSymbol("new"), TRUEREF);
  Ref copyMap = ClassWord(ObjectAddress(machine.refStack[copy]));
  EXPECT_TRUE(IsHeapPointer(copyMap));
  EXPECT_EQ(GetElement(copyMap, 1), GetElement(map, 1));
  EXPECT_EQ(Find(machine.refStack[copy], "new"), TRUEREF);
  EXPECT_EQ(Find(frame, "new"), NILREF);
  EXPECT_FALSE(Has(frame, "new"));
}

TEST_P(FramesTest, SetArrayElementStoresIntoArraysAndFrames) {
  int array = Keep(NewObject(kArrayKind, NILREF, {NILREF, NILREF}));
  SetArrayElement(machine.refStack[array], 1, IntegerToRef(4));
  EXPECT_EQ(GetElement(machine.refStack[array], 1), IntegerToRef(4));
  EXPECT_EQ(GetElement(machine.refStack[array], 0), NILREF);
  EXPECT_FATAL(SetArrayElement(machine.refStack[array], 2, NILREF), "SetArrayElement: index out of bounds\n");
}

TEST_P(FramesTest, CloneCopiesTheWholeObjectShallowly) {
  PackageBlock pkg;
  Ref cls = pkg.Symbol("Blob");
  Ref binary = pkg.Object(kBinaryKind, cls, {0x11223344u, 0x55667788u});
  HeaderWord(ObjectAddress(binary)) |= kMarkBit | kScannedBit;  // as a stored flag byte may have them
  ReservedWord(ObjectAddress(binary)) = 0xCAFEF00Du;
  pkg.Seal();
  Ref copy = CloneObject(binary);
  Offset c = ObjectAddress(copy);
  EXPECT_TRUE(IsHeapPointer(copy));
  EXPECT_EQ(HeaderWord(c), (20u << 8) | kBinaryKind);  // collector bits never enter the heap
  EXPECT_EQ(ReservedWord(c), 0xCAFEF00Du);
  EXPECT_EQ(ClassWord(c), cls);
  EXPECT_EQ(PayloadRefs(c)[0], 0x11223344u);
  EXPECT_EQ(PayloadRefs(c)[1], 0x55667788u);
}

TEST_P(FramesTest, CloneOfAMalformedSizeIsRefused) {
  PackageBlock pkg;
  Ref bad = pkg.Object(kArrayKind, NILREF, {});
  HeaderWord(ObjectAddress(bad)) = (8u << 8) | kArrayKind;  // smaller than a header
  EXPECT_FATAL(CloneObject(bad), "AllocateObject: object too large\n");
}

// Maps and frames that only a malformed package holds: the lookup treats a
// broken chain as its end, SetSlot refuses to add to it, and nothing is read
// outside an object.
TEST_P(FramesTest, MalformedChainsEndTheLookup) {
  PackageBlock pkg(8192);
  Ref a = pkg.Symbol("a");
  Ref good = pkg.Object(kArrayKind, NILREF, {NILREF, a});
  Ref binary = pkg.Object(kBinaryKind, NILREF, {NILREF, a});
  Ref noElements = pkg.Object(kArrayKind, NILREF, {});
  Ref badLink = pkg.Object(kArrayKind, NILREF, {IntegerToRef(3), pkg.Symbol("z")});
  Ref toBinary = pkg.Object(kArrayKind, NILREF, {binary, pkg.Symbol("z")});
  Ref selfLoop = pkg.Object(kArrayKind, NILREF, {NILREF});
  Slot(ObjectAddress(selfLoop), 0) = selfLoop;
  Ref loopA = pkg.Object(kArrayKind, NILREF, {NILREF});
  Ref loopB = pkg.Object(kArrayKind, NILREF, {loopA});
  Ref loopC = pkg.Object(kArrayKind, NILREF, {loopB});
  Slot(ObjectAddress(loopA), 0) = loopC;
  Ref intoLoop = pkg.Object(kArrayKind, NILREF, {loopB, pkg.Symbol("z")});
  Ref named = pkg.Object(kArrayKind, NILREF, {NILREF, pkg.Symbol("z")});
  Slot(ObjectAddress(named), 0) = named;  // a cycle with names: runs out of slots
  Ref overNamed = pkg.Object(kArrayKind, NILREF, {good, pkg.Symbol("z")});
  Ref notSymbols = pkg.Object(kArrayKind, NILREF, {good, IntegerToRef(1), NILREF, pkg.Object(kArrayKind, NILREF, {})});
  struct Case {
    const char* what;
    Ref map;
    std::vector<Ref> slots;
  } cases[] = {
      {"map is an integer", IntegerToRef(1), {IntegerToRef(1)}},
      {"map is nil", NILREF, {IntegerToRef(1)}},
      {"map is a binary object", binary, {IntegerToRef(1)}},
      {"map without element 0", noElements, {IntegerToRef(1)}},
      {"supermap is an integer", badLink, {IntegerToRef(1), IntegerToRef(2)}},
      {"supermap is a binary object", toBinary, {IntegerToRef(1), IntegerToRef(2)}},
      {"more names than slots", good, {}},
      {"supermap names more than the slots left", overNamed, {IntegerToRef(1)}},
      {"map is its own supermap", selfLoop, {IntegerToRef(1)}},
      {"cycle of three maps", loopA, {IntegerToRef(1)}},
      {"chain runs into a cycle", intoLoop, {IntegerToRef(1), IntegerToRef(2)}},
      {"cycle of named maps", named, {IntegerToRef(1), IntegerToRef(2), IntegerToRef(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref frame = pkg.Object(kFrameKind, c.map, c.slots);
    PushRef(frame);
    PushRef(CloneObject(frame));
    EXPECT_EQ(FindSlot(PeekRef(), a), NILREF);
    EXPECT_FALSE(LookUpSlot(PeekRef(), a).found);
    EXPECT_FATAL(SetSlot(PeekRef(), a, TRUEREF), "SetSlot: malformed frame map\n");
    EXPECT_EQ(FindSlot(RefAt(1), a), NILREF);
    DropRefs(2);
  }
  // Names that are not symbols are passed over; a symbol behind them is found.
  Ref frame = pkg.Object(kFrameKind, notSymbols, {IntegerToRef(9), IntegerToRef(1), IntegerToRef(2), IntegerToRef(3)});
  EXPECT_EQ(FindSlot(frame, a), IntegerToRef(9));
  EXPECT_EQ(FindSlot(frame, IntegerToRef(1)), NILREF);  // a non-symbol name names nothing
  EXPECT_FALSE(LookUpSlot(frame, IntegerToRef(1)).found);
  // A frame with more slots than names: its extra slots come first, unnamed.
  Ref wide = pkg.Object(kFrameKind, good, {IntegerToRef(1), IntegerToRef(2)});
  EXPECT_EQ(FindSlot(wide, a), IntegerToRef(2));
  // A name in the frame's own map is found even when the chain breaks beyond it.
  EXPECT_EQ(FindSlot(pkg.Object(kFrameKind, badLink, {IntegerToRef(1), IntegerToRef(2)}), pkg.Symbol("Z")),
            IntegerToRef(2));
}

// The loop that looks a symbol up in one map reads class and hash words
// before names: it must find what the walk by Matches finds (the walks
// reference), through map entries that are no symbols (an integer 0, a
// string, a binary that reads as the empty name but for its class), names of equal hash ("AB"
// and "BA"), names that differ only in case, and copies of a symbol.
TEST_P(FramesTest, TheLoopOverAMapFindsWhatTheWalkFinds) {
  PackageBlock pkg;
  uint32_t hash = SymbolHash("ab");
  Ref lookalike = pkg.Object(kBinaryKind, NILREF, {SymbolHash(""), 0});  // an empty name, but no symbol
  Ref text = pkg.Object(kBinaryKind, pkg.Symbol("string"), {hash, 0});
  Ref far = pkg.Object(kArrayKind, NILREF, {NILREF, pkg.Symbol("Far"), pkg.Symbol("ab")});
  Ref near = pkg.Object(kArrayKind, NILREF,
                        {far, IntegerToRef(0), text, lookalike, pkg.Symbol("BA"), pkg.Symbol("ab"), pkg.Symbol("x")});
  std::vector<Ref> values;
  for (int i = 0; i < 8; i++) values.push_back(IntegerToRef(100 + i));
  Ref frame = pkg.Object(kFrameKind, near, values);
  PackageBlock other;
  std::vector<Ref> names = {other.Symbol("ab"),  other.Symbol("AB"),  other.Symbol("ba"), other.Symbol("FAR"),
                            other.Symbol("x"),   other.Symbol("abc"), other.Symbol(""),   other.Symbol("string"),
                            GetElement(near, 4), GetElement(far, 2),  IntegerToRef(0)};
  pkg.Seal();
  other.Seal();
  PushRef(NILREF);
  for (const char* name : {"Ab", "bA", "far", "y"}) PushRef(MakeSymbol(name));
  int heapNames = Keep(PopObject(kArrayKind, 4));
  // A heap frame with a heap copy of the map: the memo keeps none of its walks.
  int heapFrame = Keep(CloneObject(frame));
  Ref heapMap = CloneObject(near);
  ClassWord(ObjectAddress(machine.refStack[heapFrame])) = heapMap;
  auto lookUps = [&](bool reference) {
    referenceAlgorithms.walks = reference;
    std::vector<std::string> found;
    std::vector<Ref> all = names;
    for (uint32_t i = 0; i < SlotCount(ObjectAddress(machine.refStack[heapNames])); i++)
      all.push_back(GetElement(machine.refStack[heapNames], i));
    for (Ref holder : {frame, machine.refStack[heapFrame]})
      for (Ref name : all) {
        SlotLookup s = LookUpSlot(holder, name);
        found.push_back(s.found ? std::to_string(s.index) + "=" + std::to_string(RefToInteger(s.value)) : "-");
      }
    referenceAlgorithms.walks = false;
    return found;
  };
  std::vector<std::string> fast = lookUps(false);
  EXPECT_EQ(fast, lookUps(true));
  // The near map's "ab" (slot 6) hides the far one; "BA" has the same hash
  // as "ab" but is a name of its own (slot 5); case does not count.
  std::vector<std::string> expected = {"6=106", "6=106", "5=105", "0=100", "7=107", "-",     "-", "-",
                                       "5=105", "6=106", "-",     "6=106", "5=105", "0=100", "-"};
  EXPECT_EQ(std::vector<std::string>(fast.begin(), fast.begin() + 15), expected);
  EXPECT_EQ(std::vector<std::string>(fast.begin() + 15, fast.end()), expected);
}

}  // namespace
