// The array kernels: insert, remove and copy, with the library functions' messages.
#include <cstring>
#include <vector>

#include "builtins/kernel_table.h"
#include "builtins/kernel_text.h"
#include "objects/heap.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

void RequireChangeableArray(Ref a, const char* notArray, const char* readOnly) {
  if (!IsArray(a)) KernelRefusal(notArray);
  if (IsReadOnly(a)) KernelRefusal(readOnly);
}

Ref KernelArrayInsert() {
  Ref array = KernelArg(0), position = KernelArg(2);
  RequireChangeableArray(array, "ArrayInsert: expected an array",
                         "ArrayInsert: the array is read-only; Clone it first");
  uint32_t n = SlotCount(ObjectAddress(array));
  if (!IsInteger(position) || RefToInteger(position) < 0 || static_cast<uint32_t>(RefToInteger(position)) > n)
    KernelRefusal(
        "ArrayInsert: position must be an integer from 0 to the "
        "length of the array");
  uint32_t p = static_cast<uint32_t>(RefToInteger(position));
  ResizeObject(ObjectAddress(array), 4 * (n + 1));
  Offset o = ObjectAddress(KernelArg(0));
  std::memmove(PayloadRefs(o) + p + 1, PayloadRefs(o) + p, 4 * (n - p));
  Slot(o, p) = KernelArg(1);
  return KernelArg(0);
}

Ref KernelArrayRemoveCount() {
  Ref array = KernelArg(0), index = KernelArg(1), count = KernelArg(2);
  RequireChangeableArray(array, "ArrayRemoveCount: expected an array",
                         "ArrayRemoveCount: the array is read-only; Clone it first");
  int32_t n = static_cast<int32_t>(SlotCount(ObjectAddress(array)));
  if (!IsInteger(index) || RefToInteger(index) < 0 || RefToInteger(index) > n)
    KernelRefusal(
        "ArrayRemoveCount: index must be an integer from 0 to the "
        "length of the array");
  int32_t i = RefToInteger(index);
  if (!IsInteger(count) || RefToInteger(count) < 0 || RefToInteger(count) > n - i)
    KernelRefusal(
        "ArrayRemoveCount: count must be an integer from 0 to the "
        "elements after index");
  int32_t c = RefToInteger(count);
  Offset o = ObjectAddress(array);
  std::memmove(PayloadRefs(o) + i, PayloadRefs(o) + i + c, 4 * static_cast<uint32_t>(n - i - c));
  ResizeObject(o, 4 * static_cast<uint32_t>(n - c));
  return KernelArg(0);
}

// ArrayCopy(source, sourceStart, destination, destinationStart, count): the
// elements as the loop `destination[destinationStart + k] := source[sourceStart
// + k]` would leave them were it run on a copy of source (overlaps included).
Ref KernelArrayCopy() {
  Ref source = KernelArg(0), from = KernelArg(1), destination = KernelArg(2), to = KernelArg(3), count = KernelArg(4);
  if (!IsArray(source) || !IsArray(destination)) KernelRefusal("ArrayCopy: expected two arrays");
  if (IsReadOnly(destination)) KernelRefusal("ArrayCopy: the array is read-only; Clone it first");
  if (!IsInteger(from) || !IsInteger(to) || !IsInteger(count) || RefToInteger(from) < 0 || RefToInteger(to) < 0 ||
      RefToInteger(count) < 0)
    KernelRefusal("ArrayCopy: positions and count must be integers of 0 or more");
  uint64_t s = static_cast<uint32_t>(RefToInteger(from)), d = static_cast<uint32_t>(RefToInteger(to));
  uint64_t c = static_cast<uint32_t>(RefToInteger(count));
  if (s + c > SlotCount(ObjectAddress(source)) || d + c > SlotCount(ObjectAddress(destination)))
    KernelRefusal("ArrayCopy: the elements must lie inside both arrays");
  std::memmove(PayloadRefs(ObjectAddress(destination)) + d, PayloadRefs(ObjectAddress(source)) + s, 4 * c);
  return destination;
}
