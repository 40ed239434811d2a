/*
 * Hashes, compares and makes symbols, whose payload is a 4-byte hash and then the name with its
 * terminator. MakeSymbol first looks for a heap symbol of the same name and allocates one only
 * when none is found. Hash and compare must fold case the same way, or equal names would miss each
 * other.
 */
#include "objects/symbols.h"

#include <cstring>

#include "objects/heap.h"
#include "objects/reference_algorithms.h"
#include "objects/symbol_index.h"

namespace {

inline uint8_t UpperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

}  // namespace

uint32_t SymbolHash(const char* text) {
  // A plain sum ignores order, so "ab" and "BA" both sum to 131 before the multiply; equal hashes
  // still need NamesEqual.
  uint32_t sum = 0;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; p++) sum += UpperCase(*p);
  return sum * 0x9E3779B9u;
}

bool NamesEqual(const char* a, const char* b) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* q = reinterpret_cast<const uint8_t*>(b);
  for (;; p++, q++) {
    if (*p == 0) return *q == 0;
    if (UpperCase(*p) != UpperCase(*q)) return false;
  }
}

bool SymbolEqual(Ref s1, Ref s2) {
  if (SymbolHashWord(s1) != SymbolHashWord(s2)) return false;
  return NamesEqual(SymbolName(s1), SymbolName(s2));
}

bool SymbolIsNamed(Ref r, const char* text) { return IsSymbol(r) && NamesEqual(SymbolName(r), text); }

void LearnSymbol(Ref r, KnownSymbol& known) {
  if (!IsReadOnly(r)) return;
  known.ref = r;
  known.generation = arenaGeneration;
}

bool SymbolIsNamedKnown(Ref r, const char* text, KnownSymbol& known) {
  if (IsKnownSymbol(r, known)) return true;
  if (!SymbolIsNamed(r, text)) return false;
  LearnSymbol(r, known);
  return true;
}

Offset FindSymbolByHeapWalk(const char* text) {
  uint32_t h = SymbolHash(text);
  size_t length = std::strlen(text);
  // The size test only keeps the name compare inside a malformed object (a
  // heap clone of a bad package symbol); every well-formed match passes it.
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) {
    if (IsHeapSymbol(o) && PayloadSize(o) >= length + 5 && *PayloadRefs(o) == h &&
        NamesEqual(reinterpret_cast<const char*>(Payload(o) + 4), text))
      return o;
  }
  return kNoObject;
}

Ref MakeSymbol(const char* text) {
  Offset o = referenceAlgorithms.makeSymbol ? FindSymbolByHeapWalk(text) : SymbolIndexFind(SymbolHash(text), text);
  if (o == kNoObject) {
    size_t length = std::strlen(text);
    // Four hash bytes and the terminator make the 5, so "abc" takes 8. `text` is read again after
    // this call and must stay valid across it.
    o = AllocateObject(static_cast<uint32_t>(length + 5), kBinaryKind);
    ClassWord(o) = kSymbolClass;
    *PayloadRefs(o) = SymbolHash(text);
    std::memcpy(Payload(o) + 4, text, length + 1);
    // Added last, because the index reads the class, hash and name.
    SymbolIndexAdd(o);
  }
  if (makeSymbolObserver != nullptr) makeSymbolObserver(text, PointerRef(o));
  return PointerRef(o);
}

Ref MakeSymbolRemembered(const char* text, RememberedSymbol& memo) {
  // The memo is not checked against `text`, so each memo must serve one name only.
  if (memo.epoch == symbolIndexEpoch && !referenceAlgorithms.makeSymbol) {
    if (makeSymbolObserver != nullptr) makeSymbolObserver(text, memo.ref);
    return memo.ref;
  }
  Ref r = MakeSymbol(text);
  Remember(r, memo);
  return r;
}

bool SymbolPayloadIsValid(const uint8_t* payload, uint32_t size) {
  // The size test comes first so that size - 4 cannot wrap.
  return size >= 5 && std::memchr(payload + 4, 0, size - 4) != nullptr;
}

bool HasSymbolLayout(Offset o) {
  return ObjectKind(o) == kBinaryKind && SymbolPayloadIsValid(Payload(o), PayloadSize(o));
}
