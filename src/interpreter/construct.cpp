// make-array and make-frame: the new object is allocated while every operand
// is still on the ref stack, so a collection during the allocation keeps them.
#include "interpreter/construct.h"

#include "interpreter/instructions.h"
#include "objects/fatal.h"
#include "objects/heap.h"
#include "objects/stacks.h"

namespace {

// A new object of `count` words, class and payload nil, so that it is a
// well-formed object even if a pop below fails.
Offset NewObject(uint32_t count, uint8_t kind) {
  Offset o = AllocateObject(4 * count, kind);
  ClassWord(o) = NILREF;
  for (uint32_t i = 0; i < count; i++) Slot(o, i) = NILREF;
  return o;
}

// The class word of a new array, popped. The symbol class would make the
// array pass as a symbol whose name is read out of its elements.
Ref PopArrayClass() {
  Ref cls = PopRef();
  if (cls == kSymbolClass) FatalError("InsMakeArray: an array can't be a symbol");
  return cls;
}

void MakeSizedArray() {
  SwapTopRefs();
  Ref size = PopRef();
  if (!IsInteger(size) || RefToInteger(size) < 0)
    FatalError("InsMakeArray: array size must be a non-negative integer");
  uint32_t count = static_cast<uint32_t>(RefToInteger(size));
  if (count > kMaxPayloadSize / 4) FatalError("InsMakeArray: array size too large");
  Offset o = NewObject(count, kArrayKind);  // the class is still on the stack
  ClassWord(o) = PopArrayClass();
  PushRef(PointerRef(o));
}

}  // namespace

void InsMakeArray(uint16_t count) {
  if (count == kSizedArray) {
    MakeSizedArray();
    return;
  }
  Offset o = NewObject(count, kArrayKind);
  ClassWord(o) = PopArrayClass();
  for (uint32_t i = count; i-- > 0;) Slot(o, i) = PopRef();
  PushRef(PointerRef(o));
}

void InsMakeFrame(uint16_t count) {
  Offset o = NewObject(count, kFrameKind);
  Ref map = PopRef();
  if (!IsArray(map)) FatalError("InsMakeFrame: frame map must be an array");
  if (SlotCount(ObjectAddress(map)) != uint32_t{count} + 1u)
    FatalError("InsMakeFrame: frame map larger than frame; not implemented");
  ClassWord(o) = map;
  for (uint32_t i = count; i-- > 0;) Slot(o, i) = PopRef();
  PushRef(PointerRef(o));
}
