// Compaction in three linear passes that keep the order of the objects:
// 1. each live object's new address goes into its reserved word (the word's
//    own value is saved aside, in heap order), and its room is decided;
// 2. every reference in the live objects and the roots is rewritten through
//    the reserved word of the object it names;
// 3. each live object moves to its new address, gets its reserved word back
//    and loses its collector bits; then the rooms are written.
// The first pass takes the marked objects from the mark record, in address
// order, and steps over the dead ones between them without reading them (a
// silent compaction keeps the unmarked heap symbols too: it finds them in
// the mark record when the symbol index could mark them all, and otherwise
// walks every object); the others visit the live objects it listed. Objects below the
// first change (the first that lands elsewhere) stay where they are, and
// with no change at all nothing is rewritten.
// A word that names no live object (no heap pointer, beyond the frontier, a
// dead object) is left alone, as a rewrite of each moved object's old
// address would leave it.
//
// Rooms: the growing object gets what it asked for and as much again, or a
// quarter of what the heap holds when that is more; an
// object that grew into its room since the last compaction gets about its
// own size again; a young object keeps a room it has not used yet; every
// other room goes. All of it within half of what the heap has free after
// the compaction, so the frontier stays below heapEnd while heapTop does;
// a silent compaction adds half of the dead bytes it frees, which heapTop
// still counts, and never more than leaves space for what it keeps.
#include <algorithm>
#include <cstring>
#include <vector>

#include "objects/gc_phases.h"
#include "objects/heap.h"
#include "objects/reference_algorithms.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

namespace {

constexpr uint32_t kLeastGrowth = 32;

std::vector<CollectorRecord::KeptObject>& liveObjects = machine.collector.liveObjects;
std::vector<Offset>& keptSymbols = machine.collector.keptSymbols;
Offset& firstChange = machine.collector.firstChange;
size_t& firstChangeIndex = machine.collector.firstChangeIndex;

inline bool IsMarked(Offset o) { return (FlagByte(o) & kMarkBit) != 0; }

[[gnu::always_inline]] inline void Forward(Ref& word) {
  if (!IsHeapPointer(word)) return;
  Offset target = ObjectAddress(word);
  if (target >= firstChange && target < machine.heapFrontier && IsMarked(target))
    word = PointerRef(ReservedWord(target));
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

inline bool Keeps(Offset o, bool silent) { return IsMarked(o) || (silent && IsHeapSymbol(o)); }

// The room o keeps or gets, taken from `budget`. The growing object's share
// grows with the heap (`counted`, the bytes heapTop counts), so the growth
// that the next compaction for it needs pays for that compaction's walk.
// For a silent compaction, whose budget counts the dead bytes it frees
// while it keeps the dead heap symbols, the room given also leaves space
// for every object still ahead (at most the bytes from o's room to the
// frontier), the growth still ahead (`mustAhead`) and the object to be
// made after the compaction (a small one's extent), behind `to`, o's new place.
[[gnu::always_inline]] inline uint32_t DecideRoom(Offset o, uint32_t rounded, const CompactionRoom& room,
                                                  uint64_t counted, uint64_t& budget, Offset to, uint64_t mustAhead) {
  uint64_t want = 0;
  uint64_t must = 0;
  uint32_t old = RoomBehind(o);
  if (o == room.grow && room.extent > rounded) {
    must = room.extent - rounded;
    want = std::max<uint64_t>({room.extent, kLeastGrowth, counted / 4});
  } else if (old != 0 && (ArenaWord(o + rounded)[1] & kRoomGrown) != 0) {
    want = rounded < kLeastGrowth ? kLeastGrowth : rounded;
  } else if (old != 0 && o >= machine.heapSettled) {
    want = old;
  }
  uint64_t extra = want < budget ? want : budget;
  if (room.silent && extra != 0) {
    uint64_t ahead = machine.heapFrontier - (uint64_t{o} + rounded + old);
    uint64_t end =
        uint64_t{to} + rounded + must + ahead + (room.grow > o ? mustAhead : 0) + (room.small ? room.extent : 0);
    uint64_t cap = machine.heapEnd > end ? machine.heapEnd - end : 0;
    if (extra > cap) extra = cap;
  }
  extra &= ~uint64_t{7};
  budget -= extra;
  return static_cast<uint32_t>(must + extra);
}

// Calls visit(o) for each object of the mark record, from the lowest
// address up, and clears the record on the way.
template <typename Visit>
void ForEachMarkedObject(Visit visit) {
  uint64_t* bits = collector.markBits.data();
  Offset start = machine.heapStart;
  for (size_t w = 0, used = collector.markBitsUsed; w < used; w++) {
    uint64_t set = bits[w];
    if (set == 0) continue;
    bits[w] = 0;
    for (; set != 0; set &= set - 1) visit(MarkedAddress(w, static_cast<unsigned>(__builtin_ctzll(set)), start));
  }
  collector.markBitsUsed = 0;
}

}  // namespace

uint32_t CompactInOnePass(const CompactionRoom& room) {
  liveObjects.clear();  // an interrupt may have ended the last compaction midway
  keptSymbols.clear();
  // What heapTop will count afterwards: the objects marked, or for a silent
  // compaction all it counted before.
  uint64_t counted = room.silent ? machine.heapTop - machine.heapStart : markedBytes;
  uint64_t size = machine.heapEnd - machine.heapStart;
  uint64_t must = room.grow != kNoObject && room.extent > RoundUp8(ObjectSize(room.grow))
                      ? room.extent - RoundUp8(ObjectSize(room.grow))
                      : 0;
  // A growth that does not fit even now fails after the collection: no room for it.
  CompactionRoom asked = room;
  if (counted + must > size) {
    asked.grow = kNoObject;
    must = 0;
  }
  uint64_t free = size - counted - must;
  if (room.small) free = free > room.extent ? free - room.extent : 0;
  uint64_t budget = free / 2;
  // A silent compaction also frees the dead bytes that heapTop counts on
  // until the next collection: half of them go to rooms as well, and the
  // rooms of records and of the lists that hold them then last through a
  // collection cycle on a small heap.
  if (room.silent && counted > markedBytes) budget += (counted - markedBytes) / 2;
  uint64_t kept = 0;

  firstChange = machine.heapFrontier;
  firstChangeIndex = 0;
  Offset to = machine.heapStart;
  // The dead objects are never read: the first change is the first kept
  // object that lands elsewhere, as every one above a dead object does.
  auto place = [&](Offset o) __attribute__((always_inline)) {
    // Up to here every Ref is current (the reserved words are never read);
    // passes 2 and 3 have no such point, and take one walk of the live objects.
    CheckInterrupt();
    uint32_t rounded = RoundUp8(ObjectSize(o));
    uint32_t behind = DecideRoom(o, rounded, asked, counted, budget, to, must);
    kept += rounded;
    if (firstChange == machine.heapFrontier && to != o) {
      firstChange = o;
      firstChangeIndex = liveObjects.size();
    }
    liveObjects.push_back({o, to, behind, ReservedWord(o)});
    if (firstChange != machine.heapFrontier) ReservedWord(o) = to;
    to += rounded + behind;
  };
  if ((room.silent && !room.symbolsMarked) || referenceAlgorithms.compactionWalk) {
    for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o))
      if (Keeps(o, room.silent)) place(o);
  } else {
    ForEachMarkedObject(place);
  }

  if (firstChange == machine.heapFrontier) firstChangeIndex = liveObjects.size();
  if (to > machine.heapFrontier) ClaimFreeBytes(machine.heapFrontier, to);
  if (firstChange != machine.heapFrontier) {
    for (const CollectorRecord::KeptObject& k : liveObjects) ForwardObject(k.at);
    ForEachRoot([](Ref& word) { Forward(word); });
    if (room.silent) SymbolIndexForward(firstChange, [](Offset o) { return static_cast<Offset>(ReservedWord(o)); });
  }

  // Objects that move down go first, from the lowest up, those that move up
  // (behind a room that grew) then from the highest down: in both sweeps a
  // move only covers bytes whose object has already moved or stays put.
  size_t n = liveObjects.size();
  for (size_t i = 0; i < n; i++) {
    const CollectorRecord::KeptObject& k = liveObjects[i];
    ClearCollectorBits(k.at);
    if (i < firstChangeIndex || k.to > k.at) continue;
    ReservedWord(k.at) = k.reserved;
    if (k.to != k.at) std::memmove(ArenaPointer(k.to), ArenaPointer(k.at), RoundUp8(ObjectSize(k.at)));
  }
  for (size_t i = n; i-- > firstChangeIndex;) {
    const CollectorRecord::KeptObject& k = liveObjects[i];
    if (k.to <= k.at) continue;
    ReservedWord(k.at) = k.reserved;
    std::memmove(ArenaPointer(k.to), ArenaPointer(k.at), RoundUp8(ObjectSize(k.at)));
  }
  // A collection notes the heap symbols it keeps, at their new places.
  for (const CollectorRecord::KeptObject& k : liveObjects) {
    if (k.room != 0) WriteRoom(k.to + RoundUp8(ObjectSize(k.to)), k.room, 0);
    if (!room.silent && IsHeapSymbol(k.to)) keptSymbols.push_back(k.to);
  }
  machine.heapFrontier = to;
  // Emptied, keeping its capacity, so that a copy of the machine record (the
  // prompt's snapshot) holds none of it.
  liveObjects.clear();
  return static_cast<uint32_t>(kept);
}
