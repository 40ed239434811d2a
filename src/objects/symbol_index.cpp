// Open addressing on the stored hash word, linear probing. Entries hold
// object addresses only; the key is read from the heap object itself, so a
// lookup costs one hash and a name compare per matching probe.
#include "objects/symbol_index.h"

#include <algorithm>
#include <vector>

#include "objects/heap.h"
#include "objects/symbols.h"

namespace {

constexpr size_t kInitialCapacity = 1024;

std::vector<Offset>& table = machine.caches.symbolIndex.table;
size_t& used = machine.caches.symbolIndex.used;
bool& valid = machine.caches.symbolIndex.valid;
bool& unindexed = machine.caches.symbolIndex.unindexed;

inline size_t Mask() { return table.size() - 1; }
inline uint32_t StoredHash(Offset o) { return *PayloadRefs(o); }
inline const char* StoredName(Offset o) { return reinterpret_cast<const char*>(Payload(o) + 4); }

// Indexes o when it is well formed, or notes that the heap holds a symbol
// the table does not.
void Take(Offset o);

// The slot holding o's key, or the empty slot where it belongs.
size_t SlotFor(uint32_t hash, const char* name) {
  size_t i = hash & Mask();
  for (;; i = (i + 1) & Mask()) {
    Offset e = table[i];
    if (e == kNoObject || (StoredHash(e) == hash && NamesEqual(StoredName(e), name))) return i;
  }
}

void Grow() {
  std::vector<Offset> old(table.size() * 2, kNoObject);
  old.swap(table);
  for (Offset e : old) {
    if (e != kNoObject) table[SlotFor(StoredHash(e), StoredName(e))] = e;
  }
}

// Keeps the lower address: the older symbol wins.
void Insert(Offset o) {
  size_t i = SlotFor(StoredHash(o), StoredName(o));
  if (table[i] != kNoObject) {
    unindexed = true;  // two of one name: the table holds the older
    if (o < table[i]) {
      table[i] = o;
      symbolIndexEpoch++;
    }
    return;
  }
  table[i] = o;
  if (++used * 2 > table.size()) Grow();
}

// Starts from the size the last build needed, so a table grown for many
// symbols once shrinks back (a resize visits every slot of it).
void Clear() {
  unindexed = false;
  size_t capacity = kInitialCapacity;
  while (capacity < 4 * used) capacity *= 2;
  if (table.empty() || capacity < table.size()) table.resize(capacity);
  std::fill(table.begin(), table.end(), kNoObject);
  used = 0;
}

void Rebuild() {
  Clear();
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
    if (IsHeapSymbol(o)) Take(o);
  }
  valid = true;
}

void Take(Offset o) {
  if (HasSymbolLayout(o))
    Insert(o);
  else
    unindexed = true;
}

}  // namespace

Offset SymbolIndexFind(uint32_t hash, const char* text) {
  if (!valid) Rebuild();
  return table[SlotFor(hash, text)];
}

void SymbolIndexAdd(Offset o) {
  if (valid && IsHeapSymbol(o)) Take(o);
}

void SymbolIndexInvalidate() {
  valid = false;
  unindexed = true;
  symbolIndexEpoch++;
}

bool SymbolIndexMarkEverySymbol(void (*mark)(Offset)) {
  if (!valid || unindexed) return false;
  for (Offset e : table) {
    if (e != kNoObject) mark(e);
  }
  return true;
}

void SymbolIndexRebuild(const std::vector<Offset>& symbols) {
  symbolIndexEpoch++;
  Clear();
  for (Offset o : symbols) Take(o);
  valid = true;
}

void SymbolIndexRelocate(Offset bound, int32_t distance) {
  symbolIndexEpoch++;
  if (!valid) return;
  uint32_t delta = static_cast<uint32_t>(distance);  // wraps: adding it subtracts for d < 0
  for (Offset& e : table) {
    if (e != kNoObject && e >= bound) e += delta;
  }
}

void SymbolIndexForward(Offset bound, Offset (*newAddress)(Offset)) {
  symbolIndexEpoch++;  // remembered symbols name their old places
  if (!valid) return;
  for (Offset& e : table) {
    if (e != kNoObject && e >= bound) e = newAddress(e);
  }
}
