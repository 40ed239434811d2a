// The straightforward algorithms that the fast collector, the symbol index,
// the package loader, the walk memo and the instruction loop must match word
// for word: the heap-walk MakeSymbol, marking by repeated heap passes,
// compaction by one ReplaceReferences per moved object, a resize that slides
// the rest of the heap, loading a part by
// checked passes over it, every allocation zeroing its whole payload, every resize
// taking its whole path, every map walk made afresh, every call made and left
// the general way, and every instruction run from its bytes by itself. Only
// tests select them (the differential tests run a program both ways and
// compare); no command-line option reaches them.
#pragma once

#include "objects/ref.h"

struct ReferenceAlgorithms {
  bool makeSymbol = false;    // MakeSymbol walks the heap instead of asking the index; no symbol is remembered
  bool marking = false;       // repeated passes instead of the mark stack
  bool compaction = false;    // slide per dead run instead of one sliding pass
  // The sliding pass finds what it keeps by a walk of every object, not in the mark record.
  bool compactionWalk = false;
  bool resizing = false;      // a growth slides every later object; no room behind any object
  bool loading = false;       // the part read whole, then converted and checked pass by pass
  bool walks = false;         // every map walk made afresh by the general loop, none taken from the walk memo
  bool bytecodeLoop = false;  // every instruction run from its bytes, without
                              // translated form or inline caches
  bool zeroing = false;       // every allocation zeroes all it takes in, payloads the caller writes too
  bool wholeResize = false;   // every resize takes the whole path, a growth into room too
  bool calls = false;         // every call and return the general way: the argument
                              // frame through AllocateObject, the view derived afresh
};

// The switches and the differential test's observers are test hooks of the
// machine record: machine.h binds `referenceAlgorithms` to its switches, and
// `afterCollectionObserver` (called after every collection, once the heap is
// consistent again) and `makeSymbolObserver` (with every MakeSymbol result)
// to its observers. (Included last, as machine.h holds these switches.)
#include "objects/machine.h"

// The oldest heap symbol of that name by a walk from the heap's start, or 0.
Offset FindSymbolByHeapWalk(const char* text);
