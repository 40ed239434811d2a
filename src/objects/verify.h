// The heap verifier, a debug and test aid: checks that the heap and the roots
// are sound, where the collector and the interpreter rely on it.
#pragma once

#include <string>

#include "objects/machine.h"

// Empty when sound; otherwise what is wrong with the first fault found:
//   - every Ref in a heap object (the words of arrays and frames, the class
//     word of the three kinds) and in the roots (ForEachRoot) that is a
//     pointer names an object start in the heap or in a package's part;
//   - every heap object lies inside the heap, holds at least its header and
//     has its collector bits clear;
//   - an object of the symbol class is no array or frame, and its name is
//     terminated inside it;
//   - every function-stack entry's argument frame is nil (still being made)
//     or a frame in the heap. (Its function may be anything: ReplaceObject
//     can replace a running function, and the machine tests the function
//     whenever an entry becomes the current one.)
// Not to be called inside a collection (the marks are set then).
std::string VerifyHeap();

// When set (the GC-torture build), every collection ends with VerifyHeap, and
// a fault ends the process at once: the message on standard error, then abort.
inline bool& verifyAfterCollection = machine.testHooks.verifyAfterCollection;
void VerifyHeapOrAbort();
