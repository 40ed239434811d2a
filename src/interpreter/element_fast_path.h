// The common cases of reading an element and of stepping an iterator, which
// the dispatch loop runs without a call: `aref` of an array element (the
// general case of an element read, and how a foreach reads its key and
// value), and iter-next and iter-done over an array. Each says false for
// anything else, which Execute runs as the reference does (frames, strings,
// every fault and its message).
#pragma once

#include <cstdint>

#include "builtins/iterator.h"
#include "objects/heap.h"
#include "objects/machine.h"

// FqfnAref of an element of an array in range.
[[gnu::always_inline]] inline bool ArrayElement(Ref object, Ref index, Ref* result) {
  if (!IsInteger(index) || !IsPointer(object)) return false;
  Offset o = ObjectAddress(object);
  uint32_t i = static_cast<uint32_t>(RefToInteger(index));  // a negative index: out of range
  if (ObjectKind(o) != kArrayKind || i >= SlotCount(o)) return false;
  *result = Slot(o, i);
  return true;
}

// FqfnSetAref of an element of a heap array in range (the general case of
// an element written), of a class no lookup reads: a frame's map, whose
// class is an integer, takes the call, which raises the map's event.
[[gnu::always_inline]] inline bool StoreArrayElement(Ref object, Ref index, Ref value) {
  if (!IsInteger(index) || !IsHeapPointer(object)) return false;
  Offset o = ObjectAddress(object);
  uint32_t i = static_cast<uint32_t>(RefToInteger(index));  // a negative index: out of range
  if (ObjectKind(o) != kArrayKind || i >= SlotCount(o) || IsInteger(ClassWord(o))) return false;
  Slot(o, i) = value;
  return true;
}

// FqfnAddArraySlot on a heap array of a class no lookup reads (not a map)
// that grows into its room, or past its end as the last object (the general
// case of an array built element by element): nothing is collected and no
// Ref moves. Anything else takes the call.
[[gnu::always_inline]] inline bool AppendArrayElement(Ref array, Ref value) {
  if (!IsHeapPointer(array)) return false;
  Offset o = ObjectAddress(array);
  if (ObjectKind(o) != kArrayKind || IsInteger(ClassWord(o))) return false;
  uint32_t size = PayloadSize(o);
  if (size + 4 > kMaxPayloadSize || !GrowInPlace(o, size + 4)) return false;
  Slot(o, SlotCount(o) - 1) = value;
  return true;
}

// An iterator as iter-next and iter-done accept it, over an array: its
// address, or 0.
[[gnu::always_inline]] inline Offset ArrayIterator(Ref it) {
  if (!IsArray(it)) return 0;
  Offset o = ObjectAddress(it);
  if (SlotCount(o) != kIteratorElements || !IsArray(Slot(o, kIterObject))) return 0;
  return o;
}

// iter-next over an array (IterNextArray), on a heap iterator with an
// integer key and length.
[[gnu::always_inline]] inline bool NextArrayElement(Ref it) {
  Offset o = ArrayIterator(it);
  if (o == 0 || IsReadOnly(it)) return false;
  Ref key = Slot(o, kIterKey), length = Slot(o, kIterLength);
  if (!IsInteger(key) || !IsInteger(length)) return false;
  key += IntegerToRef(1);
  Slot(o, kIterKey) = key;
  if (key == length) return true;
  Offset array = ObjectAddress(Slot(o, kIterObject));
  uint32_t index = static_cast<uint32_t>(RefToInteger(key));
  // An array shortened under the iteration ends it at its current end.
  if (index >= SlotCount(array))
    Slot(o, kIterKey) = length;
  else
    Slot(o, kIterValue) = Slot(array, index);
  return true;
}

// iter-done over an array: whether the key has reached the length.
[[gnu::always_inline]] inline bool ArrayIterationDone(Ref it, bool* done) {
  Offset o = ArrayIterator(it);
  if (o == 0) return false;
  *done = Slot(o, kIterKey) == Slot(o, kIterLength);
  return true;
}
