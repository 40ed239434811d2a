#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "builtins/igfn_table.h"
#include "heap_fixtures.h"
#include "host/run_sequence.h"
#include "package/loader.h"

namespace {

class GcTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = false;  // the heaps are laid out by hand
    SpecifiedLayout();
  }
};

TEST_F(GcTest, HeapWithoutGarbageDoesNotMoveAndReportsTwice) {
  int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1)}));
  int b = Keep(NewObject(kFrameKind, machine.refStack[a], {machine.refStack[a]}));
  Ref aRef = machine.refStack[a], bRef = machine.refStack[b];
  gcMessages = true;
  testing::internal::CaptureStderr();
  GCEntryPoint();
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "*** GCEntryPoint: before 8160\n*** GCEntryPoint: after 8160\n");
  EXPECT_EQ(machine.refStack[a], aRef);
  EXPECT_EQ(machine.refStack[b], bRef);
  EXPECT_EQ(HeapObjects().size(), 2u);
}

TEST_F(GcTest, SilentWithoutMessagesFlag) {
  testing::internal::CaptureStderr();
  NewBinary(NILREF, 4);
  GCEntryPoint();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(GcTest, NothingReachableEmptiesTheHeap) {
  int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1)}));
  NewObject(kFrameKind, machine.refStack[a], {machine.refStack[a]});
  NewBinary(kSymbolClass, 9);
  DropRefs(1);
  gcMessages = true;
  testing::internal::CaptureStderr();
  GCEntryPoint();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*** GCEntryPoint: before 8136\n*** GCEntryPoint: after 8192\n");
  EXPECT_EQ(machine.heapTop, machine.heapStart);
  EXPECT_EQ(FreeBytes(), 8192);
}

TEST_F(GcTest, FreesACycleAndKeepsClassWordOnlyObjects) {
  int f = Keep(NewObject(kFrameKind, NILREF, {NILREF}));
  int g = Keep(NewObject(kFrameKind, machine.refStack[f], {machine.refStack[f]}));
  Slot(ObjectAddress(machine.refStack[f]), 0) = machine.refStack[g];
  DropRefs(2);  // the two frames now refer only to each other
  Ref cls = MakeSymbol("Thing");
  int thing = Keep(NewBinary(cls, 8, 0x77));  // its class symbol is referenced only by its class word
  GCEntryPoint();
  ASSERT_EQ(HeapObjects().size(), 2u);
  Offset t = ObjectAddress(machine.refStack[thing]);
  EXPECT_EQ(t, machine.heapStart + 24);  // after the 24-byte symbol
  EXPECT_EQ(ClassWord(t), PointerRef(machine.heapStart));
  EXPECT_TRUE(SymbolIsNamed(ClassWord(t), "thing"));
  EXPECT_EQ(Payload(t)[7], 0x77);
}

TEST_F(GcTest, SurvivorsKeepOrderAndSlideByTheDeadSpaceBelow) {
  NewBinary(NILREF, 4);                                // dead, 16
  int a = Keep(NewBinary(NILREF, 1, 0xA1));            // live, 16
  NewBinary(NILREF, 20);                               // dead, 32
  NewBinary(NILREF, 0);                                // dead, 16
  int b = Keep(NewObject(kArrayKind, NILREF, {machine.refStack[a], IntegerToRef(4)}));  // live, 24
  NewBinary(NILREF, 4);                                // dead, 16 (the run reaching heapTop)
  Ref aOld = machine.refStack[a], bOld = machine.refStack[b];
  GCEntryPoint();
  EXPECT_EQ(machine.refStack[a], aOld - 16);
  EXPECT_EQ(machine.refStack[b], bOld - 64);
  EXPECT_EQ(machine.heapTop, machine.heapStart + 40);
  EXPECT_EQ(Payload(ObjectAddress(machine.refStack[a]))[0], 0xA1);
  EXPECT_EQ(Slot(ObjectAddress(machine.refStack[b]), 0), machine.refStack[a]);
  for (Offset o : HeapObjects()) EXPECT_EQ(FlagByte(o) & (kMarkBit | kScannedBit), 0);
}

// Each root kind keeps a frame and what it reaches, and is rewritten.
TEST_F(GcTest, EveryRootKindKeepsItsGraphAndIsRewritten) {
  struct RootKind {
    const char* name;
    std::function<Ref&()> place;
  } kinds[] = {
      {"ref stack", [] () -> Ref& { return machine.refStack[machine.refStackTop]; }},
      {"function", [] () -> Ref& { return machine.functionStack[0].function; }},  // not the top: no codeblock to refresh
      {"argFrame", [] () -> Ref& { return machine.functionStack[1].argFrame; }},
      {"receiver", [] () -> Ref& { return machine.functionStack[0].receiver; }},
      {"implementor", [] () -> Ref& { return machine.functionStack[1].implementor; }},
      {"name", [] () -> Ref& { return machine.functionStack[0].name; }},
      {"IgfnArgs[0]", [] () -> Ref& { return machine.IgfnArgs[0]; }},
      {"IgfnArgs[2]", [] () -> Ref& { return machine.IgfnArgs[2]; }},
      {"packageFrame 1", [] () -> Ref& { return machine.PackageTable[1].packageFrame; }},
      {"globalFrame", [] () -> Ref& { return machine.globalFrame; }},
      {"globalFunctions", [] () -> Ref& { return machine.globalFunctions; }},
  };
  for (const RootKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Reset(8192);
    NewBinary(NILREF, 12);  // garbage below everything
    int child = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(42)}));
    int map = Keep(NewObject(kArrayKind, IntegerToRef(2), {NILREF}));
    PushRef(machine.refStack[map]);
    PushRef(machine.refStack[child]);
    Ref frame = PopObject(kFrameKind, 1);  // a frame [child] with map [nil]
    DropRefs(2);
    PushRef(NILREF);  // the ref-stack root when it is the one tested
    machine.functionStackTop = 1;
    machine.functionStack[0] = {NILREF, 0, NILREF, NILREF, NILREF, NILREF};
    machine.functionStack[1] = {NILREF, 0, NILREF, NILREF, NILREF, NILREF};
    machine.packageCount = 2;
    machine.PackageTable[0].packageFrame = NILREF;
    machine.PackageTable[1].packageFrame = NILREF;
    if (std::string(kind.name) == "ref stack") {
      machine.refStack[machine.refStackTop] = frame;
    } else {
      DropRefs(1);
      kind.place() = frame;
    }
    GCEntryPoint();
    Ref moved = kind.place();
    EXPECT_EQ(moved, frame - 24);
    ASSERT_EQ(HeapObjects().size(), 3u);
    Offset f = ObjectAddress(moved);
    EXPECT_EQ(ObjectKind(f), kFrameKind);
    EXPECT_EQ(SlotCount(ObjectAddress(ClassWord(f))), 1u);
    EXPECT_EQ(Slot(ObjectAddress(Slot(f, 0)), 0), IntegerToRef(42));
  }
}

TEST_F(GcTest, RootsBeyondTheTablesAreNotRoots) {
  int a = Keep(NewObject(kArrayKind, NILREF, {}));
  Ref r = PopRef();
  (void)a;
  machine.refStack[0] = r;  // above the top
  machine.functionStack[0].argFrame = r;
  machine.PackageTable[0].packageFrame = r;  // packageCount is 0
  GCEntryPoint();
  EXPECT_EQ(machine.heapTop, machine.heapStart);
}

TEST_F(GcTest, PackageObjectsAreNeitherMarkedNorScanned) {
  PackageBlock pkg;
  Ref packageSymbol = pkg.Symbol("Pkg");
  Ref packageArray = pkg.Object(kArrayKind, packageSymbol, {packageSymbol, IntegerToRef(1)});
  pkg.Seal();  // a write by the collector would stop the test
  int a = Keep(NewObject(kArrayKind, packageSymbol, {packageArray}));
  machine.globalFrame = packageArray;
  machine.IgfnArgs[1] = packageSymbol;
  NewBinary(NILREF, 0);
  GCEntryPoint();
  EXPECT_EQ(HeapObjects().size(), 1u);
  EXPECT_EQ(Slot(ObjectAddress(machine.refStack[a]), 0), packageArray);
  EXPECT_EQ(machine.globalFrame, packageArray);
}

TEST_F(GcTest, FreedSymbolIsMadeAfreshAndStillEqual) {
  PushRef(MakeSymbol("Gone"));
  Ref first = PeekRef();
  NewBinary(NILREF, 4);
  Ref kept = MakeSymbol("Kept");
  DropRefs(1);
  PushRef(kept);
  GCEntryPoint();
  Ref again = MakeSymbol("GONE");
  EXPECT_NE(again, first);
  EXPECT_STREQ(SymbolName(again), "GONE");
  PackageBlock pkg;
  EXPECT_TRUE(SymbolEqual(again, pkg.Symbol("gone")));
}

// --- Randomized heaps against a straightforward reference collector.

struct Graph {
  std::vector<Offset> objects;
  std::vector<Ref*> roots;
  Ref function = NILREF;  // a codeblock-shaped heap frame on top of the function stack, or nil
};

Graph BuildRandomHeap(std::mt19937& rng, const std::vector<Ref>& packageRefs) {
  auto pick = [&rng](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  Graph g;
  uint32_t count = 1 + pick(60);
  std::vector<uint8_t> kinds;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t kind = std::vector<uint8_t>{kArrayKind, kFrameKind, kBinaryKind, kBinaryKind, 0x42}[pick(5)];
    uint32_t payload = kind == kBinaryKind ? pick(24) : 4 * pick(7);
    g.objects.push_back(AllocateObject(payload, kind));
    kinds.push_back(kind);
  }
  bool withFunction = pick(2) == 0;
  if (withFunction) {
    Offset code = AllocateObject(2 + pick(6), kBinaryKind);
    Offset literals = AllocateObject(4, kArrayKind);
    Offset fn = AllocateObject(12, kFrameKind);
    ClassWord(code) = NILREF;
    ClassWord(literals) = NILREF;
    Slot(literals, 0) = IntegerToRef(1);
    ClassWord(fn) = NILREF;
    Slot(fn, 0) = NILREF;
    Slot(fn, 1) = PointerRef(code);
    Slot(fn, 2) = PointerRef(literals);
    for (Offset o : {code, literals, fn}) g.objects.push_back(o);
    g.function = PointerRef(fn);
  }
  auto randomRef = [&]() -> Ref {
    switch (pick(8)) {
      case 0: return IntegerToRef(static_cast<int32_t>(pick(1000)) - 500);
      case 1: return NILREF;
      case 2: return packageRefs[pick(static_cast<uint32_t>(packageRefs.size()))];
      case 3: return 0x0Fu | (pick(1000) << 4);  // a magic pointer
      default: return PointerRef(g.objects[pick(static_cast<uint32_t>(g.objects.size()))]);
    }
  };
  for (uint32_t i = 0; i < count; i++) {
    Offset o = g.objects[i];
    ClassWord(o) = randomRef();
    if (kinds[i] == kBinaryKind) {
      // Bytes that look like Refs to heap objects: never traced, never rewritten.
      for (uint32_t b = 0; b + 4 <= PayloadSize(o); b += 4) PayloadRefs(o)[b / 4] = randomRef();
      if (pick(4) == 0) ClassWord(o) = kSymbolClass;
    } else {
      for (uint32_t j = 0; j < SlotCount(o); j++) Slot(o, j) = randomRef();
    }
  }
  // Random roots of every kind.
  uint32_t stackDepth = pick(9);
  for (uint32_t i = 0; i < stackDepth; i++) PushRef(randomRef());
  for (int i = 0; i <= machine.refStackTop; i++) g.roots.push_back(&machine.refStack[i]);
  machine.functionStackTop = static_cast<int>(pick(4)) - 1;
  for (int i = 0; i <= machine.functionStackTop; i++) {
    FunctionStackEntry& e = machine.functionStack[i];
    e = {NILREF, static_cast<uint16_t>(pick(100)), randomRef(), randomRef(), randomRef(), randomRef()};
    for (Ref* r : {&e.function, &e.argFrame, &e.receiver, &e.implementor, &e.name}) g.roots.push_back(r);
  }
  if (machine.functionStackTop >= 0 && g.function != NILREF) {
    TopEntry().function = g.function;
    RefreshCurrentFunction();
  }
  for (Ref& r : machine.IgfnArgs) {
    r = pick(2) ? randomRef() : NILREF;
    g.roots.push_back(&r);
  }
  machine.packageCount = static_cast<int>(pick(3));
  for (int i = 0; i < machine.packageCount; i++) {
    machine.PackageTable[i].packageFrame = randomRef();
    g.roots.push_back(&machine.PackageTable[i].packageFrame);
  }
  machine.globalFrame = randomRef();
  machine.globalFunctions = randomRef();
  g.roots.push_back(&machine.globalFrame);
  g.roots.push_back(&machine.globalFunctions);
  return g;
}

struct Expected {
  std::vector<Offset> addresses;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<Ref> roots;
};

// Mark by recursion, lay survivors out in order, rewrite the Refs of their
// traced words and of the roots.
Expected ReferenceCollect(const Graph& g) {
  std::set<Offset> live;
  std::function<void(Ref)> visit = [&](Ref r) {
    if (!IsHeapPointer(r) || !live.insert(ObjectAddress(r)).second) return;
    Offset o = ObjectAddress(r);
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind) {
      for (uint32_t j = 0; j < SlotCount(o); j++) visit(Slot(o, j));
    }
    if (kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind) visit(ClassWord(o));
  };
  for (Ref* r : g.roots) visit(*r);
  std::map<Ref, Ref> moved;
  Offset next = machine.heapStart;
  for (Offset o : HeapObjects()) {
    if (!live.count(o)) continue;
    moved[PointerRef(o)] = PointerRef(next);
    next += RoundUp8(ObjectSize(o));
  }
  auto rewrite = [&](Ref r) { return moved.count(r) ? moved[r] : r; };
  Expected e;
  for (Offset o : HeapObjects()) {
    if (!live.count(o)) continue;
    e.addresses.push_back(ObjectAddress(moved[PointerRef(o)]));
    std::vector<uint8_t> bytes(ArenaPointer(o), ArenaPointer(o) + ObjectSize(o));
    auto word = [&bytes](uint32_t at) -> Ref* { return reinterpret_cast<Ref*>(bytes.data() + at); };
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind) {
      for (uint32_t j = 0; j < SlotCount(o); j++) *word(12 + 4 * j) = rewrite(*word(12 + 4 * j));
    }
    if (kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind) *word(8) = rewrite(*word(8));
    *word(4) = 0;  // the reserved word is not compared
    e.bytes.push_back(bytes);
  }
  for (Ref* r : g.roots) e.roots.push_back(rewrite(*r));
  return e;
}

TEST_F(GcTest, RandomHeapsMatchAReferenceCollector) {
  for (uint32_t seed = 1; seed <= 300; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Reset(8192);
    std::mt19937 rng(seed);
    PackageBlock pkg;
    std::vector<Ref> packageRefs = {pkg.Symbol("p"), pkg.Object(kArrayKind, NILREF, {IntegerToRef(1)})};
    pkg.Seal();
    Graph g = BuildRandomHeap(rng, packageRefs);
    Expected e = ReferenceCollect(g);

    GCEntryPoint();

    ASSERT_EQ(HeapObjects(), e.addresses);
    for (size_t i = 0; i < e.addresses.size(); i++) {
      Offset o = e.addresses[i];
      std::vector<uint8_t> bytes(ArenaPointer(o), ArenaPointer(o) + ObjectSize(o));
      *reinterpret_cast<uint32_t*>(bytes.data() + 4) = 0;  // reserved word aside
      ASSERT_EQ(bytes, e.bytes[i]) << "object " << i;
    }
    for (size_t i = 0; i < g.roots.size(); i++) ASSERT_EQ(*g.roots[i], e.roots[i]) << "root " << i;
    if (machine.functionStackTop >= 0 && TopEntry().function != NILREF) {
      Offset fn = ObjectAddress(TopEntry().function);
      EXPECT_EQ(machine.currentFunction.instructions, Payload(ObjectAddress(Slot(fn, 1))));
      EXPECT_EQ(machine.currentFunction.literals, ObjectAddress(Slot(fn, 2)));
    }
  }
}

// --- The mark record against a walk of every object.

// The compaction finds what it keeps in the mark record and steps over the
// dead objects unread; a walk of every object must give the same heap. The
// heaps hold what that stepping can get wrong: dead runs at the start,
// between live objects and up to the frontier, rooms (grown or not, young or
// settled) behind live and behind dead objects, up to the frontier too,
// sizes that are no multiple of 8, collections inside a growth and after a
// silent compaction.
struct CollectedHeap {
  std::vector<uint8_t> bytes;  // heapStart up to the frontier
  Offset top, frontier, settled;
  std::vector<Ref> roots;
  // What the heap held before: which cases this seed shows.
  bool deadFirst, deadLast, deadBetween, roomBehindDead, roomBehindLive;
};

CollectedHeap CollectRandomHeap(uint32_t seed, bool walk) {
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  referenceAlgorithms.compactionWalk = walk;
  if (pick(3) == 0) {
    // A silent compaction first, which leaves the mark record as it was
    // filled: garbage, a dead symbol it keeps, then an array that moves
    // down and dies before the collection.
    NewBinary(NILREF, pick(20));
    NewBinary(kSymbolClass, 9);
    Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(7)}));
    CompactForRoom(kNoObject, 0, false);
    DropRefs(1);
  }
  std::vector<Offset> objects;
  uint32_t count = 1 + pick(80);
  uint32_t settleAt = pick(count + 1);
  for (uint32_t i = 0; i < count; i++) {
    if (i == settleAt) machine.heapSettled = machine.heapFrontier;
    uint8_t kind = std::vector<uint8_t>{kArrayKind, kFrameKind, kBinaryKind, kBinaryKind}[pick(4)];
    uint32_t payload = kind == kBinaryKind ? pick(30) : 4 * pick(6);
    Offset o = AllocateObject(payload, kind);  // arrays and frames may get a room
    std::memset(Payload(o), static_cast<int>(pick(256)), payload);
    ClassWord(o) = NILREF;
    objects.push_back(o);
    if (RoomBehind(o) == 0 && pick(3) == 0) {
      // A room behind o made of a binary's bytes; heapTop counts objects only.
      uint32_t length = 8 * (2 + pick(4));
      Offset spacer = AllocateObject(length - kHeaderSize, kBinaryKind);
      WriteRoom(spacer, length, pick(2) == 0 ? kRoomGrown : 0);
      machine.heapTop -= length;
    }
  }
  if (settleAt == count) machine.heapSettled = machine.heapFrontier;
  auto objectRef = [&] { return PointerRef(objects[pick(static_cast<uint32_t>(objects.size()))]); };
  for (Offset o : objects) {
    if (pick(3) == 0) ClassWord(o) = objectRef();
    if (ObjectKind(o) == kBinaryKind) continue;
    for (uint32_t j = 0; j < SlotCount(o); j++) Slot(o, j) = pick(3) == 0 ? objectRef() : IntegerToRef(j);
  }
  std::vector<uint32_t> roots;
  for (uint32_t i = 0, n = pick(6); i < n; i++) roots.push_back(static_cast<uint32_t>(Keep(objectRef())));
  if (pick(4) == 0) roots.push_back(static_cast<uint32_t>(Keep(PointerRef(objects.back()))));  // at the frontier
  if (pick(3) == 0) {
    Offset grow = objects[pick(static_cast<uint32_t>(objects.size()))];
    machine.growthRoom = {grow, RoundUp8(ObjectSize(grow)) + 8 * pick(40), pick(2) == 0, false};
  }

  std::set<Offset> live;
  std::function<void(Ref)> reach = [&](Ref r) {
    if (!IsHeapPointer(r) || !live.insert(ObjectAddress(r)).second) return;
    Offset o = ObjectAddress(r);
    reach(ClassWord(o));
    if (ObjectKind(o) != kBinaryKind)
      for (uint32_t j = 0; j < SlotCount(o); j++) reach(Slot(o, j));
  };
  for (uint32_t r : roots) reach(machine.refStack[r]);
  CollectedHeap out{};
  out.deadFirst = !live.count(objects.front());
  out.deadLast = !live.count(objects.back());
  for (size_t i = 0; i < objects.size(); i++) {
    bool dead = !live.count(objects[i]);
    if (dead && i > 0 && i + 1 < objects.size() && live.count(objects[i - 1]) && live.count(objects[i + 1]))
      out.deadBetween = true;
    if (RoomBehind(objects[i]) != 0) (dead ? out.roomBehindDead : out.roomBehindLive) = true;
  }

  GCEntryPoint();
  machine.growthRoom = {};
  referenceAlgorithms.compactionWalk = false;
  out.bytes.assign(ArenaPointer(machine.heapStart), ArenaPointer(machine.heapFrontier));
  out.top = machine.heapTop;
  out.frontier = machine.heapFrontier;
  out.settled = machine.heapSettled;
  for (uint32_t r : roots) out.roots.push_back(machine.refStack[r]);
  return out;
}

TEST_F(MemoryTest, CompactionFromTheMarkRecordMatchesAWalkOfEveryObject) {
  gcTorture = false;  // the heaps are laid out by hand
  CollectedHeap seen{};
  for (uint32_t seed = 1; seed <= 400; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Reset(8192);
    CollectedHeap walked = CollectRandomHeap(seed, true);
    Reset(8192);
    CollectedHeap recorded = CollectRandomHeap(seed, false);
    ASSERT_EQ(recorded.top, walked.top);
    ASSERT_EQ(recorded.frontier, walked.frontier);
    ASSERT_EQ(recorded.settled, walked.settled);
    ASSERT_EQ(recorded.roots, walked.roots);
    ASSERT_EQ(recorded.bytes, walked.bytes);
    for (Offset o : HeapObjects()) ASSERT_EQ(FlagByte(o) & (kMarkBit | kScannedBit), 0);
    // The next collection starts from a clear record: nothing more goes.
    GCEntryPoint();
    ASSERT_EQ(machine.heapTop, recorded.top);
    for (bool CollectedHeap::*c : {&CollectedHeap::deadFirst, &CollectedHeap::deadLast, &CollectedHeap::deadBetween,
                                   &CollectedHeap::roomBehindDead, &CollectedHeap::roomBehindLive})
      seen.*c = seen.*c || recorded.*c;
  }
  EXPECT_TRUE(seen.deadFirst && seen.deadLast && seen.deadBetween && seen.roomBehindDead && seen.roomBehindLive);
}

// More arrays pending than the mark stack holds: those left unscanned are
// found again in the mark record, and what only they reach is kept too.
TEST_F(MemoryTest, ObjectsLeftOffAFullMarkStackAreScannedLater) {
  gcTorture = false;                    // the body keeps offsets in locals
  referenceAlgorithms.resizing = true;  // no rooms: the sizes below are the heap's
  Reset(1 << 20);
  constexpr uint32_t kWide = 20000;
  Offset wide = AllocateObject(4 * kWide, kArrayKind);
  ClassWord(wide) = NILREF;
  Keep(PointerRef(wide));
  for (uint32_t i = 0; i < kWide; i++) {
    Offset leaf = AllocateObject(4, kBinaryKind);  // reached only through its array
    ClassWord(leaf) = NILREF;
    std::memcpy(Payload(leaf), &i, 4);
    Offset a = AllocateObject(4, kArrayKind);
    ClassWord(a) = NILREF;
    Slot(a, 0) = PointerRef(leaf);
    Slot(wide, i) = PointerRef(a);
    if (i % 7 == 0) NewBinary(NILREF, 4);  // dead
  }
  GCEntryPoint();
  EXPECT_EQ(machine.heapTop - machine.heapStart, RoundUp8(kHeaderSize + 4 * kWide) + kWide * 32);
  wide = ObjectAddress(machine.refStack[0]);
  for (uint32_t i = 0; i < kWide; i++) {
    uint32_t value;
    std::memcpy(&value, Payload(ObjectAddress(Slot(ObjectAddress(Slot(wide, i)), 0))), 4);
    ASSERT_EQ(value, i);
  }
}

}  // namespace
