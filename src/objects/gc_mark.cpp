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
      : base_(ArenaPointer(0)),
        start_(machine.heapStart),
        span_(machine.heapEnd - machine.heapStart),
        frontier_(machine.heapFrontier),
        bits_(collector.markBits.data()),
        biasedBits_(reinterpret_cast<uintptr_t>(bits_) - uintptr_t{start_ >> 9} * 8),
        stack_(collector.markStack.data()) {}

  // Most words a scan meets are no heap pointers: they cost one test.
  void MarkAndPush(Ref r) {
    if (IsPointer(r) && ObjectAddress(r) - start_ < span_) Mark(ObjectAddress(r));
  }

  // A binary object's one reference is its class word, and an object of
  // another kind but an array or a frame has none: both are scanned as soon
  // as they are marked (a chain of binary classes by this loop), so only
  // arrays and frames wait on the stack.
  void Mark(Offset o) {
    for (;;) {
      uint32_t& header = Header(o);
      if ((header & kMarkBit) != 0) return;
      header |= kMarkBit;
      // Only objects below the frontier are ever scanned, as in a walk of the heap.
      if (o >= frontier_) return;
      marked_ += RoundUp8(header >> 8);
      Record(o);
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
      Ref r = Word(o + 8);  // the class word
      if (!IsPointer(r) || ObjectAddress(r) - start_ >= span_) return;
      o = ObjectAddress(r);
    }
  }

  // An array or a frame: its slots, then its class word.
  void Scan(Offset o) {
    Header(o) |= kScannedBit;
    const Ref* words = reinterpret_cast<const Ref*>(base_ + o + kHeaderSize);
    for (uint32_t i = 0, n = ((Header(o) >> 8) - kHeaderSize) / 4; i < n; i++) MarkAndPush(words[i]);
    MarkAndPush(Word(o + 8));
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
          Offset o = MarkedAddress(w, static_cast<unsigned>(__builtin_ctzll(set)), start_);
          if ((Header(o) & kScannedBit) != 0) continue;
          Scan(o);
          Drain();
        }
      }
    }
  }

  uint64_t marked() const { return marked_; }

 private:
  uint32_t& Header(Offset o) { return *reinterpret_cast<uint32_t*>(base_ + o); }
  Ref Word(Offset at) { return *reinterpret_cast<const Ref*>(base_ + at); }
  // RecordMark, with the heap's start folded into the record's address.
  void Record(Offset o) {
    *reinterpret_cast<uint64_t*>(biasedBits_ + uintptr_t{o >> 9} * 8) |= uint64_t{1} << ((o >> 3) & 63);
  }

  uint8_t* base_;  // the arena's, as ArenaPointer reads it
  Offset start_;
  uint32_t span_;
  Offset frontier_;
  uint64_t* bits_;
  uintptr_t biasedBits_;
  Offset* stack_;
  int depth_ = 0;
  bool overflowed_ = false;
  uint64_t marked_ = 0;
};

}  // namespace

void StartMarkRecord() {
  std::vector<uint64_t>& bits = collector.markBits;
  std::fill(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(collector.markBitsUsed), uint64_t{0});
  size_t words = MarkWordIndex(machine.heapFrontier, machine.heapStart) + 1;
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

void MarkKept(Offset o) {
  Marker marker;
  marker.Mark(o);  // nothing to push: a heap symbol's class is no pointer
  markedBytes += marker.marked();
}
