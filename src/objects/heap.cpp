#include "objects/heap.h"

#include <cstring>

#include "builtins/igfn_table.h"
#include "host/fatal.h"
#include "host/run_sequence.h"
#include "interpreter/stacks.h"
#include "objects/gc.h"
#include "package/loader.h"

Offset heapStart = 0;
Offset heapEnd = 0;
Offset heapTop = 0;

#ifdef KTR_GC_TORTURE
bool gcTorture = true;
#else
bool gcTorture = false;
#endif

namespace {

// Every place outside the heap that holds a Ref, in the one order every
// rewriting uses; RefreshCurrentFunction runs (if asked) between the package
// frames and globalFrame, once the function-stack Refs are current.
template <typename Visit>
void VisitRoots(Visit visit, bool refresh) {
  for (int i = 0; i <= refStackTop && i < kRefStackCapacity; i++) visit(refStack[i]);
  for (int i = 0; i <= functionStackTop && i < kFunctionStackSize; i++) {
    FunctionStackEntry& e = functionStack[i];
    visit(e.function);
    visit(e.argFrame);
    visit(e.receiver);
    visit(e.implementor);
    visit(e.name);
  }
  for (Ref& word : IgfnArgs) visit(word);
  for (int i = 0; i < packageCount && i < kMaxPackages; i++) visit(PackageTable[i].packageFrame);
  if (refresh) RefreshCurrentFunction();
  visit(globalFrame);
  visit(globalFunctions);
}

// Every Ref inside heap objects: the payload words of arrays and frames, then
// the class/map word of the three known kinds. Other kinds hold nothing.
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
  Offset block;
  if (!ArenaAllocateBlock(static_cast<uint64_t>(size) + 7, &block)) return false;
  uint64_t start = (uint64_t{block} + 7) & ~uint64_t{7};
  // heapEnd is an exclusive 32-bit bound: it must not wrap to 0.
  if (start + static_cast<uint64_t>(size) > 0xFFFFFFFFu) return false;
  heapStart = static_cast<Offset>(start);
  heapEnd = static_cast<Offset>(start + static_cast<uint64_t>(size));
  heapTop = heapStart;
  return true;
}

int32_t FreeBytes() { return static_cast<int32_t>(heapEnd - heapTop); }

Offset FirstObject() { return heapTop == heapStart ? kNoObject : heapStart; }

Offset NextObject(Offset o) {
  uint64_t next = uint64_t{o} + RoundUp8(ObjectSize(o));
  return next < heapTop ? static_cast<Offset>(next) : kNoObject;
}

Offset AllocateObject(uint32_t payloadSize, uint8_t flags) {
  if (payloadSize > kMaxPayloadSize) FatalError("AllocateObject: object too large");
  if (gcTorture) GCEntryPoint();
  // 64-bit sums: a payload near the limit must not wrap past heapEnd.
  uint32_t size = payloadSize + kHeaderSize;
  uint64_t rounded = RoundUp8(size);
  if (heapTop + rounded >= heapEnd) {
    GCEntryPoint();
    if (heapTop + rounded >= heapEnd) FatalError("AllocateObject: GC done, still not enough memory");
  }
  Offset o = heapTop;
  HeaderWord(o) = (size << 8) | flags;
  ReservedWord(o) = 0;  // never read; zero keeps heap images reproducible
  heapTop = static_cast<Offset>(heapTop + rounded);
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
  bool hasFollower = oldEnd < heapTop;
  std::memmove(ArenaPointer(newEnd), ArenaPointer(oldEnd), heapTop - oldEnd);
  heapTop = static_cast<Offset>(heapTop + static_cast<uint32_t>(d));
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
  VisitRoots(replace, false);
}

void ReplaceReferences(Ref oldRef, Ref newRef) {
  auto replace = [oldRef, newRef](Ref& word) {
    if (word == oldRef) word = newRef;
  };
  VisitHeapRefs(replace);
  VisitRoots(replace, true);
}

void RelocateReferences(Ref bound, int32_t distance) {
  uint32_t delta = static_cast<uint32_t>(distance);  // wraps: adding it subtracts for d < 0
  auto relocate = [bound, delta](Ref& word) {
    if (word >= bound && IsHeapPointer(word)) word += delta;
  };
  VisitHeapRefs(relocate);
  VisitRoots(relocate, true);
}
