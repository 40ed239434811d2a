// Marking with a fixed mark stack outside the heap: each reachable object is
// marked once and scanned once. When the stack is full, an object is marked
// but left unscanned; a pass over the mark record then scans what was left,
// as often as the stack overflows again, so deep structures still need no
// memory beyond it.
#include <algorithm>

#include "objects/gc_phases.h"
#include "objects/heap.h"

namespace {

constexpr int kMarkStackSize = 8192;

// The marking's state, held in locals while it runs (the heap words it
// writes could otherwise alias every field of the record), and handed back
// to the record when it is done.
class Marker {
 public:
  Marker()
      : start_(machine.heapStart),
        span_(machine.heapEnd - machine.heapStart),
        frontier_(machine.heapFrontier),
        bits_(collector.markBits.data()),
        stack_(collector.markStack.data()) {}

  // A binary object's one reference is its class word, and an object of
  // another kind but an array or a frame has none: both are scanned as soon
  // as they are marked (a chain of binary classes by this loop), so only
  // arrays and frames wait on the stack.
  void MarkAndPush(Ref r) {
    while (IsPointer(r)) {
      Offset o = ObjectAddress(r);
      if (o - start_ >= span_) return;  // package memory: read-only, never marked
      uint32_t& header = HeaderWord(o);
      if ((header & kMarkBit) != 0) return;
      header |= kMarkBit;
      // Only objects below the frontier are ever scanned, as in a walk of the heap.
      if (o >= frontier_) return;
      marked_ += RoundUp8(header >> 8);
      RecordMark(bits_, o);
      uint8_t kind = static_cast<uint8_t>(header) & kKindMask;
      if (kind == kArrayKind || kind == kFrameKind) {
        if (depth_ < kMarkStackSize)
          stack_[depth_++] = o;
        else
          overflowed_ = true;
        return;
      }
      header |= kScannedBit;
      if (kind != kBinaryKind) return;
      r = ClassWord(o);
    }
  }

  // An array or a frame: its slots, then its class word.
  void Scan(Offset o) {
    HeaderWord(o) |= kScannedBit;
    const Ref* words = PayloadRefs(o);
    for (uint32_t i = 0, n = SlotCount(o); i < n; i++) MarkAndPush(words[i]);
    MarkAndPush(ClassWord(o));
  }

  // Marking changes nothing but the collector bits and the mark record: an
  // interrupt can end the run at any point of it.
  void Drain() {
    while (depth_ > 0) {
      CheckInterrupt();
      Scan(stack_[--depth_]);
    }
  }

  // Scans the objects a full stack left unscanned, found in the mark record:
  // those marked ahead of the pass in the same pass, those behind it in the next.
  void ScanLeftOvers() {
    size_t words = collector.markBitsUsed;
    while (overflowed_) {
      overflowed_ = false;
      for (size_t w = 0; w < words; w++) {
        for (uint64_t set = bits_[w]; set != 0; set &= set - 1) {
          Offset o = start_ + static_cast<Offset>((w * 64 + static_cast<unsigned>(__builtin_ctzll(set))) << 3);
          if ((FlagByte(o) & kScannedBit) != 0) continue;
          Scan(o);
          Drain();
        }
      }
    }
  }

  uint64_t marked() const { return marked_; }

 private:
  Offset start_;
  uint32_t span_;
  Offset frontier_;
  uint64_t* bits_;
  Offset* stack_;
  int depth_ = 0;
  bool overflowed_ = false;
  uint64_t marked_ = 0;
};

}  // namespace

void StartMarkRecord() {
  std::vector<uint64_t>& bits = collector.markBits;
  std::fill(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(collector.markBitsUsed), uint64_t{0});
  size_t words = static_cast<size_t>((MarkBitIndex(machine.heapFrontier) + 63) / 64);
  if (bits.size() < words) bits.resize(words, 0);
  collector.markBitsUsed = words;
}

void MarkWithStack() {
  StartMarkRecord();
  if (collector.markStack.size() < kMarkStackSize) collector.markStack.resize(kMarkStackSize);
  Marker marker;
  ForEachRoot([&marker](Ref& word) { marker.MarkAndPush(word); });
  marker.Drain();
  marker.ScanLeftOvers();
  markedBytes = marker.marked();
}
