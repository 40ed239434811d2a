// Fixtures for the object-memory tests: a fresh machine per test, objects
// built from the ref stack (so they survive a collection while being built,
// also under GC torture), and hand-made read-only "package" blocks.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "objects/arena.h"
#include "objects/frames.h"
#include "objects/gc.h"
#include "objects/heap.h"
#include "objects/reals.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbols.h"
#include "objects/verify.h"
#include "test_support.h"

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine(HeapSize());
    buildVerify_ = verifyAfterCollection;
    // Hand-made heaps refer to blocks the package table doesn't know
    // (PackageBlock) or hold made-up roots: no verifier after collections.
    verifyAfterCollection = false;
  }
  void TearDown() override { ResetMachine(8192); }
  virtual int32_t HeapSize() const { return 8192; }
  // For tests that pin down the specified layout, object by object: a tight
  // heap whose resizes slide everything after the object.
  void SpecifiedLayout() { referenceAlgorithms.resizing = true; }
  // For tests that run loaded packages only: the build's own setting.
  void VerifyCollections() { verifyAfterCollection = buildVerify_; }
  // ResetMachine, keeping the collector settings and the layout this test
  // chose (ResetMachine puts every test hook back to the build's).
  void Reset(int32_t size) {
    bool torture = gcTorture, verify = verifyAfterCollection;
    ReferenceAlgorithms chosen = referenceAlgorithms;
    ResetMachine(size);
    gcTorture = torture;
    verifyAfterCollection = verify;
    referenceAlgorithms = chosen;
  }

 private:
  bool buildVerify_ = false;
};

// Keeps a Ref alive across allocations: its ref-stack index; read it back
// with machine.refStack[index].
inline int Keep(Ref r) { return PushRef(r); }

// Pops the class word and `n` payload words (pushed in that order, class
// first) into a new heap object of the given kind.
inline Ref PopObject(uint8_t kind, uint32_t n) {
  Offset o = AllocateObject(4 * n, kind);
  for (uint32_t i = n; i > 0; i--) Slot(o, i - 1) = PopRef();
  ClassWord(o) = PopRef();
  return PointerRef(o);
}

// An object whose class word and payload are Refs that need no rooting
// (immediates, integers, package pointers). Not for heap pointers under GC torture.
inline Ref NewObject(uint8_t kind, Ref cls, std::initializer_list<Ref> words) {
  PushRef(cls);
  for (Ref w : words) PushRef(w);
  return PopObject(kind, static_cast<uint32_t>(words.size()));
}

inline Ref NewBinary(Ref cls, uint32_t bytes, uint8_t fill = 0) {
  PushRef(cls);
  Offset o = AllocateObject(bytes, kBinaryKind);
  ClassWord(o) = PopRef();
  std::memset(Payload(o), fill, bytes);
  return PointerRef(o);
}

// A block of objects outside the heap, laid out like loaded package data and
// made read-only by Seal().
class PackageBlock {
 public:
  explicit PackageBlock(uint32_t capacity = 4096) : capacity_(capacity) {
    std::optional<Offset> block = ArenaAllocateBlock(capacity);
    EXPECT_TRUE(block.has_value());
    start_ = block.value_or(0);
    top_ = start_;
  }
  Ref Object(uint8_t kind, Ref cls, const std::vector<Ref>& words) {
    Offset o = Place(4 * static_cast<uint32_t>(words.size()), kind);
    ClassWord(o) = cls;
    for (size_t i = 0; i < words.size(); i++) Slot(o, static_cast<uint32_t>(i)) = words[i];
    return PointerRef(o);
  }
  Ref Symbol(const char* name) {
    uint32_t length = static_cast<uint32_t>(std::strlen(name));
    Offset o = Place(length + 5, kBinaryKind);
    ClassWord(o) = kSymbolClass;
    *PayloadRefs(o) = SymbolHash(name);
    std::memcpy(Payload(o) + 4, name, length + 1);
    return PointerRef(o);
  }
  void Seal() { ArenaProtectReadOnly(start_, capacity_); }
  Offset start() const { return start_; }

 private:
  Offset Place(uint32_t payload, uint8_t kind) {
    Offset o = top_;
    top_ += RoundUp8(payload + kHeaderSize);
    EXPECT_LE(top_, start_ + capacity_);
    HeaderWord(o) = ((payload + kHeaderSize) << 8) | kind;
    ReservedWord(o) = 0;
    return o;
  }
  uint32_t capacity_;
  Offset start_ = 0;
  Offset top_ = 0;
};

// The heap's objects, in address order.
inline std::vector<Offset> HeapObjects() {
  std::vector<Offset> out;
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) out.push_back(o);
  return out;
}
