// The reference collector phases: marks by repeated heap passes, with no
// memory of its own but the mark record its last pass fills; compaction
// slides the heap over one run of dead objects at a time and rewrites the
// references to each moved object with ReplaceReferences.
// Cost: one pass per level of backward references, and per dead run one
// heap-and-roots pass for every live object above it.
#include <cstring>

#include "objects/gc_phases.h"
#include "objects/heap.h"
#include "objects/reference_algorithms.h"


namespace {

inline bool IsMarked(Offset o) { return (FlagByte(o) & kMarkBit) != 0; }

inline void Mark(Ref r) {
  if (IsHeapPointer(r)) HeaderWord(ObjectAddress(r)) |= kMarkBit;
}

}  // namespace

// Objects marked ahead of a pass's position are scanned in the same pass,
// those behind it in the next; a pass that scans nothing ends the trace.
void MarkByRepeatedPasses() {
  ForEachRoot([](Ref& word) { Mark(word); });
  bool scanned;
  do {
    scanned = false;
    for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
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
  markedBytes = 0;
  StartMarkRecord();
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
    if (!IsMarked(o)) continue;
    markedBytes += RoundUp8(ObjectSize(o));
    RecordMark(collector.markBits.data(), o, machine.heapStart);
  }
}

// Mid-compaction the roots and heap words still name old positions of the
// objects not yet rewritten, so the cached view of the current function is
// re-derived once, after the last rewrite, not inside each one. Rooms behind
// live objects move with them.
uint32_t CompactPerDeadRun() {
  Offset o = FirstObject();
  while (o != kNoObject) {
    if (IsMarked(o)) {
      o = NextObject(o);
      continue;
    }
    Offset u = o;
    Offset m = NextObject(u);
    while (m != kNoObject && !IsMarked(m)) m = NextObject(m);
    uint32_t gap = (m != kNoObject ? m : machine.heapFrontier) - u;
    if (m != kNoObject) std::memmove(ArenaPointer(u), ArenaPointer(m), machine.heapFrontier - m);
    machine.heapFrontier -= gap;
    if (u >= machine.heapFrontier) break;  // the dead run reached the frontier
    for (Offset x = u; x != kNoObject; x = NextObject(x)) {
      if (IsMarked(x)) ReplaceReferencesWithoutRefresh(PointerRef(x + gap), PointerRef(x));
    }
    o = NextObject(u);
  }
  uint32_t live = 0;
  for (Offset x = FirstObject(); x != kNoObject; x = NextObject(x)) {
    HeaderWord(x) &= ~static_cast<uint32_t>(kMarkBit | kScannedBit);
    live += RoundUp8(ObjectSize(x));
  }
  return live;
}
