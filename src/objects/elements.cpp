/*
 * Reads or replaces one element of an array or string, taking the operands from the stack. They
 * come off in reverse order: the value when writing, then the index, then the object. Each failed
 * check is fatal, and the checks come before any store, so an object is never left half written.
 */
#include "objects/elements.h"

#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/stacks.h"

Ref Aref(bool writing) {
  Ref value = writing ? PopRef() : NILREF;
  if (!IsInteger(PeekRef())) FatalError("Aref: index for aref/set-aref must be an integer");
  int32_t index = RefToInteger(PopRef());
  if (index < 0) FatalError("Aref: index for aref/set-aref must be non-negative");
  Ref object = PopRef();
  if (!IsPointer(object)) FatalError("Aref: object for aref/set-aref can't be immediate");
  if (writing && IsReadOnly(object)) FatalError("Aref: read-only");
  uint32_t i = static_cast<uint32_t>(index);
  Offset o = ObjectAddress(object);
  if (ObjectKind(o) == kArrayKind) {
    if (i >= SlotCount(o)) FatalError("Aref: array index out of bounds");
    if (!writing) return Slot(o, i);
    SetArrayElement(object, i, value);
    return value;
  }
  if (ObjectKind(o) == kBinaryKind) {
    if (!IsString(object)) FatalError("Aref: binary object is not a string");
    // The terminating unit of a package string is a valid index.
    if (i >= PayloadSize(o) / 2) FatalError("Aref: string index out of bounds");
    if (!writing) return MakeCharacter(StringUnit(object, i));
    // A unit takes two bytes, high byte first: index 3 covers bytes 6 and 7, and code 0x0041 is
    // stored as 00 41.
    uint8_t* unit = Payload(o) + 2 * i;
    uint32_t code = CharacterCode(value);  // bits 4 to 19, whatever the value is
    unit[0] = static_cast<uint8_t>(code >> 8);
    unit[1] = static_cast<uint8_t>(code);
    return value;
  }
  FatalError("Aref: object for aref/set-aref must be array or string");
}
