/*
 * Reads a value by walking a path of symbols and integers from a frame or array, and stores one
 * through a single key. Operands and results pass over the ref stack. A read feeds each step's
 * result in as the next step's object; wrong kinds of object or key end the run.
 */
#include "objects/paths.h"

#include "objects/elements.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/inheritance.h"
#include "objects/stacks.h"

Ref DoPathIteration(Ref object, Ref element, uint8_t flag, bool* found) {
  if (flag != 0 && object == NILREF) FatalError("DoPathIteration: B equals 1 and object is nil");
  // A symbol step on anything but a frame finds nothing.
  if (IsSymbol(element)) {
    SlotLookup v = FindSlotInProtos(object, element);
    *found = v.found;
    return v.value;
  }
  if (!IsInteger(element)) FatalError("DoPathIteration: path expression element is not symbol or integer");
  // Aref takes its operands from the ref stack. *found keeps what the last symbol step set, or the
  // caller's false.
  PushRef(object);
  PushRef(element);
  return Aref(false);
}

bool InsGetPath(uint8_t flag) {
  Ref path = PopRef();
  Ref object = PopRef();
  if (!IsFrame(object) && !IsArray(object)) FatalError("InsGetPath: object must be array or frame");
  bool found = false;
  if (!IsArray(path)) {
    PushRef(DoPathIteration(object, path, flag, &found));
    return found;
  }
  // The path stays on the stack; each element is read from it afresh.
  PushRef(path);
  for (uint32_t i = 0; i < SlotCount(ObjectAddress(RefAt(0))); i++)
    object = DoPathIteration(object, GetElement(RefAt(0), i), flag, &found);
  // The result replaces the path, so two operands become one value. An empty path array gives back
  // the object itself, found false.
  RefAt(0) = object;
  return found;
}

void InsSetPath(uint8_t flag) {
  // object path value, value on top; they stay on the stack across the store.
  RequireRefs(3);
  Ref object = RefAt(2);
  if (!IsFrame(object) && !IsArray(object)) FatalError("InsSetPath: object must be array or frame");
  if (IsReadOnly(object)) FatalError("InsSetPath: read-only");
  if (IsArray(RefAt(1))) FatalError("InsSetPath: path expression arrays not implemented yet");
  SetSlotOrArrayElement(object, RefAt(1), RefAt(0));
  Ref value = PopRef();
  // Path and object go; a nonzero flag leaves the value as the result.
  DropRefs(2);
  if (flag != 0) PushRef(value);
}

void SetSlotOrArrayElement(Ref object, Ref key, Ref value) {
  if (IsReadOnly(object)) FatalError("SetSlotOrArrayElement: read-only");
  if (IsFrame(object) && IsSymbol(key)) {
    SetSlot(object, key, value);
  } else if (IsArray(object) && IsInteger(key)) {
    int32_t index = RefToInteger(key);
    // With three slots, 0 to 2 pass and 3 ends the run.
    if (index < 0 || static_cast<uint32_t>(index) >= SlotCount(ObjectAddress(object)))
      FatalError("Aref: array index out of bounds");
    SetArrayElement(object, static_cast<uint32_t>(index), value);
  } else {
    FatalError("SetSlotOrArrayElement: expected array & integer or frame & symbol");
  }
}
