// Compaction in three linear passes that keep the order of the objects:
// 1. each live object's new address goes into its reserved word (the word's
//    own value is saved aside, in heap order);
// 2. every reference in the live objects and the roots is rewritten through
//    the reserved word of the object it names;
// 3. each live object slides down to its new address, gets its reserved word
//    back and loses its collector bits.
// A word that names no live object (no heap pointer, beyond heapTop, a dead
// object) is left alone, as a rewrite of each moved object's old address
// would leave it.
#include <cstring>
#include <vector>

#include "objects/gc_phases.h"
#include "objects/heap.h"

namespace {

std::vector<uint32_t> savedReserved;  // keeps its capacity between collections

inline bool IsMarked(Offset o) { return (FlagByte(o) & kMarkBit) != 0; }

inline void Forward(Ref& word) {
  if (!IsHeapPointer(word)) return;
  Offset target = ObjectAddress(word);
  if (target < heapTop && IsMarked(target)) word = PointerRef(ReservedWord(target));
}

void ForwardObject(Offset o) {
  uint8_t kind = ObjectKind(o);
  if (kind == kArrayKind || kind == kFrameKind) {
    Ref* words = PayloadRefs(o);
    for (uint32_t i = 0, n = SlotCount(o); i < n; i++) Forward(words[i]);
  } else if (kind != kBinaryKind) {
    return;
  }
  Forward(ClassWord(o));
}

}  // namespace

void CompactInOnePass() {
  savedReserved.clear();
  Offset to = heapStart;
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
    if (!IsMarked(o)) continue;
    savedReserved.push_back(ReservedWord(o));
    ReservedWord(o) = to;
    to += RoundUp8(ObjectSize(o));
  }

  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
    if (IsMarked(o)) ForwardObject(o);
  }
  VisitRootWords([](Ref& word, void*) { Forward(word); }, nullptr);

  // Each object lands at or below its old address, below the next object's
  // header: the walk reads only bytes no move has touched yet.
  size_t i = 0;
  Offset top = heapTop;
  for (Offset o = heapStart; o < top;) {
    uint32_t extent = RoundUp8(ObjectSize(o));
    if (IsMarked(o)) {
      Offset dest = ReservedWord(o);
      HeaderWord(o) &= ~static_cast<uint32_t>(kMarkBit | kScannedBit);
      ReservedWord(o) = savedReserved[i++];
      if (dest != o) std::memmove(ArenaPointer(dest), ArenaPointer(o), extent);
    }
    o += extent;
  }
  heapTop = to;
}
