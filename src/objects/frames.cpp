#include "objects/frames.h"

#include <cstring>

#include "objects/chain_guard.h"
#include "objects/fatal.h"
#include "objects/heap.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"
#include "objects/lookup_memo.h"

namespace {

enum class Lookup { kFound, kMissing, kMalformed };

// Where a name is: the outcome, and the slot index when found.
struct Place {
  Lookup result;
  uint32_t index = 0;
};

// The map chain of a frame, own map first. Only a malformed package can
// break its shape, and the walk treats every break as the end of the chain
// (kMalformed: for FindSlot simply "not found"):
//   - a map (or supermap link) that is neither an array nor, for a link, nil;
//   - a map without element 0;
//   - a map whose names would name slots below slot 0 (more names than the
//     frame's slots not yet claimed by nearer maps), so that no slot index
//     ever leaves the frame's payload;
//   - a cycle of maps (every valid chain ends in nil).
// A map entry that is not a symbol is passed over. A frame with more slots than
// its chain names is read as usual: its first slots are simply unnamed.

// What a walk looks for. A candidate matches by identity with `self` (the
// name looked up, when it is a symbol) or with the known package symbol,
// else by hash and text; a target without text matches nothing.
// `memo` names the target in the walk memo: a package symbol by MemoKey
// (odd), a constant FixedName by its memo number (made even); 0 when the
// target can't be remembered (a heap symbol, whose name may change, or a
// name made on the fly).
struct Target {
  uint32_t hash;
  const char* text;
  Ref self;
  KnownSymbol* known;
  uint64_t memo;
  bool found = false;
  uint32_t index = 0;
};

inline bool Matches(Ref candidate, Target& t) {
  if (t.text == nullptr) return false;
  if ((t.self != 0 && candidate == t.self) || (t.known != nullptr && IsKnownSymbol(candidate, *t.known))) return true;
  if (!IsSymbol(candidate) || SymbolHashWord(candidate) != t.hash || !NamesEqual(SymbolName(candidate), t.text))
    return false;
  if (t.known != nullptr) LearnSymbol(candidate, *t.known);
  return true;
}

// The walk for `a`; on the way it notes the first match of `b`, the slot a
// walk of its own would have found: both stop at their first match, and a
// walk that goes on past b's match reads the same maps b's walk read.
// `*fixed` tells whether it read package memory alone: maps, and names that
// are pointers.
Lookup WalkMaps(Ref map, uint32_t base, Target& a, Target* b, bool* fixed) {
  ChainGuard guard(map);
  for (;;) {
    if (!IsArray(map)) return Lookup::kMalformed;
    *fixed = *fixed && InPackage(map);
    Offset m = ObjectAddress(map);
    uint32_t count = SlotCount(m);
    if (count == 0) return Lookup::kMalformed;
    uint32_t n = count - 1;
    if (n > base) return Lookup::kMalformed;
    base -= n;
    const Ref* names = PayloadRefs(m) + 1;
    for (uint32_t j = 0; j < n; j++) {
      Ref candidate = names[j];
      *fixed = *fixed && !IsHeapPointer(candidate);
      if (Matches(candidate, a)) {
        a.found = true;
        a.index = base + j;
        return Lookup::kFound;
      }
      if (b != nullptr && !b->found && Matches(candidate, *b)) {
        b->found = true;
        b->index = base + j;
      }
    }
    map = PayloadRefs(m)[0];
    if (map == NILREF) return Lookup::kMissing;
    if (guard.Cycles(map)) return Lookup::kMalformed;
  }
}

// WalkMaps through the memo: a walk of package maps for remembered names is
// looked up there, or walked and remembered.
Lookup Walk(Ref frame, Target& a, Target* b = nullptr) {
  Offset f = ObjectAddress(frame);
  Ref map = ClassWord(f);
  uint32_t slots = SlotCount(f);
  bool fixed = a.memo != 0 && (b == nullptr || b->memo != 0) && InPackage(map) && !referenceAlgorithms.walks;
  if (!fixed) return WalkMaps(map, slots, a, b, &fixed);
  WalkKey key{map, slots, a.memo, b != nullptr ? b->memo : 0};
  if (const WalkOutcome* o = RememberedWalk(key)) {
    a.found = o->result == static_cast<uint8_t>(Lookup::kFound);
    a.index = o->aIndex;
    if (b != nullptr) {
      b->found = o->bFound;
      b->index = o->bIndex;
    }
    return static_cast<Lookup>(o->result);
  }
  Lookup result = WalkMaps(map, slots, a, b, &fixed);
  if (fixed)
    RememberWalk(key, {static_cast<uint8_t>(result), b != nullptr && b->found, a.index, b != nullptr ? b->index : 0});
  return result;
}

Place LookUp(Ref frame, Target t) {
  Lookup result = Walk(frame, t);
  return {result, t.index};
}

Target NameTarget(const FixedName& name) {
  return Target{name.hash, name.text, 0, &name.known, uint64_t{name.memo} << 1};
}

// A name that is not a symbol names no slot (the chain is still checked).
Target NameTarget(Ref name) {
  if (!IsSymbol(name)) return Target{0, nullptr, 0, nullptr, 0};
  return Target{SymbolHashWord(name), SymbolName(name), name, nullptr, MemoKey(name)};
}


SlotLookup Found(Ref frame, Place place) {
  machine.slotFound = place.result == Lookup::kFound;
  if (!machine.slotFound) return {};
  return {GetElement(frame, place.index), true, frame};
}

}  // namespace

bool IsFixedFrame(Ref frame) {
  if (!IsFrame(frame) || !InPackage(frame)) return false;
  Ref map = ClassWord(ObjectAddress(frame));
  ChainGuard guard(map);
  for (;;) {
    if (!IsArray(map) || !InPackage(map)) return false;
    Offset m = ObjectAddress(map);
    for (uint32_t j = 1; j < SlotCount(m); j++)
      if (IsHeapPointer(Slot(m, j))) return false;
    map = SlotCount(m) > 0 ? Slot(m, 0) : NILREF;
    if (map == NILREF) return true;
    if (guard.Cycles(map)) return false;
  }
}

SlotLookup LookUpSlot(Ref frame, Ref name) { return Found(frame, LookUp(frame, NameTarget(name))); }

SlotLookup LookUpSlotByName(Ref frame, uint32_t hash, const char* text, KnownSymbol* known) {
  return Found(frame, LookUp(frame, Target{hash, text, 0, known, 0}));
}

SlotLookup LookUpSlotByName(Ref frame, const FixedName& name) { return Found(frame, LookUp(frame, NameTarget(name))); }

SlotLookup LookUpSlotOrLink(Ref frame, Ref name, const FixedName& linkName, Ref* link) {
  Target t = NameTarget(name);
  Target l = NameTarget(linkName);
  Lookup result = Walk(frame, t, &l);
  *link = result != Lookup::kFound && l.found ? GetElement(frame, l.index) : NILREF;
  return Found(frame, {result, t.index});
}

void SetSlot(Ref frame, Ref name, Ref value) {
  if (IsReadOnly(frame)) FatalError("SetSlot: read-only");
  Place place = LookUp(frame, NameTarget(name));
  if (place.result == Lookup::kFound) {
    Slot(ObjectAddress(frame), place.index) = value;
    return;
  }
  // A slot added to a broken chain could not be found again: refuse.
  if (place.result == Lookup::kMalformed) FatalError("SetSlot: malformed frame map");

  Offset f = ObjectAddress(frame);
  uint32_t s = SlotCount(f);
  uint32_t c0 = SlotCount(ObjectAddress(ClassWord(f))) - 1;
  ParkRef(frame);
  ParkRef(name);
  ParkRef(value);
  ResizeObject(f, PayloadSize(f) + 4);
  value = PopRef();
  name = PopRef();
  frame = PopRef();
  Slot(ObjectAddress(frame), s) = value;

  // The frame gets a map of its own; other frames keep the old one.
  ParkRef(frame);
  ParkRef(name);
  Ref copy = CloneObject(ClassWord(ObjectAddress(frame)));
  ParkRef(copy);
  ResizeObject(ObjectAddress(copy), PayloadSize(ObjectAddress(copy)) + 4);
  copy = PopRef();
  name = PopRef();
  frame = PopRef();
  Slot(ObjectAddress(copy), c0 + 1) = name;
  ClassWord(ObjectAddress(frame)) = copy;
}

void SetArrayElement(Ref object, uint32_t index, Ref value) {
  if (IsReadOnly(object)) FatalError("SetArrayElement: read-only");
  // Callers check the index; this guard only keeps a faulty one inside the object.
  if (index >= SlotCount(ObjectAddress(object))) FatalError("SetArrayElement: index out of bounds");
  Slot(ObjectAddress(object), index) = value;
}

Ref CloneObject(Ref r) {
  uint32_t p = PayloadSize(ObjectAddress(r));
  ParkRef(r);
  Offset copy = AllocateObject(p, 0);
  r = PopRef();
  Offset source = ObjectAddress(r);
  std::memcpy(ArenaPointer(copy), ArenaPointer(source), p + kHeaderSize);
  // A package object may carry the collector bits in its stored flag byte;
  // in the heap they must be clear outside a collection.
  HeaderWord(copy) &= ~static_cast<uint32_t>(kMarkBit | kScannedBit);
  if (ClassWord(copy) == kSymbolClass) SymbolIndexAdd(copy);
  return PointerRef(copy);
}
