#include "objects/heap.h"

#include <cstring>

#include "objects/fatal.h"
#include "objects/gc.h"
#include "objects/lookup_memo.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"

namespace {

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
  SymbolIndexInvalidate();
  return true;
}

int32_t FreeBytes() { return static_cast<int32_t>(machine.heapEnd - machine.heapTop); }

Offset FirstObject() { return machine.heapTop == machine.heapStart ? kNoObject : machine.heapStart; }

Offset NextObject(Offset o) {
  uint64_t next = uint64_t{o} + RoundUp8(ObjectSize(o));
  return next < machine.heapTop ? static_cast<Offset>(next) : kNoObject;
}

Offset AllocateObject(uint32_t payloadSize, uint8_t flags) {
  if (payloadSize > kMaxPayloadSize) FatalError("AllocateObject: object too large");
  if (gcTorture) GCEntryPoint();
  // 64-bit sums: a payload near the limit must not wrap past heapEnd.
  uint32_t size = payloadSize + kHeaderSize;
  uint64_t rounded = RoundUp8(size);
  if (machine.heapTop + rounded >= machine.heapEnd) {
    GCEntryPoint();
    if (machine.heapTop + rounded >= machine.heapEnd) FatalError("AllocateObject: GC done, still not enough memory");
  }
  Offset o = machine.heapTop;
  HeaderWord(o) = (size << 8) | flags;
  ReservedWord(o) = 0;  // never read; zero keeps heap images reproducible
  machine.heapTop = static_cast<Offset>(machine.heapTop + rounded);
  return o;
}

void ResizeObject(Offset o, uint32_t payloadSize) {
  if (payloadSize > kMaxPayloadSize) FatalError("ResizeObject: object too large");
  uint32_t size = payloadSize + kHeaderSize;
  int64_t d = int64_t{RoundUp8(size)} - int64_t{RoundUp8(ObjectSize(o))};
  bool grows = payloadSize > PayloadSize(o);
  if ((d > 0 && FreeBytes() < d) || (grows && gcTorture)) {
    ParkRef(PointerRef(o));
    GCEntryPoint();
    o = ObjectAddress(PopRef());
    if (d > 0 && FreeBytes() < d) FatalError("ResizeObject: GC done, still not enough memory");
  }
  Offset oldEnd = static_cast<Offset>(o + RoundUp8(ObjectSize(o)));
  Offset newEnd = static_cast<Offset>(o + RoundUp8(size));
  HeaderWord(o) = (size << 8) | FlagByte(o);
  if (d == 0) return;
  bool hasFollower = oldEnd < machine.heapTop;
  std::memmove(ArenaPointer(newEnd), ArenaPointer(oldEnd), machine.heapTop - oldEnd);
  machine.heapTop = static_cast<Offset>(machine.heapTop + static_cast<uint32_t>(d));
  SymbolIndexRelocate(oldEnd, static_cast<int32_t>(d));
  if (hasFollower) {
    RelocateReferences(PointerRef(oldEnd), static_cast<int32_t>(d));
  } else {
    RefreshCurrentFunction();
  }
}

void ReplaceReferencesWithoutRefresh(Ref oldRef, Ref newRef) {
  auto replace = [oldRef, newRef](Ref& word) {
    if (word == oldRef) word = newRef;
  };
  VisitHeapRefs(replace);
  ForEachRoot(replace);
}

void ReplaceReferences(Ref oldRef, Ref newRef) {
  auto replace = [oldRef, newRef](Ref& word) {
    if (word == oldRef) word = newRef;
  };
  VisitHeapRefs(replace);
  ForEachRoot(replace);
  RaiseCacheEvent(kObjectsReplaced);
  RefreshCurrentFunction();
}

void RelocateReferences(Ref bound, int32_t distance) {
  uint32_t delta = static_cast<uint32_t>(distance);  // wraps: adding it subtracts for d < 0
  auto relocate = [bound, delta](Ref& word) {
    if (word >= bound && IsHeapPointer(word)) word += delta;
  };
  VisitHeapRefs(relocate);
  ForEachRoot(relocate);
  RaiseCacheEvent(kObjectsMoved);
  RefreshCurrentFunction();
}
