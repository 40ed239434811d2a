// Sort's kernels: the whole of a Sort with a built-in order, and for a
// function test the same merge run a step at a time, the library's script
// calling the test between steps. Both read keys and merge as the library's
// script did, so equal keys keep their order and a test sees the same
// comparisons in the same order.
#include <utility>
#include <vector>

#include "builtins/kernel_table.h"
#include "builtins/kernel_text.h"
#include "objects/fatal.h"
#include "objects/heap.h"
#include "objects/paths.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

namespace {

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

// The slots of the state of a merge run a step at a time: the two keys for
// the test (x from the right run, y from the left), the array, its keys and
// values as they were at the start, the order of the indices so far and the
// buffer it merges into, then the merge's counters, and whether the last
// step left a comparison whose answer the next one takes.
enum SortStateSlot : uint32_t {
  kX,
  kY,
  kArray,
  kKeys,
  kValues,
  kOrder,
  kSpare,
  kWidth,
  kLo,
  kMid,
  kHi,
  kI,
  kJ,
  kOut,
  kPending,
  kStateSlots
};

[[noreturn]] void BadState() { KernelRefusal("Sort: expected the state of a sort in progress"); }

Ref NewArrayOf(uint32_t n) {
  if (n > kMaxPayloadSize / 4) FatalError("AllocateObject: object too large");
  Offset o = AllocateObject(4 * n, kArrayKind);
  ClassWord(o) = NILREF;
  for (uint32_t i = 0; i < n; i++) Slot(o, i) = NILREF;
  return PointerRef(o);
}

// The state's slots, read and checked at the start of a step: a state made
// up by a script is refused, never trusted.
struct MergeState {
  Offset array, keys, values, order, spare;
  uint32_t n, width, lo, mid, hi, i, j, out;
  bool pending;

  uint32_t Counter(Offset s, uint32_t slot, uint32_t most) {
    Ref r = Slot(s, slot);
    if (!IsInteger(r) || RefToInteger(r) < 0 || static_cast<uint32_t>(RefToInteger(r)) > most) BadState();
    return static_cast<uint32_t>(RefToInteger(r));
  }
  Offset Buffer(Offset s, uint32_t slot) {
    Ref r = Slot(s, slot);
    if (!IsArray(r) || SlotCount(ObjectAddress(r)) != n) BadState();
    return ObjectAddress(r);
  }
  explicit MergeState(Ref state) {
    if (!IsArray(state) || SlotCount(ObjectAddress(state)) != kStateSlots) BadState();
    Offset s = ObjectAddress(state);
    if (!IsArray(Slot(s, kValues))) BadState();
    n = SlotCount(ObjectAddress(Slot(s, kValues)));
    keys = Buffer(s, kKeys);
    values = Buffer(s, kValues);
    order = Buffer(s, kOrder);
    spare = Buffer(s, kSpare);
    if (!IsArray(Slot(s, kArray))) BadState();
    array = ObjectAddress(Slot(s, kArray));
    width = Counter(s, kWidth, 0x20000000);
    lo = Counter(s, kLo, n);
    hi = Counter(s, kHi, n);
    mid = Counter(s, kMid, hi);
    i = Counter(s, kI, mid);
    j = Counter(s, kJ, hi);
    out = Counter(s, kOut, hi);
    pending = Slot(s, kPending) != NILREF;
    if (width == 0 || lo > mid || i < lo || j < mid || out != lo + (i - lo) + (j - mid)) BadState();
  }
  void Store(Ref state) const {
    Offset s = ObjectAddress(state);
    const uint32_t counters[] = {width, lo, mid, hi, i, j, out};
    for (uint32_t c = 0; c < 7; c++) Slot(s, kWidth + c) = IntegerToRef(static_cast<int32_t>(counters[c]));
    Slot(s, kPending) = BooleanToRef(pending);
  }
  // An index from the order (or the buffer), checked.
  uint32_t At(Offset buffer, uint32_t p) const {
    Ref r = Slot(buffer, p);
    if (!IsInteger(r) || RefToInteger(r) < 0 || static_cast<uint32_t>(RefToInteger(r)) >= n) BadState();
    return static_cast<uint32_t>(RefToInteger(r));
  }
  void Take(bool right) {
    if (right ? j >= hi : i >= mid) BadState();
    Slot(spare, out++) = IntegerToRef(static_cast<int32_t>(right ? At(order, j++) : At(order, i++)));
  }
  // The runs of the current width from lo.
  void StartRuns() {
    mid = lo + width < n ? lo + width : n;
    hi = mid + width < n ? mid + width : n;
    i = out = lo;
    j = mid;
  }
};

}  // namespace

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

// SortBegin(array, key): the state of a Sort of the array with a function
// test, its keys read as Sort reads them.
Ref KernelSortBegin() {
  RequireChangeableArray(KernelArg(0), "Sort: expected an array", "Sort: the array is read-only; Clone it first");
  RequireSortKey(KernelArg(1));
  uint32_t n = SlotCount(ObjectAddress(KernelArg(0)));
  PushRef(NewArrayOf(kStateSlots));
  for (uint32_t slot : {kKeys, kValues, kOrder, kSpare}) {
    Ref buffer = NewArrayOf(n);
    Slot(ObjectAddress(RefAt(0)), slot) = buffer;
  }
  Ref state = PopRef(), array = KernelArg(0), key = KernelArg(1);
  Offset s = ObjectAddress(state), a = ObjectAddress(array);
  Offset keys = ObjectAddress(Slot(s, kKeys)), values = ObjectAddress(Slot(s, kValues));
  Offset order = ObjectAddress(Slot(s, kOrder));
  Slot(s, kArray) = array;
  for (uint32_t i = 0; i < n; i++) {
    Slot(values, i) = Slot(a, i);
    Slot(order, i) = IntegerToRef(static_cast<int32_t>(i));
  }
  for (uint32_t i = 0; i < n; i++) Slot(keys, i) = key == NILREF ? Slot(a, i) : ReadSortKey(Slot(a, i), key);
  for (uint32_t slot = kWidth; slot <= kOut; slot++) Slot(s, slot) = IntegerToRef(slot == kWidth ? 1 : 0);
  MergeState m(state);
  m.StartRuns();
  m.Store(state);
  return state;
}

// SortStep(state, answer): takes the test's answer to the last comparison
// (not nil: the right key goes first), merges up to the next comparison and
// leaves its keys in the state's first two slots (true), or ends the sort,
// the array in its new order (nil).
Ref KernelSortStep() {
  Ref state = KernelArg(0);
  MergeState m(state);
  // Nothing below allocates, so the addresses stay good.
  if (m.pending) m.Take(KernelArg(1) != NILREF);
  m.pending = false;
  while (m.width < m.n) {
    while (m.i < m.mid || m.j < m.hi) {
      if (m.i < m.mid && m.j < m.hi) {
        Offset s = ObjectAddress(state);
        Slot(s, kX) = Slot(m.keys, m.At(m.order, m.j));
        Slot(s, kY) = Slot(m.keys, m.At(m.order, m.i));
        m.pending = true;
        m.Store(state);
        return TRUEREF;
      }
      m.Take(m.i >= m.mid);
    }
    m.lo = m.hi;
    if (m.lo >= m.n) {
      Offset s = ObjectAddress(state);
      Ref order = Slot(s, kOrder);
      Slot(s, kOrder) = Slot(s, kSpare);
      Slot(s, kSpare) = order;
      std::swap(m.order, m.spare);
      m.width = m.width * 2 < m.n ? m.width * 2 : m.n;
      m.lo = 0;
    }
    m.StartRuns();
  }
  // The test may have changed the array: only the same array, as long, and
  // still changeable, takes the order.
  Ref array = Slot(ObjectAddress(state), kArray);
  RequireChangeableArray(array, "Sort: expected an array", "Sort: the array is read-only; Clone it first");
  if (SlotCount(m.array) != m.n) KernelRefusal("Sort: the test changed the length of the array");
  for (uint32_t i = 0; i < m.n; i++) Slot(m.array, i) = Slot(m.values, m.At(m.order, i));
  m.Store(state);
  return NILREF;
}
