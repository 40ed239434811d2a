#include "objects/frames.h"

#include <cstring>

#include "objects/chain_guard.h"
#include "objects/fatal.h"
#include "objects/heap.h"
#include "objects/stacks.h"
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
Place LookUp(Ref frame, uint32_t hash, const char* text) {
  Offset f = ObjectAddress(frame);
  Ref map = ClassWord(f);
  uint32_t base = SlotCount(f);
  ChainGuard guard(map);
  for (;;) {
    if (!IsArray(map)) return {Lookup::kMalformed};
    Offset m = ObjectAddress(map);
    uint32_t count = SlotCount(m);
    if (count == 0) return {Lookup::kMalformed};
    uint32_t n = count - 1;
    if (n > base) return {Lookup::kMalformed};
    base -= n;
    const Ref* names = PayloadRefs(m) + 1;
    for (uint32_t j = 0; text != nullptr && j < n; j++) {
      Ref candidate = names[j];
      if (IsSymbol(candidate) && SymbolHashWord(candidate) == hash && NamesEqual(SymbolName(candidate), text)) {
        return {Lookup::kFound, base + j};
      }
    }
    map = PayloadRefs(m)[0];
    if (map == NILREF) return {Lookup::kMissing};
    if (guard.Cycles(map)) return {Lookup::kMalformed};
  }
}

// A name that is not a symbol names no slot (the chain is still checked).
Place LookUp(Ref frame, Ref name) {
  if (!IsSymbol(name)) return LookUp(frame, 0, nullptr);
  return LookUp(frame, SymbolHashWord(name), SymbolName(name));
}

SlotLookup Found(Ref frame, Place place) {
  machine.slotFound = place.result == Lookup::kFound;
  if (!machine.slotFound) return {};
  return {GetElement(frame, place.index), true, frame};
}

}  // namespace

SlotLookup LookUpSlot(Ref frame, Ref name) { return Found(frame, LookUp(frame, name)); }

SlotLookup LookUpSlotByName(Ref frame, uint32_t hash, const char* text) {
  return Found(frame, LookUp(frame, hash, text));
}

void SetSlot(Ref frame, Ref name, Ref value) {
  if (IsReadOnly(frame)) FatalError("SetSlot: read-only");
  Place place = LookUp(frame, name);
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
  return PointerRef(copy);
}
