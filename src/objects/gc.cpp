// Mark-and-compact without memory of its own: marks live in the flag byte,
// tracing repeats heap passes instead of using a mark stack, and compaction
// slides the heap over one run of dead objects at a time, rewriting the
// references to each moved object with ReplaceReferences.
#include "objects/gc.h"

#include <cstdio>
#include <cstring>

#include "objects/heap.h"
#include "objects/stacks.h"
#include "objects/verify.h"

bool gcMessages = false;

namespace {

inline bool IsMarked(Offset o) { return (FlagByte(o) & kMarkBit) != 0; }

inline void Mark(Ref r) {
  if (IsHeapPointer(r)) HeaderWord(ObjectAddress(r)) |= kMarkBit;
}

// Objects marked ahead of a pass's position are scanned in the same pass,
// those behind it in the next; a pass that scans nothing ends the trace.
void Trace() {
  bool scanned;
  do {
    scanned = false;
    for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
      CheckInterrupt();  // marks aside, the heap is whole while tracing
      uint8_t flags = FlagByte(o);
      if ((flags & kMarkBit) == 0 || (flags & kScannedBit) != 0) continue;
      uint8_t kind = flags & kKindMask;
      if (kind == kArrayKind || kind == kFrameKind) {
        const Ref* words = PayloadRefs(o);
        for (uint32_t i = 0, n = SlotCount(o); i < n; i++) Mark(words[i]);
        Mark(ClassWord(o));
      } else if (kind == kBinaryKind) {
        Mark(ClassWord(o));
      }
      HeaderWord(o) |= kScannedBit;
      scanned = true;
    }
  } while (scanned);
}

// Mid-compaction the roots and heap words still name old positions of the
// objects not yet rewritten, so the cached view of the current function is
// re-derived once, after the last rewrite, not inside each one. For the same
// reason an interrupt is honoured only between two runs of dead objects.
void Compact() {
  Offset o = FirstObject();
  while (o != kNoObject) {
    CheckInterrupt();  // between two runs of dead objects every Ref is current
    if (IsMarked(o)) {
      o = NextObject(o);
      continue;
    }
    Offset u = o;
    Offset m = NextObject(u);
    while (m != kNoObject && !IsMarked(m)) m = NextObject(m);
    uint32_t gap = (m != kNoObject ? m : machine.heapTop) - u;
    if (m != kNoObject) std::memmove(ArenaPointer(u), ArenaPointer(m), machine.heapTop - m);
    machine.heapTop -= gap;
    if (u >= machine.heapTop) break;  // the dead run reached heapTop
    for (Offset x = u; x != kNoObject; x = NextObject(x)) {
      if (IsMarked(x)) ReplaceReferencesWithoutRefresh(PointerRef(x + gap), PointerRef(x));
    }
    o = NextObject(u);
  }
  RefreshCurrentFunction();
}

}  // namespace

void GCEntryPoint() {
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: before %ld\n", static_cast<long>(FreeBytes()));
  ForEachRoot([](Ref& r) { Mark(r); });
  Trace();
  Compact();
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
    HeaderWord(o) &= ~static_cast<uint32_t>(kMarkBit | kScannedBit);
  }
  if (gcMessages) std::fprintf(stderr, "*** GCEntryPoint: after %ld\n", static_cast<long>(FreeBytes()));
  if (verifyAfterCollection) VerifyHeapOrAbort();
}
