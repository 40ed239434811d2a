// Compaction in three linear passes that keep the order of the objects:
// 1. each live object's new address goes into its reserved word (the word's
//    own value is saved aside, in heap order);
// 2. every reference in the live objects and the roots is rewritten through
//    the reserved word of the object it names;
// 3. each live object slides down to its new address, gets its reserved word
//    back and loses its collector bits.
// Only the first pass walks the whole heap; the others visit the live
// objects it listed. Objects below the first dead one stay where they are,
// and with no dead object at all nothing is rewritten.
// A word that names no live object (no heap pointer, beyond heapTop, a dead
// object) is left alone, as a rewrite of each moved object's old address
// would leave it.
#include <cstring>
#include <vector>

#include "objects/gc_phases.h"
#include "objects/heap.h"

namespace {

// The live objects in heap order, and the reserved word of each that moves;
// both keep their capacity between collections. Passes 2 and 3 visit only
// these.
std::vector<Offset> liveObjects;
std::vector<uint32_t> savedReserved;
// Objects below the first dead one keep their place: no forwarding for them.
Offset firstDead = 0;

inline bool IsMarked(Offset o) { return (FlagByte(o) & kMarkBit) != 0; }

inline void Forward(Ref& word) {
  if (!IsHeapPointer(word)) return;
  Offset target = ObjectAddress(word);
  if (target >= firstDead && target < machine.heapTop && IsMarked(target)) word = PointerRef(ReservedWord(target));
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

inline void ClearCollectorBits(Offset o) { HeaderWord(o) &= ~static_cast<uint32_t>(kMarkBit | kScannedBit); }

}  // namespace

void CompactInOnePass() {
  liveObjects.clear();
  savedReserved.clear();
  firstDead = machine.heapTop;
  Offset to = machine.heapStart;
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
    // Up to here every Ref is current (the reserved words are never read);
    // passes 2 and 3 have no such point, and take one walk of the live objects.
    CheckInterrupt();
    if (!IsMarked(o)) {
      if (firstDead == machine.heapTop) firstDead = o;
      continue;
    }
    liveObjects.push_back(o);
    if (firstDead != machine.heapTop) {  // a dead object lies below: this one moves
      savedReserved.push_back(ReservedWord(o));
      ReservedWord(o) = to;
    }
    to += RoundUp8(ObjectSize(o));
  }

  if (firstDead != machine.heapTop) {
    for (Offset o : liveObjects) ForwardObject(o);
    ForEachRoot([](Ref& word) { Forward(word); });
  }

  // Each object lands at or below its old address, below the next live
  // object: a move never touches an object still to be moved.
  size_t moved = 0;
  for (Offset o : liveObjects) {
    ClearCollectorBits(o);
    if (o < firstDead) continue;
    Offset dest = ReservedWord(o);
    ReservedWord(o) = savedReserved[moved++];
    std::memmove(ArenaPointer(dest), ArenaPointer(o), RoundUp8(ObjectSize(o)));
  }
  machine.heapTop = to;
}
