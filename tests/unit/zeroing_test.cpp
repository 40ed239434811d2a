// Freed bytes and the objects that take them in again. A collection leaves
// what it frees as it was; an allocation zeroes what it takes in, but an
// object whose caller writes the class word and the payload (strings, copies,
// reals) gets only its padding and the room behind it zeroed. Here the freed
// bytes hold garbage, and the heap must still end up byte for byte as when
// every byte taken in is zeroed (the `zeroing` reference): a padding byte, a
// room's byte or a byte behind a shrunk object left as it lay shows. A growth
// into the room behind an object takes a short path, which must leave the
// heap byte for byte as the whole resize does (`wholeResize`).
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "differential_record.h"
#include "heap_fixtures.h"

namespace {

constexpr uint8_t kGarbage = 0xA5;

// The freed bytes still to be zeroed, filled with garbage as a heap full of
// dead objects would leave them. Bytes a shrinking last object gave back keep
// what they hold anyway: those are left alone.
uint64_t PoisonFreedBytes() {
  Offset from = machine.heapZeroFrom > machine.heapFrontier ? machine.heapZeroFrom : machine.heapFrontier;
  if (from >= machine.heapZeroEnd) return 0;
  std::memset(ArenaPointer(from), kGarbage, machine.heapZeroEnd - from);
  return machine.heapZeroEnd - from;
}

std::vector<uint8_t> HeapBytes() {
  const uint8_t* start = ArenaPointer(machine.heapStart);
  return {start, start + (machine.heapFrontier - machine.heapStart)};
}

struct ZeroingRun {
  std::vector<std::vector<uint8_t>> images;  // the heap after each collection and at the end
  std::string out, fatal;
  uint64_t poisoned = 0;
};

ZeroingRun* run = nullptr;

ZeroingRun RunPoisoned(const std::vector<uint8_t>& package, int32_t heapSize, bool torture,
                       const ReferenceAlgorithms& algorithms) {
  ZeroingRun result;
  ResetMachine(heapSize);
  gcTorture = torture;
  referenceAlgorithms = algorithms;
  run = &result;
  afterCollectionObserver = [] {
    run->images.push_back(HeapBytes());
    run->poisoned += PoisonFreedBytes();
  };
  testing::internal::CaptureStdout();
  try {
    LoadAndRun(package);
  } catch (const FatalErrorException& e) {
    result.fatal = e.what();
  }
  std::fflush(stdout);
  result.out = testing::internal::GetCapturedStdout();
  result.images.push_back(HeapBytes());
  afterCollectionObserver = nullptr;
  run = nullptr;
  ResetMachine(8192);
  return result;
}

// Strings of every length made by the string kernels and by symbol names,
// copies of strings, arrays and frames, reals and their text, and binaries cut short and
// lengthened again, among lists that keep some of them and drop others.
const char* const kProgram = R"(
local keep := [], cut := Clone("abcdefghijklmnop");
for i := 1 to 120 do begin
  local s := |ktr:Stringer|(["x", i, $y, if i mod 3 = 0 then 'sym else nil]);
  local t := |ktr:SubStr|(s, i mod 2, nil);
  local n := _SymbolName(if i mod 2 = 0 then 'ab else 'abc);
  local r := i * 0.25, rt := _RealNumberStr(r);
  local a := Clone([i, s, r]);
  local f := Clone({a: i, b: t});
  f.c := r;
  if i mod 2 = 0 then f.d := a;
  SetLength(a, 3 + i mod 4);
  local b := Clone(t);
  SetLength(b, i mod 7);
  SetLength(cut, (i * 5) mod 17);
  if i mod 4 = 0 then AddArraySlot(keep, [s, t, n, rt, a, f, b, Clone(cut)]);
  if Length(keep) > 6 then keep := []
end;
Print(keep))";

class ZeroingTest : public testing::TestWithParam<bool> {};

TEST_P(ZeroingTest, GarbageInFreedBytesNeverShowsInTheHeap) {
  NsCompileResult compiled = CompileNewtonScript({{"zeroing.ns", kProgram}}, "zeroing");
  ASSERT_TRUE(compiled.ok) << compiled.diagnostics;
  uint64_t poisoned = 0;
  ReferenceAlgorithms zeroing, wholeResize, both;
  zeroing.zeroing = both.zeroing = true;
  wholeResize.wholeResize = both.wholeResize = true;
  for (const ReferenceAlgorithms& reference : {zeroing, wholeResize, both}) {
    for (int32_t size : {6144, 9000, 16384}) {
      SCOPED_TRACE("heap " + std::to_string(size) + (reference.zeroing ? ", zeroing" : "") +
                   (reference.wholeResize ? ", whole resize" : ""));
      ZeroingRun fast = RunPoisoned(compiled.package, size, GetParam(), {});
      ZeroingRun slow = RunPoisoned(compiled.package, size, GetParam(), reference);
      EXPECT_EQ(fast.fatal, "");
      EXPECT_EQ(fast.out, slow.out);
      ASSERT_EQ(fast.images.size(), slow.images.size()) << "collections";
      ASSERT_GE(fast.images.size(), 2u);  // a collection came first
      for (size_t i = 0; i < fast.images.size(); i++) {
        const std::vector<uint8_t>& a = fast.images[i];
        const std::vector<uint8_t>& b = slow.images[i];
        ASSERT_EQ(a.size(), b.size()) << "image " << i;
        for (size_t at = 0; at < a.size(); at++)
          ASSERT_EQ(a[at], b[at]) << "image " << i << ", byte " << at << " of " << a.size();
      }
      poisoned += fast.poisoned;
    }
  }
  EXPECT_GT(poisoned, 0u);
}

INSTANTIATE_TEST_SUITE_P(Torture, ZeroingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// One allocation of each payload size and kind on freed bytes full of
// garbage: after the caller's stores, the padding and the room behind the
// object read as zero, and what is still to be zeroed starts past them.
TEST(AllocateWrittenObject, ZeroesThePaddingAndTheRoom) {
  for (uint8_t kind : {kBinaryKind, kArrayKind}) {
    for (uint32_t payload = 0; payload <= 20; payload += kind == kArrayKind ? 4 : 1) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", payload " + std::to_string(payload));
      ResetMachine(4096);
      gcTorture = false;
      machine.heapZeroFrom = machine.heapFrontier;
      machine.heapZeroEnd = machine.heapEnd;
      PoisonFreedBytes();
      Offset o = AllocateWrittenObject(payload, kind);
      ClassWord(o) = NILREF;
      std::memset(Payload(o), 0x11, payload);
      uint32_t size = kHeaderSize + payload;
      for (Offset at = o + size; at < o + RoundUp8(size); at++) ASSERT_EQ(*ArenaPointer(at), 0) << "padding " << at - o;
      uint32_t room = RoomBehind(o);
      EXPECT_EQ(room != 0, kind == kArrayKind);
      Offset roomStart = o + RoundUp8(size);
      for (Offset at = roomStart + (room != 0 ? 8 : 0); at < machine.heapFrontier; at++)
        ASSERT_EQ(*ArenaPointer(at), 0) << "room byte " << at - roomStart;
      EXPECT_GE(machine.heapZeroFrom, machine.heapFrontier);
      EXPECT_EQ(*ArenaPointer(machine.heapFrontier), kGarbage);  // not zeroed before it is taken in
    }
  }
  ResetMachine(8192);
}

// A small copy (an argument frame, a map) writes its padding itself: on
// freed bytes full of garbage, from an original whose padding holds some,
// the copy's padding still reads as zero.
TEST(CloneObject, ZeroesThePaddingOfASmallCopy) {
  for (uint8_t kind : {kArrayKind, kFrameKind}) {
    for (uint32_t payload = 4; payload <= 60; payload += 4) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", payload " + std::to_string(payload));
      ResetMachine(4096);
      gcTorture = false;
      Offset original = AllocateObject(payload, kind);
      uint32_t size = kHeaderSize + payload;
      for (Offset at = original + size; at < original + RoundUp8(size); at++) *ArenaPointer(at) = kGarbage;
      machine.heapZeroFrom = machine.heapFrontier;
      machine.heapZeroEnd = machine.heapEnd;
      PoisonFreedBytes();
      Offset copy = ObjectAddress(CloneObject(PointerRef(original)));
      for (Offset at = copy + size; at < copy + RoundUp8(size); at++)
        ASSERT_EQ(*ArenaPointer(at), 0) << "padding " << at - copy;
      EXPECT_EQ(std::memcmp(ArenaPointer(copy + 4), ArenaPointer(original + 4), size - 4), 0);
    }
  }
  ResetMachine(8192);
}

}  // namespace
