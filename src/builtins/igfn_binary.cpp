// Built-in global functions on the bytes of binary objects and on lengths.
#include <cstring>

#include "builtins/igfn_table.h"
#include "objects/fatal.h"
#include "objects/heap.h"
#include "objects/lookup_memo.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

Ref IgfnExtractByte() {
  Ref a = machine.IgfnArgs[0], b = machine.IgfnArgs[1];
  if (!IsBinary(a)) FatalError("IgfnExtractByte: must be a binary object");
  if (!IsInteger(b)) FatalError("IgfnExtractByte: offset must be an integer");
  int32_t offset = RefToInteger(b);
  Offset o = ObjectAddress(a);
  // Valid offsets run from 0 to the payload size less 1, so an empty object refuses every offset.
  if (offset < 0 || static_cast<uint32_t>(offset) >= PayloadSize(o))
    FatalError("IgfnExtractByte: offset out of bounds");
  return IntegerToRef(Payload(o)[offset]);
}

Ref IgfnStuffByte() {
  Ref a = machine.IgfnArgs[0], b = machine.IgfnArgs[1], c = machine.IgfnArgs[2];
  if (!IsBinary(a)) FatalError("IgfnStuffByte: must be a binary object");
  if (!IsInteger(b) || !IsInteger(c)) FatalError("IgfnStuffByte: offset and data must be integers");
  if (IsReadOnly(a)) FatalError("IgfnStuffByte: read-only");
  int32_t offset = RefToInteger(b);
  Offset o = ObjectAddress(a);
  if (offset < 0 || static_cast<uint32_t>(offset) >= PayloadSize(o))
    FatalError("IgfnStuffByte: offset out of bounds");
  uint8_t* byte = Payload(o) + offset;
  // Kept so that a write that breaks a symbol's name can be undone before the error is raised. The
  // write stores the low 8 bits of the data: 256 stores 0, -1 stores 255.
  uint8_t before = *byte;
  *byte = static_cast<uint8_t>(RefToInteger(c));
  if (IsSymbol(a) && !SymbolPayloadIsValid(Payload(o), PayloadSize(o))) {
    *byte = before;
    FatalError("IgfnStuffByte: a symbol's name must stay terminated");
  }
  if (IsSymbol(a)) {
    SymbolIndexInvalidate();  // its hash or name may have changed
    RaiseCacheEvent(kSymbolRenamed);
  }
  return NILREF;
}

Ref IgfnSetLength() {
  Ref a = machine.IgfnArgs[0], b = machine.IgfnArgs[1];
  if (!IsPointer(a)) FatalError("IgfnSetLength: can't resize immediate");
  if (IsReadOnly(a)) FatalError("IgfnSetLength: read-only");
  if (!IsInteger(b)) FatalError("IgfnSetLength: length must be an integer");
  int32_t length = RefToInteger(b);
  static const char kRange[] = "IgfnSetLength: length must be from 0 to 16777203 bytes";
  if (length < 0 || static_cast<uint32_t>(length) > kMaxPayloadSize) FatalError(kRange);
  uint32_t n = static_cast<uint32_t>(length);
  Offset o = ObjectAddress(a);
  bool array = ObjectKind(o) == kArrayKind;
  if (array) {
    // An array's length counts 4-byte slots, so its limit is a quarter of the byte limit, tested
    // before 4 * n is formed.
    if (n > kMaxPayloadSize / 4) FatalError(kRange);
  } else if (ObjectKind(o) != kBinaryKind) {
    FatalError("IgfnSetLength: object must be array or binary object");
  }
  uint32_t old = array ? SlotCount(o) : PayloadSize(o);
  if (!array && IsSymbol(a) && !SymbolPayloadIsValid(Payload(o), n))
    FatalError("IgfnSetLength: a symbol's name must stay terminated");
  if (IsSymbol(a)) RaiseCacheEvent(kSymbolRenamed);
  // Resizing may move the object, which would leave o stale: the reference waits on the ref stack
  // and the address is taken from it again.
  ParkRef(a);
  ResizeObject(o, array ? 4 * n : n);
  o = ObjectAddress(PopRef());
  // Only growth is filled: an array going from 2 to 5 slots gets nil in slots 2 to 4, a binary
  // gets zero bytes from its old end.
  if (array) {
    for (uint32_t i = old; i < n; i++) Slot(o, i) = NILREF;
    NoteArrayWritten(PointerRef(o));  // a map may have changed length
  } else if (n > old) {
    std::memset(Payload(o) + old, 0, n - old);
  }
  // Read from the argument word, a root, since the local a was copied before the resize.
  return machine.IgfnArgs[0];
}
