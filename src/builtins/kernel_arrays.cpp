// The array kernels: insert, remove, copy, and Sort for the built-in orders:
// its checks, its reading of keys and its merge, with the library functions' messages.
#include <cstring>
#include <vector>

#include "builtins/kernel_table.h"
#include "builtins/kernel_text.h"
#include "objects/heap.h"
#include "objects/paths.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

namespace {

void RequireChangeableArray(Ref a, const char* notArray, const char* readOnly) {
  if (!IsArray(a)) KernelRefusal(notArray);
  if (IsReadOnly(a)) KernelRefusal(readOnly);
}

// The built-in orders of Sort: 1 '<, 2 '>, 3 'str<, 4 'str>.
enum SortKind : int32_t { kLess = 1, kGreater = 2, kStrLess = 3, kStrGreater = 4 };

// What `<` does on two numbers: integers as integers, else both as reals.
bool NumberLess(Ref x, Ref y) {
  if (IsInteger(x) && IsInteger(y)) return RefToInteger(x) < RefToInteger(y);
  double a = IsInteger(x) ? RefToInteger(x) : RealValue(x);
  double b = IsInteger(y) ? RefToInteger(y) : RealValue(y);
  return a < b;
}

// 1 numbers, 2 characters, 3 strings, 0 anything else.
int KeyGroup(Ref k) {
  if (IsNumber(k)) return 1;
  if (IsCharacter(k)) return 2;
  if (IsString(k)) return 3;
  return 0;
}

// Whether x (from the right run) goes strictly before y, as the library's
// merge asks.
bool Before(Ref x, Ref y, int32_t kind, int group) {
  switch (kind) {
    case kLess:
    case kGreater: {
      Ref l = kind == kLess ? x : y, r = kind == kLess ? y : x;
      if (group == 1) return NumberLess(l, r);
      if (group == 2) return CharacterCode(l) < CharacterCode(r);
      return CompareStringsFolded(l, r) < 0;
    }
    case kStrLess: return CompareStringsFolded(x, y) < 0;
    default: return CompareStringsFolded(x, y) > 0;
  }
}

// The order a test names: 1 '<, 2 '>, 3 'str<, 4 'str>, else 0 (as the
// library's `test = '|<|`, symbols equal without regard to case).
int32_t SortKindOf(Ref test) {
  if (!IsSymbol(test)) return 0;
  static const char* const names[] = {"<", ">", "str<", "str>"};
  for (int32_t i = 0; i < 4; i++)
    if (SymbolIsNamed(test, names[i])) return i + 1;
  return 0;
}

// nil, a symbol, or an array of symbols.
void RequireSortKey(Ref key) {
  if (key == NILREF || IsSymbol(key)) return;
  bool good = IsArray(key);
  for (uint32_t i = 0; good && i < SlotCount(ObjectAddress(key)); i++) good = IsSymbol(Slot(ObjectAddress(key), i));
  if (!good) KernelRefusal("Sort: key must be nil, a slot name or a path of slot names");
}

// The key of one element: what get-path gives for `e.(key)`, every element
// a frame. Allocates nothing.
Ref ReadSortKey(Ref e, Ref key) {
  if (!IsFrame(e)) KernelRefusal("Sort: with a key, every element must be a frame");
  bool found = false;
  if (!IsArray(key)) return DoPathIteration(e, key, 1, &found);
  for (uint32_t i = 0; i < SlotCount(ObjectAddress(key)); i++)
    e = DoPathIteration(e, Slot(ObjectAddress(key), i), 1, &found);
  return e;
}

}  // namespace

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

// Sort(array, test, key) for the built-in orders, whole: the library's
// checks in its order, the keys read as its `e.(key)` reads them (through
// _proto; a path step on nil fails as there), the checks that the order can
// compare every key, then the library's bottom-up merge of indices, so that
// equal keys keep their order exactly as there.
Ref KernelSort() {
  Ref array = KernelArg(0), test = KernelArg(1), key = KernelArg(2);
  RequireChangeableArray(array, "Sort: expected an array", "Sort: the array is read-only; Clone it first");
  int32_t kind = SortKindOf(test);
  if (kind == 0)
    KernelRefusal(
        "Sort: test must be '<, '>, 'str<, 'str> or a function of "
        "two arguments");
  RequireSortKey(key);
  // Nothing below allocates, so the Refs read stay good.
  uint32_t n = SlotCount(ObjectAddress(array));
  std::vector<Ref> k(PayloadRefs(ObjectAddress(array)), PayloadRefs(ObjectAddress(array)) + n);
  if (key != NILREF)
    for (Ref& e : k) e = ReadSortKey(e, key);
  int group = 0;
  for (Ref e : k) {
    if (kind <= kGreater) {
      int g = KeyGroup(e);
      if (g == 0 || (group != 0 && g != group))
        KernelRefusal(
            "Sort: '< and '> compare numbers, characters or strings, "
            "one kind throughout");
      group = g;
    } else if (!IsString(e)) {
      KernelRefusal("Sort: 'str< and 'str> compare strings");
    }
  }
  std::vector<uint32_t> order(n), spare(n);
  for (uint32_t i = 0; i < n; i++) order[i] = i;
  for (uint32_t width = 1; width < n; width *= 2) {
    for (uint32_t lo = 0; lo < n;) {
      uint32_t mid = lo + width < n ? lo + width : n;
      uint32_t hi = mid + width < n ? mid + width : n;
      uint32_t i = lo, j = mid, out = lo;
      while (i < mid || j < hi) {
        bool takeRight = i >= mid || (j < hi && Before(k[order[j]], k[order[i]], kind, group));
        spare[out++] = takeRight ? order[j++] : order[i++];
      }
      lo = hi;
    }
    order.swap(spare);
  }
  Offset o = ObjectAddress(array);
  std::vector<Ref> values(PayloadRefs(o), PayloadRefs(o) + n);
  for (uint32_t i = 0; i < n; i++) Slot(o, i) = values[order[i]];
  return array;
}
