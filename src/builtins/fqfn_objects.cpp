// Primitive functions on objects: element access, iteration, length, copies,
// classes, array growth, stringer, path tests.
#include "builtins/fqfn_table.h"
#include "builtins/iterator.h"
#include "objects/chain_guard.h"
#include "interpreter/calls.h"
#include "objects/elements.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/heap.h"
#include "objects/lookup_memo.h"
#include "objects/paths.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

Ref FqfnAref() { return Aref(false); }
Ref FqfnSetAref() { return Aref(true); }

Ref FqfnNewIterator() {
  if (PopRef() != NILREF) FatalError("FqfnNewIterator: deeply not implemented yet");
  Ref object = PeekRef();
  if (!IsArray(object) && !IsFrame(object))
    FatalError("FqfnNewIterator: object must be array or frame");
  // The object stays on the stack during the allocation, which may collect and move it; its
  // address is taken only afterwards.
  Offset it = AllocateObject(kIteratorElements * 4, kArrayKind);
  object = PopRef();
  Offset o = ObjectAddress(object);
  ClassWord(it) = NILREF;
  Slot(it, kIterDeeply) = NILREF;
  Slot(it, kIterObject) = object;
  // The iterator starts already holding its first element, so the position is one ahead: for a
  // two-element array it is 1, with key 0 and length 2.
  Slot(it, kIterPosition) = IntegerToRef(1);
  Slot(it, kIterLength) = IntegerToRef(static_cast<int32_t>(SlotCount(o)));
  Slot(it, kIterKey) = NILREF;
  Slot(it, kIterValue) = NILREF;
  Slot(it, kIterCurrentMap) = NILREF;
  if (ObjectKind(o) == kArrayKind) {
    Slot(it, kIterKey) = IntegerToRef(0);
    // An empty array keeps a nil value and a length of 0.
    if (SlotCount(o) > 0) Slot(it, kIterValue) = Slot(o, 0);
    return PointerRef(it);
  }
  if (SlotCount(o) == 0) return PointerRef(it);
  // Start at the first map of the chain that holds a name: a map with only
  // its supermap link can come from package data, and so can a cycle of such
  // maps, which holds no name either.
  Ref map = ClassWord(o);
  ChainGuard guard(map);
  while (IsArray(map) && SlotCount(ObjectAddress(map)) < 2) {
    map = SlotCount(ObjectAddress(map)) == 1 ? Slot(ObjectAddress(map), 0) : NILREF;
    // A repeated map ends the walk as nil, the same outcome as a chain that runs out.
    if (guard.Cycles(map)) map = NILREF;
  }
  if (!IsArray(map)) return PointerRef(it);  // no names at all: done at once
  // Slot 0 links to the supermap, so the names begin at slot 1.
  Ref key = Slot(ObjectAddress(map), 1);
  Ref value = IsSymbol(key) ? FindSlot(object, key) : NILREF;
  Slot(it, kIterCurrentMap) = map;
  Slot(it, kIterKey) = key;
  Slot(it, kIterValue) = value;
  return PointerRef(it);
}

// Binaries are measured in bytes, arrays and frames in slots: a 12-byte payload gives 12 for a
// binary but 3 for an array.
Ref FqfnLength() {
  Ref object = PopRef();
  if (!IsPointer(object)) FatalError("FqfnLength: unexpected immediate");
  Offset o = ObjectAddress(object);
  switch (ObjectKind(o)) {
    case kBinaryKind: return IntegerToRef(static_cast<int32_t>(PayloadSize(o)));
    case kArrayKind:
    case kFrameKind: return IntegerToRef(static_cast<int32_t>(SlotCount(o)));
    default: return IntegerToRef(0);
  }
}

Ref FqfnClone() {
  Ref value = PopRef();
  return IsPointer(value) ? CloneObject(value) : value;
}

// A frame keeps its class in a slot named `class`, so setting it may add a slot; other objects
// have their class word overwritten. Both ways return the object.
Ref FqfnSetClass() {
  Ref cls = PopRef();
  Ref object = PopRef();
  if (!IsPointer(object)) FatalError("FqfnSetClass: can't set class of immediate");
  if (IsReadOnly(object)) FatalError("FqfnSetClass: read-only");
  if (!IsFrame(object)) {
    if (cls == kSymbolClass && !HasSymbolLayout(ObjectAddress(object)))
      FatalError("FqfnSetClass: object can't be a symbol");
    // This must read the old class word before it is replaced. The symbol index is dropped only
    // when the object starts or stops being a symbol.
    if ((ClassWord(ObjectAddress(object)) == kSymbolClass) != (cls == kSymbolClass)) SymbolIndexInvalidate();
    ClassWord(ObjectAddress(object)) = cls;
    RaiseCacheEvent(kClassSet);  // a map's class, or a symbol made or unmade
    return object;
  }
  // Both refs are held on the stack because MakeSymbol may allocate and move objects. They come
  // back in reverse order, and the object stays there until SetSlot is done.
  ParkRef(object);
  ParkRef(cls);
  Ref name = MakeSymbol("class");
  cls = PopRef();
  SetSlot(PeekRef(), name, cls);
  return PopRef();
}

// Grows the array by one slot and returns the value added, not the array.
Ref FqfnAddArraySlot() {
  Ref array = RefAt(1);
  if (!IsArray(array)) FatalError("FqfnAddArraySlot: not an array");
  if (IsReadOnly(array)) FatalError("FqfnAddArraySlot: read-only");
  uint32_t size = PayloadSize(ObjectAddress(array));
  if (size + 4 > kMaxPayloadSize) FatalError("FqfnAddArraySlot: array too large");
  // Array and value remain on the stack while the object is resized, and are popped afterwards
  // because either may have moved. With three slots the payload goes from 12 to 16 bytes, and the
  // value lands in slot 3.
  ResizeObject(ObjectAddress(array), size + 4);
  Ref value = PopRef();
  array = PopRef();
  Offset o = ObjectAddress(array);
  Slot(o, SlotCount(o) - 1) = value;
  NoteArrayWritten(array);  // a map may have grown
  return value;
}

// Leaves its argument in place, pushes the function's name above it and starts a script call with
// one argument. The string arrives when that call returns, hence kNoResult.
Ref FqfnStringer() {
  RequireRefs(1);
  PushRef(MakeSymbolRemembered("Stringer", machine.caches.symbols.stringer));
  PushFunction(kCall, 1);
  return kNoResult;
}

Ref FqfnHasPath() {
  if (!IsFrame(RefAt(1))) FatalError("FqfnHasPath: only frames supported");
  bool found = InsGetPath(0);
  // The value looked up is of no interest here, so it is dropped to keep the stack balanced.
  PopRef();
  return BooleanToRef(found);  // the outcome of the path's last lookup
}

Ref FqfnClassOf() {
  Ref value = PopRef();
  if (IsInteger(value)) return MakeSymbol("int");
  if (IsCharacter(value)) return MakeSymbol("char");
  // This comes ahead of the general immediate test, which would otherwise claim true as well.
  if (value == TRUEREF) return MakeSymbol("Boolean");
  if (IsImmediate(value)) return MakeSymbol("Weird_Immediate");
  if (IsMagicPointer(value)) return NILREF;
  Offset o = ObjectAddress(value);
  switch (ObjectKind(o)) {
    case kFrameKind: {
      // The frame has to survive the allocation MakeSymbol may make, so it is fetched again from
      // the stack for the lookup, and `o` is not used after this point.
      ParkRef(value);
      Ref name = MakeSymbol("class");
      Ref cls = FindSlot(PopRef(), name);
      return cls != NILREF ? cls : MakeSymbol("frame");
    }
    case kBinaryKind:
    case kArrayKind:
      // A symbol's class word holds the marker kSymbolClass, so the name `symbol` is returned in
      // its place.
      return ClassWord(o) == kSymbolClass ? MakeSymbol("symbol") : ClassWord(o);
    default: return MakeSymbol("Weird_Immediate");
  }
}
