#include "objects/heap.h"

#include <cstring>

#include "objects/fatal.h"
#include "objects/gc.h"
#include "objects/gc_phases.h"
#include "objects/lookup_memo.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"

namespace {

// The room a new array or frame gets behind it: most that grow at all grow
// by a few slots soon after they are made, and an empty one is made to grow.
constexpr uint32_t kNewRoom = 32;
constexpr uint32_t kNewRoomWhenEmpty = 64;

// Every Ref inside heap objects: the payload words of arrays and frames, then
// the class/map word of the three known kinds. Other kinds hold nothing. Each
// rewriting visits these, then the roots (ForEachRoot), then re-derives the
// cached view of the current function, which reads only rewritten words.
template <typename Visit>
void VisitHeapRefs(Visit visit) {
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind) {
      Ref* words = PayloadRefs(o);
      for (uint32_t i = 0, n = SlotCount(o); i < n; i++) visit(words[i]);
    } else if (kind != kBinaryKind) {
      continue;
    }
    visit(ClassWord(o));
  }
}

// Room may be handed out while the room in use stays below half of what the
// heap still accounts as free: the frontier then reaches heapEnd only when
// heapTop nearly does. (A quarter kept collections of all-live heaps still,
// but small heaps then had too little room for their records.)
inline bool RoomAffordable(uint64_t more, uint64_t allocated) {
  int64_t excess = int64_t{machine.heapFrontier} - int64_t{machine.heapTop} + int64_t(more);
  int64_t free = int64_t{machine.heapEnd} - int64_t{machine.heapTop} - int64_t(allocated);
  return excess <= free / 2;
}

// The frontier is about to move down: the bytes it gives back keep what they
// hold (only a compaction's freed bytes read as zero again), so what is still
// to be zeroed starts at the frontier it leaves at the lowest.
inline void KeepGivenBackBytes() {
  if (machine.heapZeroFrom < machine.heapFrontier) machine.heapZeroFrom = machine.heapFrontier;
}

// The specified resize: everything after o slides and every reference to it
// is rewritten. A tight heap (no room anywhere) is what it expects.
void ResizeBySliding(Offset o, uint32_t size, int64_t d) {
  Offset oldEnd = static_cast<Offset>(o + RoundUp8(ObjectSize(o)));
  Offset newEnd = static_cast<Offset>(o + RoundUp8(size));
  HeaderWord(o) = (size << 8) | FlagByte(o);
  if (d == 0) return;
  KeepGivenBackBytes();
  bool hasFollower = oldEnd < machine.heapFrontier;
  if (d > 0) ClaimFreeBytes(machine.heapFrontier, uint64_t{machine.heapFrontier} + static_cast<uint64_t>(d));
  std::memmove(ArenaPointer(newEnd), ArenaPointer(oldEnd), machine.heapFrontier - oldEnd);
  machine.heapTop = static_cast<Offset>(machine.heapTop + static_cast<uint32_t>(d));
  machine.heapFrontier = static_cast<Offset>(machine.heapFrontier + static_cast<uint32_t>(d));
  SymbolIndexRelocate(oldEnd, static_cast<int32_t>(d));
  if (hasFollower) {
    RelocateReferences(PointerRef(oldEnd), static_cast<int32_t>(d));
  } else {
    AfterObjectsMoved();
  }
}

// The object's rounded size and its room together: how far it may grow in place.
inline uint32_t Extent(Offset o) { return RoundUp8(ObjectSize(o)) + RoomBehind(o); }

}  // namespace

bool CreateHeap(int32_t size) {
  if (size <= 0) return false;
  std::optional<Offset> block = ArenaAllocateBlock(static_cast<uint64_t>(size) + 7);
  if (!block) return false;
  uint64_t start = (uint64_t{*block} + 7) & ~uint64_t{7};
  // heapEnd is an exclusive 32-bit bound: it must not wrap to 0.
  if (start + static_cast<uint64_t>(size) > 0xFFFFFFFFu) return false;
  machine.heapStart = static_cast<Offset>(start);
  machine.heapEnd = static_cast<Offset>(start + static_cast<uint64_t>(size));
  machine.heapTop = machine.heapStart;
  machine.heapFrontier = machine.heapStart;
  machine.heapSettled = machine.heapStart;
  machine.heapZeroFrom = machine.heapStart;
  machine.heapZeroEnd = machine.heapStart;
  growthRoom = {};  // a run that ended inside a collection may have left one
  SymbolIndexInvalidate();
  return true;
}

void ZeroClaimedBytes(Offset from, uint64_t to) {
  Offset start = from > machine.heapZeroFrom ? from : machine.heapZeroFrom;
  uint64_t end = to < machine.heapZeroEnd ? to : machine.heapZeroEnd;
  if (start < end) std::memset(ArenaPointer(start), 0, end - start);
  machine.heapZeroFrom = static_cast<Offset>(to);
}

void ZeroFreedBytes() {
  if (machine.heapZeroFrom < machine.heapFrontier) machine.heapZeroFrom = machine.heapFrontier;
  if (machine.heapZeroFrom < machine.heapZeroEnd)
    std::memset(ArenaPointer(machine.heapZeroFrom), 0, machine.heapZeroEnd - machine.heapZeroFrom);
  machine.heapZeroEnd = machine.heapZeroFrom;
}

int32_t FreeBytes() { return static_cast<int32_t>(machine.heapEnd - machine.heapTop); }

namespace {

// `written`: the caller stores the class word and the payload (AllocateWrittenObject).
inline Offset Allocate(uint32_t payloadSize, uint8_t flags, bool written) {
  if (payloadSize > kMaxPayloadSize) FatalError("AllocateObject: object too large");
  if (gcTorture) GCEntryPoint();
  // 64-bit sums: a payload near the limit must not wrap past heapEnd.
  uint32_t size = payloadSize + kHeaderSize;
  uint64_t rounded = RoundUp8(size);
  if (machine.heapTop + rounded >= machine.heapEnd) {
    GCEntryPoint();
    if (machine.heapTop + rounded >= machine.heapEnd) FatalError("AllocateObject: GC done, still not enough memory");
  }
  // The rooms in use may leave no place where heapTop still has some; a
  // compaction then takes back what they hold. Objects never need more than
  // heapTop counts.
  if (machine.heapFrontier + rounded > machine.heapEnd) CompactForRoom(kNoObject, static_cast<uint32_t>(rounded), true);
  uint32_t room = 0;
  if ((flags == kArrayKind || flags == kFrameKind) && !referenceAlgorithms.resizing) {
    uint32_t want = payloadSize == 0 ? kNewRoomWhenEmpty : kNewRoom;
    if (machine.heapFrontier + rounded + want <= machine.heapEnd && (payloadSize == 0 || RoomAffordable(want, rounded)))
      room = want;
  }
  Offset o = machine.heapFrontier;
  // The bytes the caller writes need no zeroing: a string or a copy then
  // costs one pass over its bytes, not two.
  ClaimFreeBytes(ZeroingFrom(o, size, written), uint64_t{o} + rounded + room);
  HeaderWord(o) = (size << 8) | flags;
  ReservedWord(o) = 0;  // never read; zero keeps heap images reproducible
  machine.heapTop = static_cast<Offset>(machine.heapTop + rounded);
  machine.heapFrontier = static_cast<Offset>(machine.heapFrontier + rounded);
  if (room != 0) {
    WriteRoom(machine.heapFrontier, room, 0);
    machine.heapFrontier += room;
  }
  return o;
}

}  // namespace

Offset AllocateObject(uint32_t payloadSize, uint8_t flags) { return Allocate(payloadSize, flags, false); }

Offset AllocateWrittenObject(uint32_t payloadSize, uint8_t flags) { return Allocate(payloadSize, flags, true); }

void ResizeObject(Offset o, uint32_t payloadSize) {
  if (GrowInPlace(o, payloadSize)) return;
  if (payloadSize > kMaxPayloadSize) FatalError("ResizeObject: object too large");
  uint32_t size = payloadSize + kHeaderSize;
  uint32_t rounded = RoundUp8(size);
  int64_t d = int64_t{rounded} - int64_t{RoundUp8(ObjectSize(o))};
  bool grows = payloadSize > PayloadSize(o);
  bool sliding = referenceAlgorithms.resizing;
  if ((d > 0 && FreeBytes() < d) || (grows && gcTorture)) {
    ParkRef(PointerRef(o));
    // The collection gives the object its room at once when it can.
    if (!sliding && d > 0) growthRoom = {o, rounded, false};
    GCEntryPoint();
    growthRoom = {};
    o = ObjectAddress(PopRef());
    if (d > 0 && FreeBytes() < d) FatalError("ResizeObject: GC done, still not enough memory");
  }
  if (sliding) return ResizeBySliding(o, size, d);

  uint32_t extent = Extent(o);
  bool last = o + extent == machine.heapFrontier;
  if (rounded > extent && !(last && o + uint64_t{rounded} <= machine.heapEnd)) {
    // No room behind it and objects after it: a compaction makes room (the
    // heap accounts for the growth, so the objects fit with it).
    ParkRef(PointerRef(o));
    CompactForRoom(o, rounded, false);
    o = ObjectAddress(PopRef());
    extent = Extent(o);
    last = o + extent == machine.heapFrontier;
  }
  // A room is the object's own: no other object lies inside its extent.
  if (rounded > extent && !last) FatalError("ResizeObject: no room made for the growth");
  uint32_t oldRounded = RoundUp8(ObjectSize(o));
  uint32_t bits = grows ? kRoomGrown : (RoomBehind(o) != 0 ? ArenaWord(o + oldRounded)[1] & kRoomGrown : 0);
  HeaderWord(o) = (size << 8) | FlagByte(o);
  machine.heapTop = static_cast<Offset>(machine.heapTop + static_cast<uint32_t>(d));
  if (last && rounded > extent) ClaimFreeBytes(machine.heapFrontier, uint64_t{o} + rounded);
  if (last && (rounded >= extent || d < 0)) {
    KeepGivenBackBytes();
    // Past its room, or the last object giving back what it leaves. A frame
    // that grows (a copy getting its slots) gets room before anything is
    // made after it; an array may be a map copy, which grows once.
    machine.heapFrontier = o + rounded;
    if (grows && ObjectKind(o) == kFrameKind) {
      uint32_t room = rounded < kNewRoom ? kNewRoom : rounded;
      if (machine.heapFrontier + uint64_t{room} <= machine.heapEnd && RoomAffordable(room, 0)) {
        ClaimFreeBytes(machine.heapFrontier, uint64_t{machine.heapFrontier} + room);
        WriteRoom(machine.heapFrontier, room, kRoomGrown);
        machine.heapFrontier += room;
      }
    }
  } else if (rounded < extent) {
    WriteRoom(o + rounded, extent - rounded, bits);
  }
}

void AfterObjectsMoved(CacheEvent cause) {
  RaiseCacheEvent(cause);
  RefreshCurrentFunction();
  if (objectsMovedObserver != nullptr) objectsMovedObserver();
}

void ReplaceReferencesWithoutRefresh(Ref oldRef, Ref newRef) {
  auto replace = [oldRef, newRef](Ref& word) {
    if (word == oldRef) word = newRef;
  };
  VisitHeapRefs(replace);
  ForEachRoot(replace);
}

void ReplaceReferences(Ref oldRef, Ref newRef) {
  ReplaceReferencesWithoutRefresh(oldRef, newRef);
  AfterObjectsMoved(kObjectsReplaced);
}

void RelocateReferences(Ref bound, int32_t distance) {
  uint32_t delta = static_cast<uint32_t>(distance);  // wraps: adding it subtracts for d < 0
  auto relocate = [bound, delta](Ref& word) {
    if (word >= bound && IsHeapPointer(word)) word += delta;
  };
  VisitHeapRefs(relocate);
  ForEachRoot(relocate);
  AfterObjectsMoved();
}
