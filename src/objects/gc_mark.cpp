// Marking with a fixed mark stack outside the heap: each reachable object is
// marked once and scanned once. When the stack is full, an object is marked
// but left unscanned; a heap pass then scans what was left, as often as the
// stack overflows again, so deep structures still need no memory beyond it.
#include "objects/gc_phases.h"
#include "objects/heap.h"

namespace {

constexpr int kMarkStackSize = 8192;
Offset markStack[kMarkStackSize];
int markDepth = 0;
bool overflowed = false;

inline void MarkAndPush(Ref r) {
  if (!IsHeapPointer(r)) return;
  Offset o = ObjectAddress(r);
  uint32_t& header = HeaderWord(o);
  if ((header & kMarkBit) != 0) return;
  header |= kMarkBit;
  // Only objects below the frontier are ever scanned, as in a walk of the heap.
  if (o >= machine.heapFrontier) return;
  markedBytes += RoundUp8(header >> 8);
  if (markDepth < kMarkStackSize)
    markStack[markDepth++] = o;
  else
    overflowed = true;
}

void Scan(Offset o) {
  uint32_t& header = HeaderWord(o);
  uint8_t kind = static_cast<uint8_t>(header) & kKindMask;
  if (kind == kArrayKind || kind == kFrameKind) {
    const Ref* words = PayloadRefs(o);
    for (uint32_t i = 0, n = SlotCount(o); i < n; i++) MarkAndPush(words[i]);
    MarkAndPush(ClassWord(o));
  } else if (kind == kBinaryKind) {
    MarkAndPush(ClassWord(o));
  }
  header |= kScannedBit;
}

// Marking changes nothing but the collector bits: an interrupt can end the
// run at any point of it.
void Drain() {
  while (markDepth > 0) {
    CheckInterrupt();
    Scan(markStack[--markDepth]);
  }
}

}  // namespace

uint64_t markedBytes = 0;

void MarkWithStack() {
  markedBytes = 0;
  markDepth = 0;
  overflowed = false;
  ForEachRoot([](Ref& word) { MarkAndPush(word); });
  Drain();
  while (overflowed) {
    overflowed = false;
    for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
      uint8_t flags = FlagByte(o);
      if ((flags & kMarkBit) == 0 || (flags & kScannedBit) != 0) continue;
      Scan(o);
      Drain();
    }
  }
}

