// Symbols: binary objects of the symbol class, compared by name without
// regard to ASCII case, never by identity.
#pragma once

#include <cstdint>

#include "objects/ref.h"

uint32_t SymbolHash(const char* text);
bool NamesEqual(const char* a, const char* b);
bool SymbolEqual(Ref s1, Ref s2);
bool SymbolIsNamed(Ref r, const char* text);

// A symbol in package memory found to carry a fixed name: the same Ref names
// it again without a text compare until the arena is released.
struct KnownSymbol {
  Ref ref = 0;
  uint32_t generation = 0;
};
inline bool IsKnownSymbol(Ref r, const KnownSymbol& known) {
  return r == known.ref && known.generation == arenaGeneration;
}
// A heap symbol found for a name, with the count of the symbol index it was
// found at (objects/symbol_index.h): the answer while the count holds.
struct RememberedSymbol {
  Ref ref = 0;
  uint64_t epoch = 0;  // the count starts at 1: nothing is remembered yet
};

// Remembers r if it lies in package memory.
void LearnSymbol(Ref r, KnownSymbol& known);
// SymbolIsNamed, first by identity with the last package symbol it matched.
bool SymbolIsNamedKnown(Ref r, const char* text, KnownSymbol& known);
// The oldest heap symbol of that name, or a new one. Allocates. The text must
// lie outside the heap.
Ref MakeSymbol(const char* text);
// MakeSymbol for a fixed name asked for often: the symbol found last, while
// the symbol index vouches for it (objects/symbol_index.h), without a lookup.
struct RememberedSymbol;
Ref MakeSymbolRemembered(const char* text, RememberedSymbol& memo);

// A binary object of the symbol class: what MakeSymbol can find in the heap
// and what a compaction for room keeps, dead or not.
inline bool IsHeapSymbol(Offset o) { return ClassWord(o) == kSymbolClass && ObjectKind(o) == kBinaryKind; }

// Whether an object can carry the symbol class: a binary object whose
// payload holds a hash word and a 0-terminated name. Names are read as
// 0-terminated text, so nothing may give the class to anything else.
bool HasSymbolLayout(Offset o);
// The same, for a binary object's payload of `size` bytes.
bool SymbolPayloadIsValid(const uint8_t* payload, uint32_t size);
