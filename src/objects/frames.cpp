#include "objects/frames.h"

#include <cstring>

#include "objects/chain_guard.h"
#include "objects/fatal.h"
#include "objects/heap.h"
#include "objects/lookup_memo.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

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

// A target matched by the plain loop below: a symbol, no known package
// symbol to learn, and no second target to note on the way.
inline bool PlainTarget(const Target& a, const Target* b) {
  return b == nullptr && a.self != 0 && a.known == nullptr && a.text != nullptr && !referenceAlgorithms.walks;
}

// The names of one map searched for a plain target: what a long map (the
// global functions') costs is this loop, so it compares the identity, then
// the class and hash words, and reads a name only when its hash agrees.
// It matches what Matches would. `Track`: *fixed is still true, and every
// name read must be checked for the heap.
template <bool Track>
inline bool FindPlainName(const Ref* names, uint32_t n, const Target& a, uint32_t* at, bool* fixed) {
  const Ref self = a.self;
  const uint32_t hash = a.hash;
  for (uint32_t j = 0; j < n; j++) {
    Ref candidate = names[j];
    if (Track && IsHeapPointer(candidate)) *fixed = false;
    if (candidate != self) {
      if (!IsPointer(candidate)) continue;
      Offset o = ObjectAddress(candidate);
      if (ClassWord(o) != kSymbolClass || *PayloadRefs(o) != hash) continue;
      if (!NamesEqual(SymbolName(candidate), a.text)) continue;
    }
    *at = j;
    return true;
  }
  return false;
}

// The walk for `a`; on the way it notes the first match of `b`, the slot a
// walk of its own would have found: both stop at their first match, and a
// walk that goes on past b's match reads the same maps b's walk read.
// `*fixed` tells whether it read package memory alone: maps, and names that
// are pointers.
Lookup WalkMaps(Ref map, uint32_t base, Target& a, Target* b, bool* fixed) {
  const bool plain = PlainTarget(a, b);
  ChainGuard guard(map);
  for (;;) {
    *fixed = *fixed && !IsHeapPointer(map);
    if (!IsArray(map)) return Lookup::kMalformed;
    Offset m = ObjectAddress(map);
    NoteMapRead(map);
    uint32_t count = SlotCount(m);
    if (count == 0) return Lookup::kMalformed;
    uint32_t n = count - 1;
    if (n > base) return Lookup::kMalformed;
    base -= n;
    const Ref* names = PayloadRefs(m) + 1;
    if (plain) {
      uint32_t j = 0;
      if (*fixed ? FindPlainName<true>(names, n, a, &j, fixed) : FindPlainName<false>(names, n, a, &j, fixed)) {
        a.found = true;
        a.index = base + j;
        return Lookup::kFound;
      }
    }
    for (uint32_t j = 0; !plain && j < n; j++) {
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

// The walk memo's key for a walk of `frame` for names keyed `a` and `b`
// (bMissing: a name noted on the way has no key); key.a is 0 when the memo
// may not hold the walk: a name without a key, or a map in the heap.
inline WalkKey KeyOf(Ref frame, uint64_t a, uint64_t b, bool bMissing = false) {
  Offset f = ObjectAddress(frame);
  WalkKey key{ClassWord(f), SlotCount(f), a, b};
  if (bMissing || !InPackage(key.map) || referenceAlgorithms.walks) key.a = 0;
  return key;
}

// WalkMaps, remembered when the key allows and the walk read package memory
// alone. Callers ask the memo first (RememberedWalk), before they make the
// targets.
Lookup WalkAndRemember(const WalkKey& key, Target& a, Target* b = nullptr) {
  bool fixed = key.a != 0;
  Lookup result = WalkMaps(key.map, key.slots, a, b, &fixed);
  if (fixed)
    RememberWalk(key, {static_cast<uint8_t>(result), b != nullptr && b->found, a.index, b != nullptr ? b->index : 0});
  return result;
}

inline const WalkOutcome* Remembered(const WalkKey& key) { return key.a != 0 ? RememberedWalk(key) : nullptr; }

inline uint64_t KeyOf(const FixedName& name) { return uint64_t{name.memo} << 1; }

Target NameTarget(const FixedName& name) {
  KnownSymbol* known = name.known != 0 ? &machine.caches.symbols.fixedNames[name.known] : nullptr;
  return Target{name.hash, name.text, 0, known, KeyOf(name)};
}

// A name that is not a symbol names no slot (the chain is still checked).
Target NameTarget(Ref name) {
  if (!IsSymbol(name)) return Target{0, nullptr, 0, nullptr, 0};
  return Target{SymbolHashWord(name), SymbolName(name), name, nullptr, MemoKey(name)};
}

Place LookUp(Ref frame, Ref name) {
  WalkKey key = KeyOf(frame, MemoKey(name), 0);
  if (const WalkOutcome* o = Remembered(key)) return {static_cast<Lookup>(o->result), o->aIndex};
  Target t = NameTarget(name);
  Lookup result = WalkAndRemember(key, t);
  return {result, t.index};
}

SlotLookup Found(Ref frame, Place place) {
  if (place.result != Lookup::kFound) return {};
  return {GetElement(frame, place.index), frame, place.index, true};
}

}  // namespace

SlotLookup LookUpSlot(Ref frame, Ref name) { return Found(frame, LookUp(frame, name)); }

SlotLookup LookUpSlotByName(Ref frame, uint32_t hash, const char* text, KnownSymbol* known) {
  Target t{hash, text, 0, known, 0};
  Lookup result = WalkAndRemember(KeyOf(frame, 0, 0), t);
  return Found(frame, {result, t.index});
}

SlotLookup LookUpSlotByName(Ref frame, const FixedName& name) {
  WalkKey key = KeyOf(frame, KeyOf(name), 0);
  if (const WalkOutcome* o = Remembered(key)) return Found(frame, {static_cast<Lookup>(o->result), o->aIndex});
  Target t = NameTarget(name);
  Lookup result = WalkAndRemember(key, t);
  return Found(frame, {result, t.index});
}

SlotLookup LookUpSlotOrLink(Ref frame, Ref name, const FixedName& linkName, Ref* link) {
  return LookUpSlotOrLink(frame, name, MemoKey(name), linkName, link);
}

SlotLookup LookUpSlotOrLink(Ref frame, Ref name, uint64_t nameKey, const FixedName& linkName, Ref* link) {
  uint64_t b = KeyOf(linkName);
  WalkKey key = KeyOf(frame, nameKey, b, b == 0);
  Lookup result;
  uint32_t index;
  bool linkFound;
  uint32_t linkIndex;
  if (const WalkOutcome* o = Remembered(key)) {
    result = static_cast<Lookup>(o->result);
    index = o->aIndex;
    linkFound = o->bFound;
    linkIndex = o->bIndex;
  } else {
    Target t = NameTarget(name);
    Target l = NameTarget(linkName);
    result = WalkAndRemember(key, t, &l);
    index = t.index;
    linkFound = l.found;
    linkIndex = l.index;
  }
  *link = result != Lookup::kFound && linkFound ? GetElement(frame, linkIndex) : NILREF;
  return Found(frame, {result, index});
}

void SetSlot(Ref frame, Ref name, Ref value) {
  if (IsReadOnly(frame)) FatalError("SetSlot: read-only");
  Place place = LookUp(frame, name);
  if (place.result == Lookup::kFound) {
    Slot(ObjectAddress(frame), place.index) = value;
    if (IsSymbol(name)) NoteSlotWritten(name);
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
  RaiseCacheEvent(kSlotAdded);
}

void SetArrayElement(Ref object, uint32_t index, Ref value) {
  if (IsReadOnly(object)) FatalError("SetArrayElement: read-only");
  // Callers check the index; this guard only keeps a faulty one inside the
  // object.
  if (index >= SlotCount(ObjectAddress(object))) FatalError("SetArrayElement: index out of bounds");
  Slot(ObjectAddress(object), index) = value;
  NoteArrayWritten(object);
}

Ref CloneObject(Ref r) {
  uint32_t p = PayloadSize(ObjectAddress(r));
  // A copy of an empty frame or array (`{}`, `[]`) is made to be filled: it
  // gets room behind it as a new one does, by the general path. Any other
  // copy gets none (an argument frame, a map about to grow once).
  uint8_t kind = ObjectKind(ObjectAddress(r));
  uint8_t grows = p == 0 && (kind == kFrameKind || kind == kArrayKind) ? kind : 0;
  uint32_t size = p + kHeaderSize;
  const bool small = size <= 64 && size % 4 == 0;  // copied below with its padding
  Offset copy = grows == 0 && !referenceAlgorithms.calls ? AllocateWrittenQuickly(p, small) : kNoObject;
  if (copy != kNoObject) {
    // Nothing collected: r stays where it is.
  } else if (IsHeapPointer(r)) {
    ParkRef(r);
    copy = AllocateWrittenObject(p, grows);
    r = PopRef();
  } else {
    copy = AllocateWrittenObject(p, grows);  // package objects never move
  }
  Offset source = ObjectAddress(r);
  if (small) {
    // Argument frames and other small frames, without a call or a loop: the
    // last word with the zeros of the padding, then eight bytes at a time
    // from the top down.
    const uint8_t* from = ArenaPointer(source);
    uint8_t* to = ArenaPointer(copy);
    if (size % 8 != 0) {
      uint32_t last[2] = {0, 0};
      std::memcpy(last, from + size - 4, 4);
      std::memcpy(to + size - 4, last, 8);
    }
    switch (size / 8) {
#define KTR_COPY8(n) \
  case n: std::memcpy(to + 8 * (n - 1), from + 8 * (n - 1), 8); [[fallthrough]];
      KTR_COPY8(8)
      KTR_COPY8(7)
      KTR_COPY8(6)
      KTR_COPY8(5) KTR_COPY8(4) KTR_COPY8(3) KTR_COPY8(2) KTR_COPY8(1)
#undef KTR_COPY8
          default : break;
    }
  } else {
    std::memcpy(ArenaPointer(copy), ArenaPointer(source), size);
  }
  // A package object may carry the collector bits in its stored flag byte;
  // in the heap they must be clear outside a collection.
  HeaderWord(copy) &= ~static_cast<uint32_t>(kMarkBit | kScannedBit);
  if (ClassWord(copy) == kSymbolClass) SymbolIndexAdd(copy);
  return PointerRef(copy);
}
