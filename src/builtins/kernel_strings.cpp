// The string kernels: Stringer, the comparisons, SubStr, StrPos, StrReplace,
// Upcase, Downcase and TrimString, with the library functions' checks and
// messages.
#include <charconv>
#include <cstring>
#include <vector>

#include "builtins/igfn_table.h"
#include "builtins/kernel_table.h"
#include "builtins/kernel_text.h"
#include "objects/heap.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"
#include "printer/printer.h"

namespace {

// The pointer leads into the object itself, so fetch it again after anything that allocates or
// resizes.
const uint8_t* Units(Ref s) { return Payload(ObjectAddress(s)); }

// The text of a Stringer element that is not a string or a character: its
// 8-bit characters, one unit each. Empty for nil.
struct ElementText {
  // May point into this same struct, as it does for an integer, so a copied ElementText would
  // still point into the original.
  const char* text = "";
  uint32_t length = 0;
  // A 32-bit integer needs at most 11 characters. No 0 is written after them, so only `length`
  // marks the end.
  char number[16];
  RealText real;
};

void TextOf(Ref e, ElementText& t) {
  if (IsInteger(e)) {
    // What "%d" writes, without the cost of printf, which Stringer paid
    // twice for every integer (once to count, once to write).
    t.length =
        static_cast<uint32_t>(std::to_chars(t.number, t.number + sizeof t.number, RefToInteger(e)).ptr - t.number);
    t.text = t.number;
  } else if (IsSymbol(e)) {
    t.text = SymbolName(e);
    t.length = SymbolNameLength(e);
  } else if (IsReal(e)) {
    t.text = RealToString(e, t.real);
    t.length = static_cast<uint32_t>(std::strlen(t.text));
  }
}

constexpr char kStringerElement[] = "Stringer: an element is not a string, number, character, symbol or nil";

// The units an element adds. A binary whose class is a symbol named `symbol`
// but which is none itself fails where the library's _SymbolName would.
uint32_t ElementUnits(Ref e) {
  if (e == NILREF) return 0;
  if (IsCharacter(e)) return 1;
  if (IsString(e)) return StringLength(e);
  if (IsInteger(e) || IsSymbol(e) || IsReal(e)) {
    // The text is made here only for its length and made again when Stringer writes it; both
    // passes must give the same count.
    ElementText t;
    TextOf(e, t);
    return t.length;
  }
  if (IsBinary(e) && SymbolIsNamed(ClassWord(ObjectAddress(e)), "symbol")) FatalError("Igfn_SymbolName: not a symbol");
  KernelRefusal(kStringerElement);
}

void RequireTwoStrings(const char* refusal) {
  if (!IsString(KernelArg(0)) || !IsString(KernelArg(1))) KernelRefusal(refusal);
}

// The first position at or after `start` where `sub` begins, case-blind, or -1.
int64_t FindFolded(Ref s, Ref sub, uint32_t start) {
  uint32_t n = StringLength(s), m = StringLength(sub);
  const uint8_t* p = Units(s);
  const uint8_t* q = Units(sub);
  // n - m is unsigned: without this test a longer `sub` would wrap the loop bound and the search
  // would read past the string.
  if (m > n) return -1;
  // With 5 units and a `sub` of 2 the last position tried is 3. A start beyond the bound runs no
  // round and gives -1; an empty `sub` matches at once at any start up to n.
  for (uint32_t i = start; i <= n - m; i++) {
    uint32_t j = 0;
    while (j < m) {
      uint32_t x = UnitAt(p, i + j), y = UnitAt(q, j);
      if (x != y && FoldCase(x) != FoldCase(y)) break;
      j++;
    }
    if (j == m) return i;
  }
  return -1;
}

// KernelRefusal does not return, so a caller that gets past this holds a string it may write to.
// The type is tested first, so the read-only test sees only strings.
void RequireChangeableString(const char* notString, const char* readOnly) {
  Ref s = KernelArg(0);
  if (!IsString(s)) KernelRefusal(notString);
  if (IsReadOnly(s)) KernelRefusal(readOnly);
}

// Changes the case of the letters first to last of the string itself.
Ref ChangeCase(uint32_t first, int32_t delta) {
  Ref s = KernelArg(0);
  uint8_t* p = Payload(ObjectAddress(s));
  for (uint32_t i = 0, n = StringLength(s); i < n; i++) {
    uint32_t c = UnitAt(p, i);
    // Only the 26 letters from `first` change; accented letters stay as they are. A delta of -32
    // becomes a large unsigned number, and the sum wraps back to the right unit: 97 gives 65.
    if (c >= first && c <= first + 25) StoreUnit(p, i, c + static_cast<uint32_t>(delta));
  }
  return s;
}

// Gives string argument 0 room for exactly `units` characters and the 0 unit
// after them, which it stores. Growing may collect.
Offset ResizeStringArgument(uint32_t units) {
  ResizeObject(ObjectAddress(KernelArg(0)), 2 * units + 2);
  // The argument is read again because resizing may have moved the string.
  Offset o = ObjectAddress(KernelArg(0));
  StoreUnit(Payload(o), units, 0);
  return o;
}

}  // namespace

int CompareStringsFolded(Ref a, Ref b) {
  uint32_t n = StringLength(a), m = StringLength(b);
  uint32_t k = n < m ? n : m;
  const uint8_t* p = Units(a);
  const uint8_t* q = Units(b);
  for (uint32_t i = 0; i < k; i++) {
    uint32_t x = UnitAt(p, i), y = UnitAt(q, i);
    if (x == y) continue;
    // Only the first unit that differs after folding decides. Letters fold to 65 to 90, so a unit
    // such as '_' (95) sorts after the letters of both cases.
    x = FoldCase(x);
    y = FoldCase(y);
    if (x != y) return x < y ? -1 : 1;
  }
  // One string begins with the other, so the shorter comes first: "ab" against "ABC" gives -1.
  return n < m ? -1 : n > m ? 1 : 0;
}

Offset NewString(uint32_t units) {
  // Keeps 2 * units + 2 within the payload limit and stops it from wrapping in 32 bits.
  if (units > (kMaxPayloadSize - 2) / 2) FatalError("AllocateObject: object too large");
  // The class symbol waits on the ref stack during the allocation, so that PopRef gives back a Ref
  // that is still good if the symbol moved.
  ParkRef(MakeSymbolRemembered("String", machine.caches.symbols.madeString));
  Offset o = AllocateWrittenObject(2 * units + 2, kBinaryKind);
  ClassWord(o) = PopRef();
  StoreUnit(Payload(o), units, 0);
  return o;
}

// Works in two passes: the first adds up the units and refuses bad elements, the second writes
// into one string of exactly that size. A refusal therefore comes before anything is allocated for
// the result.
Ref KernelStringer() {
  Ref parts = KernelArg(0);
  if (!IsArray(parts)) KernelRefusal("Stringer: expected an array");
  uint32_t n = SlotCount(ObjectAddress(parts));
  // Summed in 64 bits so that many long elements cannot wrap around and slip under the limit.
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; i++) total += ElementUnits(GetElement(parts, i));
  // Makes the cast below lossless; NewString then applies the tighter limit, counted in bytes.
  if (total > kMaxPayloadSize) FatalError("AllocateObject: object too large");
  Offset o = NewString(static_cast<uint32_t>(total));
  // NewString may have moved the array, so the old Ref is stale.
  parts = KernelArg(0);
  uint8_t* out = Payload(o);
  uint32_t pos = 0;
  // `o` and `out` are held raw through this loop, so nothing in it may allocate.
  for (uint32_t i = 0; i < n; i++) {
    Ref e = GetElement(parts, i);
    if (e == NILREF) continue;
    if (IsCharacter(e)) {
      StoreUnit(out, pos++, CharacterCode(e));
    } else if (IsString(e)) {
      uint32_t len = StringLength(e);
      // Units are copied as stored, already big-endian, without the element's closing 0 unit;
      // NewString has stored the one for the whole result.
      std::memcpy(out + 2 * pos, Units(e), 2 * len);
      pos += len;
    } else {
      ElementText t;
      TextOf(e, t);
      // The cast to uint8_t matters where char is signed: without it the character 0xE9 would be
      // stored as the unit 0xFFE9.
      for (uint32_t j = 0; j < t.length; j++) StoreUnit(out, pos++, static_cast<uint8_t>(t.text[j]));
    }
  }
  return PointerRef(o);
}

Ref KernelStrCompare() {
  RequireTwoStrings("StrCompare: expected two strings");
  return IntegerToRef(CompareStringsFolded(KernelArg(0), KernelArg(1)));
}

Ref KernelStrEqual() {
  RequireTwoStrings("StrEqual: expected two strings");
  return BooleanToRef(CompareStringsFolded(KernelArg(0), KernelArg(1)) == 0);
}

Ref KernelStrLessThan() {
  RequireTwoStrings("_StrLessThan: expected two strings");
  return BooleanToRef(CompareStringsFolded(KernelArg(0), KernelArg(1)) < 0);
}

Ref KernelStrGreaterThan() {
  RequireTwoStrings("_StrGreaterThan: expected two strings");
  return BooleanToRef(CompareStringsFolded(KernelArg(0), KernelArg(1)) > 0);
}

Ref KernelSubStr() {
  Ref s = KernelArg(0), start = KernelArg(1), count = KernelArg(2);
  if (!IsString(s)) KernelRefusal("SubStr: expected a string");
  if (!IsInteger(start)) KernelRefusal("SubStr: start must be an integer");
  int32_t n = static_cast<int32_t>(StringLength(s));
  int32_t from = RefToInteger(start);
  // A start equal to the length is allowed and gives an empty string.
  if (from < 0 || from > n) KernelRefusal("SubStr: start must be from 0 to the length of the string");
  // A nil count takes the rest: length 5 and start 2 give 3 characters.
  int32_t c = n - from;
  if (count != NILREF) {
    if (!IsInteger(count)) KernelRefusal("SubStr: count must be an integer or nil");
    c = RefToInteger(count);
    // Compared with n - from, not by adding from + c, which could overflow for a large count.
    if (c < 0 || c > n - from) KernelRefusal("SubStr: count must not reach past the end of the string");
  }
  Offset o = NewString(static_cast<uint32_t>(c));
  // The source is read again from the argument because NewString may have moved it; `s` must not
  // be used here.
  std::memcpy(Payload(o), Units(KernelArg(0)) + 2 * from, 2 * static_cast<uint32_t>(c));
  return PointerRef(o);
}

Ref KernelStrPos() {
  RequireTwoStrings("StrPos: expected two strings");
  Ref start = KernelArg(2);
  if (!IsInteger(start) || RefToInteger(start) < 0) KernelRefusal("StrPos: start must be an integer of 0 or more");
  // A start past the end of the string is not refused: the search finds nothing and the result is
  // nil.
  int64_t at = FindFolded(KernelArg(0), KernelArg(1), static_cast<uint32_t>(RefToInteger(start)));
  return at < 0 ? NILREF : IntegerToRef(static_cast<int32_t>(at));
}

Ref KernelStrReplace() {
  static const char kStrings[] = "StrReplace: expected three strings and a count";
  if (!IsString(KernelArg(0)) || !IsString(KernelArg(1)) || !IsString(KernelArg(2))) KernelRefusal(kStrings);
  if (IsReadOnly(KernelArg(0))) KernelRefusal("StrReplace: the string is read-only; Clone it first");
  Ref count = KernelArg(3);
  if (count != NILREF && (!IsInteger(count) || RefToInteger(count) < 0))
    KernelRefusal("StrReplace: count must be nil or an integer of 0 or more");
  Ref s = KernelArg(0), sub = KernelArg(1), replacement = KernelArg(2);
  uint32_t n = StringLength(s), m = StringLength(sub), r = StringLength(replacement);
  // An empty `sub` would match at `from` again and again without moving on, and the loop below
  // would not end.
  if (m == 0) KernelRefusal("StrReplace: the string to replace is empty");
  // The new text is made aside: sub and replacement may be the string itself.
  std::vector<uint8_t> text;
  uint32_t done = 0, from = 0;
  // -1 stands for no limit. A count of 0 stops the loop before the first search and leaves the
  // string alone.
  int64_t limit = count == NILREF ? -1 : RefToInteger(count);
  for (;;) {
    if (limit >= 0 && done >= limit) break;
    int64_t at = FindFolded(s, sub, from);
    if (at < 0) break;
    // Copies the stretch before the match, then the replacement, and goes on after the match.
    // "banana" with "an" replaced by "o" builds "b", "o", "o" and then the tail "a", giving "booa"
    // and 2. The search stays in the old text, so replacements are not themselves searched.
    text.insert(text.end(), Units(s) + 2 * from, Units(s) + 2 * at);
    text.insert(text.end(), Units(replacement), Units(replacement) + 2 * r);
    from = static_cast<uint32_t>(at) + m;
    done++;
  }
  // Without a match the string is neither resized nor rewritten.
  if (done == 0) return IntegerToRef(0);
  text.insert(text.end(), Units(s) + 2 * from, Units(s) + 2 * n);
  uint32_t units = static_cast<uint32_t>(text.size() / 2);
  if (units > (kMaxPayloadSize - 2) / 2) FatalError("ResizeObject: object too large");
  // From here `s`, `sub` and `replacement` are stale; only the bytes in `text` are used.
  Offset o = ResizeStringArgument(units);
  std::memcpy(Payload(o), text.data(), text.size());
  return IntegerToRef(static_cast<int32_t>(done));
}

Ref KernelUpcase() {
  RequireChangeableString("Upcase: expected a string", "Upcase: the string is read-only; Clone it first");
  // The change is made in place, so the result is the argument itself, not a copy.
  return ChangeCase('a', -32);
}

Ref KernelDowncase() {
  RequireChangeableString("Downcase: expected a string", "Downcase: the string is read-only; Clone it first");
  return ChangeCase('A', 32);
}

Ref KernelTrimString() {
  RequireChangeableString("TrimString: expected a string", "TrimString: the string is read-only; Clone it first");
  Ref s = KernelArg(0);
  const uint8_t* p = Units(s);
  // Units of 32 or less are trimmed, control characters included. "  ab " ends with a = 2 and b =
  // 4; a string of blanks alone ends with a == b == n and becomes empty.
  uint32_t n = StringLength(s), a = 0, b = n;
  while (a < n && UnitAt(p, a) <= 32) a++;
  while (b > a && UnitAt(p, b - 1) <= 32) b--;
  if (a == 0 && b == n) return s;
  // The kept part must move to the front before the resize, which would otherwise cut off its end.
  // The two ranges can overlap, hence memmove.
  std::memmove(Payload(ObjectAddress(s)), p + 2 * a, 2 * (b - a));
  ResizeStringArgument(b - a);
  return KernelArg(0);
}
