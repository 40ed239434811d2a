// Growth into the room behind objects against the sliding resize: arrays
// (AddArraySlot, SetLength), frames and their maps (SetSlot of a new slot)
// and binary objects (SetLength) grown at every position of a heap, with
// and without GC torture, at the smallest heap that runs the body (and one
// step below it, where it fails), and so through collections that the
// growths start. Output, the /G lines, the failure, every MakeSymbol result
// and the object graph after each collection must agree.
#include <string>
#include <vector>

#include "builtins/fqfn_table.h"
#include "builtins/igfn_table.h"
#include "compiler/compiler.h"
#include "differential_record.h"
#include "heap_fixtures.h"

namespace {

enum class Grower { kAddArraySlot, kArrayLength, kFrame, kBinary };
const char* GrowerName(Grower g) {
  switch (g) {
    case Grower::kAddArraySlot:
      return "AddArraySlot";
    case Grower::kArrayLength:
      return "SetLength of an array";
    case Grower::kFrame:
      return "SetSlot";
    case Grower::kBinary:
      return "SetLength of a binary";
  }
  return "";
}

constexpr uint32_t kObjects = 7;
constexpr int kRounds = 24;
constexpr int kSteps = kRounds * 5 / 3 + 1;  // growths: three on every third round

Ref& Entry(uint32_t i) { return Slot(ObjectAddress(machine.refStack[0]), i); }

// One object of the table: the grower's kind at its position, others in turn.
void MakeEntry(uint32_t i, int kind) {
  switch (kind) {
    case 0: {  // an array pointing back at the table entry before it
      PushRef(NILREF);
      PushRef(IntegerToRef(static_cast<int32_t>(i)));
      PushRef(i > 0 ? Entry(i - 1) : NILREF);
      Entry(i) = PopObject(kArrayKind, 2);
      break;
    }
    case 1: {  // a frame with a heap map of one slot
      PushRef(IntegerToRef(0));
      PushRef(NILREF);
      PushRef(MakeSymbol("first"));
      Ref map = PopObject(kArrayKind, 2);
      PushRef(map);
      PushRef(IntegerToRef(static_cast<int32_t>(i)));
      Entry(i) = PopObject(kFrameKind, 1);
      break;
    }
    case 2:
      Entry(i) = NewBinary(NILREF, 5, static_cast<uint8_t>('a' + i));
      break;
    default: {
      std::string name = "entry" + std::to_string(i);
      Entry(i) = MakeSymbol(name.c_str());
      break;
    }
  }
}

void GrowOnce(Grower g, uint32_t position, int round, int step) {
  Ref object = Entry(position);
  switch (g) {
    case Grower::kAddArraySlot:
      PushRef(object);
      PushRef(round % 3 == 0 ? Entry((position + 1) % kObjects) : IntegerToRef(round));
      FqfnAddArraySlot();
      break;
    case Grower::kArrayLength:
    case Grower::kBinary: {
      uint32_t n = IsArray(object) ? SlotCount(ObjectAddress(object)) : PayloadSize(ObjectAddress(object));
      // Mostly longer, now and then shorter: the room grows and shrinks.
      uint32_t length =
          round % 5 == 4 ? n / 2 : n + 1 + static_cast<uint32_t>(round % 3) * (g == Grower::kBinary ? 4 : 1);
      machine.IgfnArgs[0] = object;
      machine.IgfnArgs[1] = IntegerToRef(static_cast<int32_t>(length));
      IgfnSetLength();
      machine.IgfnArgs[0] = machine.IgfnArgs[1] = NILREF;
      break;
    }
    case Grower::kFrame: {
      PushRef(object);
      std::string name = "slot" + std::to_string(step);
      Ref symbol = MakeSymbol(name.c_str());
      SetSlot(PopRef(), symbol, IntegerToRef(round));
      break;
    }
  }
}

// The table of objects, the one at `position` grown again and again with
// something kept or dropped after each growth.
void GrowAt(Grower g, uint32_t position) {
  PushRef(NILREF);
  Offset t = AllocateObject(4 * kObjects, kArrayKind);
  ClassWord(t) = NILREF;
  for (uint32_t i = 0; i < kObjects; i++) Slot(t, i) = NILREF;
  machine.refStack[0] = PointerRef(t);
  int kind = g == Grower::kFrame ? 1 : g == Grower::kBinary ? 2 : 0;
  for (uint32_t i = 0; i < kObjects; i++) {
    MakeEntry(i, i == position ? kind : static_cast<int>(i % 4));
    NewBinary(NILREF, 4 * (i % 3));  // garbage between the entries
  }
  // The slot names exist before the growths (kept on the ref stack), so a
  // SetSlot may grow its frame with no allocation before it.
  PushRef(NILREF);
  Offset names = AllocateObject(4 * kSteps, kArrayKind);
  ClassWord(names) = NILREF;
  for (int step = 0; step < kSteps; step++) Slot(names, step) = NILREF;
  machine.refStack[1] = PointerRef(names);
  for (int step = 0; step < kSteps; step++) {
    std::string name = "slot" + std::to_string(step);
    Ref symbol = MakeSymbol(name.c_str());
    Slot(ObjectAddress(machine.refStack[1]), step) = symbol;
  }
  int step = 0;
  for (int round = 0; round < kRounds; round++) {
    // Now and then growths in a row: a later one may find no byte free.
    for (int i = round % 3 == 1 ? 3 : 1; i > 0; i--) GrowOnce(g, position, round, step++);
    uint32_t other = (position + 1 + static_cast<uint32_t>(round)) % kObjects;
    if (other != position) {
      if (round % 4 == 0) MakeEntry(other, round % 3);  // the old entry dies, a new one comes last
      if (round % 4 == 2) Entry(other) = NILREF;
    }
    if (round % 3 != 1) NewBinary(NILREF, 8);
  }
  GCEntryPoint();
}

// The smallest heap (a multiple of 8) on which the reference run of `body`
// ends without a fatal error, searched from `low`, or 0 above `high`.
template <typename Body>
int32_t SmallestHeap(Body body, int32_t low, int32_t high) {
  auto runs = [&body](int32_t size) { return RecordRun(size, true, body).fatal.empty(); };
  if (!runs(high)) return 0;
  while (high - low > 8) {
    int32_t middle = (low + high) / 2 & ~7;
    if (runs(middle))
      high = middle;
    else
      low = middle;
  }
  return high;
}

// One step below the smallest heap (the run fails there), every step of 8
// bytes up to 256 above it (the collections fall at every place of the run,
// inside growths among them), and a roomy heap.
std::vector<int32_t> SizesFrom(int32_t smallest, int32_t roomy) {
  std::vector<int32_t> sizes;
  for (int32_t size = smallest - 8; size <= smallest + 256; size += 8) sizes.push_back(size);
  sizes.push_back(roomy);
  return sizes;
}

class GrowthTest : public MemoryTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = GetParam();
    verifyAfterCollection = true;  // and after every compaction for room: the heaps here are sound
  }
};

// Runs `body` both ways on each heap size and compares; returns the
// collections the growths started in the fast runs.
template <typename Body>
int CompareAt(Body body, const std::vector<int32_t>& sizes) {
  int inGrowth = 0;
  for (int32_t size : sizes) {
    SCOPED_TRACE("heap " + std::to_string(size));
    Record fast = RecordRun(size, false, body);
    Record reference = RecordRun(size, true, body);
    ExpectSameRecords(fast, reference);
    inGrowth += fast.collectionsInGrowth;
    if (testing::Test::HasFatalFailure()) break;
  }
  return inGrowth;
}

TEST_P(GrowthTest, EveryPositionGrowsAsWhenTheHeapSlides) {
  for (Grower g : {Grower::kAddArraySlot, Grower::kArrayLength, Grower::kFrame, Grower::kBinary}) {
    int inGrowth = 0;
    for (uint32_t position = 0; position < kObjects; position++) {
      SCOPED_TRACE(std::string(GrowerName(g)) + " at position " + std::to_string(position));
      auto body = [g, position] { GrowAt(g, position); };
      int32_t smallest = SmallestHeap(body, 64, 1 << 16);
      ASSERT_GT(smallest, 0);
      inGrowth += CompareAt(body, SizesFrom(smallest, 1 << 16));
      if (HasFatalFailure()) return;
    }
    SCOPED_TRACE(GrowerName(g));
    EXPECT_GT(inGrowth, 0);  // the small heaps collect inside growths
  }
}

// Programs whose objects grow in turn while others are made between the
// growths, so each grows at many places of the heap: lists of reals and
// records, records that get slots one by one (sharing maps until they do),
// strings and arrays lengthened and cut.
const char* const kPrograms[] = {
    R"(
local lists := [[], [], []], made := 0;
for i := 1 to 40 do begin
  local list := lists[i mod 3];
  AddArraySlot(list, i * 0.5);
  if i mod 7 = 0 then lists[i mod 3] := [i];
  made := made + Length(list)
end;
Print(made);
Print(lists))",
    R"(
local records := [], template := {id: 0};
for i := 1 to 24 do begin
  local r := Clone(template);
  r.id := i;
  if i mod 2 = 0 then r.even := true;
  if i mod 3 = 0 then begin r.third := i div 3; r.name := "third" end;
  AddArraySlot(records, r);
  if i mod 5 = 0 then records[i mod Length(records)].late := i * 1.5
end;
Print(records))",
    R"(
local s := Clone("ab"), a := [1], keep := [];
for i := 1 to 30 do begin
  SetLength(s, Length(s) + 2 + i mod 3);
  SetLength(a, if i mod 6 = 0 then Length(a) div 2 else Length(a) + 2);
  a[Length(a) - 1] := i;
  if i mod 4 = 0 then AddArraySlot(keep, Clone(s));
  StuffByte(s, 1, 65 + i mod 26)
end;
Print(Length(s));
Print(a);
Print(Length(keep)))",
    // Symbols made and dropped between the growths: a compaction for room
    // keeps them, so they take most of the bytes it frees, and the rooms it
    // hands out must leave space for them.
    R"(
local list := [], names := [];
for i := 1 to 80 do begin
  for j := 0 to 3 do begin
    local text := Clone("nameAAA");
    StuffByte(text, 9, 65 + i mod 26);
    StuffByte(text, 11, 65 + i div 26);
    StuffByte(text, 13, 65 + j);
    local name := Intern(text);
    if i mod 25 = 0 then AddArraySlot(names, name)
  end;
  AddArraySlot(list, i);
  if i mod 30 = 0 then list := []
end;
Print(names);
Print(Length(list)))",
};

TEST_P(GrowthTest, ProgramsGrowAsWhenTheHeapSlides) {
  int inGrowth = 0;
  for (size_t i = 0; i < std::size(kPrograms); i++) {
    SCOPED_TRACE("program " + std::to_string(i));
    NsCompileResult compiled = CompileNewtonScript({{"growth.ns", kPrograms[i]}}, "growth");
    ASSERT_TRUE(compiled.ok) << compiled.diagnostics;
    auto body = [&compiled] { LoadAndRun(compiled.package); };
    int32_t smallest = SmallestHeap(body, 256, 1 << 18);
    ASSERT_GT(smallest, 0);
    inGrowth += CompareAt(body, SizesFrom(smallest, 1 << 18));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(inGrowth, 0);
}

// A compaction that makes room is no collection: a dead heap symbol stays,
// and MakeSymbol still hands it out before a younger copy of the same name.
TEST_P(GrowthTest, ACompactionForRoomKeepsDeadSymbolsForMakeSymbol) {
  auto body = [] {
    PushRef(NILREF);  // the copy of the symbol
    PushRef(NILREF);  // the growing array
    PushRef(MakeSymbol("lonely"));
    machine.refStack[0] = CloneObject(PopRef());  // the original dies
    machine.refStack[1] = NewObject(kArrayKind, NILREF, {});
    for (int i = 0; i < 200; i++) {
      PushRef(machine.refStack[1]);
      PushRef(NewBinary(NILREF, 4));  // kept in the array, so nothing after it is garbage
      FqfnAddArraySlot();
    }
    machine.refStack[1] = NILREF;
    Ref found = MakeSymbol("lonely");  // the dead original, in a heap walk's order
    machine.IgfnArgs[0] = found;
    machine.IgfnArgs[1] = IntegerToRef(4);
    machine.IgfnArgs[2] = IntegerToRef('x');
    IgfnStuffByte();  // renames it: the copy is found next
    machine.IgfnArgs[0] = machine.IgfnArgs[1] = machine.IgfnArgs[2] = NILREF;
    MakeSymbol("lonely");
  };
  Record fast = RecordRun(1 << 16, false, body);
  Record reference = RecordRun(1 << 16, true, body);
  ExpectSameRecords(fast, reference);
  ASSERT_EQ(fast.symbols.size(), 3u);
  EXPECT_EQ(fast.symbols[1], "lonely -> heap symbol 0");
  EXPECT_EQ(fast.symbols[2], "lonely -> heap symbol 1");
  if (!GetParam()) {
    EXPECT_GT(fast.moves, static_cast<int>(fast.heaps.size()) - 1);  // compactions for room ran
  }
}

INSTANTIATE_TEST_SUITE_P(Torture, GrowthTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
