/*
 * Checks the heap and the roots and returns the first fault as text, empty when there is none. A
 * walk by object sizes first records in bitmaps where objects start, in the heap and in each
 * package's part. Only then are the Refs of heap objects and roots looked up there, so a pointer
 * into the middle of an object is caught. A fault in the heap walk ends the check at once, since
 * the later steps need its bitmap and sound sizes.
 */
#include "objects/verify.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "objects/heap.h"
#include "objects/machine.h"
#include "objects/symbols.h"

namespace {

// Object starts of one block of objects, one bit per 8 bytes.
struct Starts {
  Offset base = 0;
  uint32_t size = 0;
  std::vector<bool> bits;
  bool Has(Offset o) const {
    uint32_t at = o - base;
    // An o below base wraps `at`, but the first test stops it before bits is read. With base
    // 0x1000, 0x1010 gives at = 16, bit 2; 0x1014 is no multiple of 8 and is refused.
    return o >= base && at < size && at % 8 == 0 && bits[at / 8];
  }
};

class Verifier {
 public:
  std::string Run() {
    if (!WalkHeap()) return fault_;
    for (int i = 0; i < machine.packageCount && i < kPackageTableSize; i++) WalkPart(machine.PackageTable[i]);
    for (Offset o = FirstObject(); o != kNoObject && fault_.empty(); o = NextObject(o)) CheckObject(o);
    if (fault_.empty()) CheckRoots();
    return fault_;
  }

 private:
  std::string fault_;
  Starts heap_;
  std::vector<Starts> parts_;

  void Fail(const char* what, uint32_t where) {
    // The first fault stands; later ones may only follow from it.
    if (!fault_.empty()) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s (at 0x%X)", what, where);
    fault_ = text;
  }

  bool WalkHeap() {
    const MachineState& m = machine;
    heap_.base = m.heapStart;
    heap_.size = m.heapFrontier - m.heapStart;
    heap_.bits.assign(heap_.size / 8 + 1, false);
    if (m.heapTop < m.heapStart || m.heapTop > m.heapEnd || m.heapTop % 8 != m.heapStart % 8) {
      Fail("heapTop outside the heap", m.heapTop);
      return false;
    }
    if (m.heapFrontier < m.heapStart || m.heapFrontier > m.heapEnd || m.heapFrontier % 8 != m.heapStart % 8) {
      Fail("heap frontier outside the heap", m.heapFrontier);
      return false;
    }
    for (Offset o = m.heapStart; o < m.heapFrontier;) {
      uint32_t size = ObjectSize(o);
      // A size of 0 would hold the walk in place forever; the 64-bit sum cannot wrap to an end
      // that looks inside.
      if (size < kHeaderSize || uint64_t{o} + size > m.heapFrontier) {
        Fail("object size runs outside the heap", o);
        return false;
      }
      if ((FlagByte(o) & (kMarkBit | kScannedBit)) != 0) {
        Fail("collector bits set outside a collection", o);
        return false;
      }
      heap_.bits[(o - m.heapStart) / 8] = true;
      // Cannot pass the frontier, which lies a multiple of 8 from the start: 20 bytes with 24 left
      // step exactly onto it.
      o += RoundUp8(size);
      if (IsRoom(o)) {
        uint32_t length = RoomLength(o);
        // Two rooms in a row are refused: the loop takes whatever follows a room as an object.
        if (length == 0 || uint64_t{o} + length > m.heapFrontier || IsRoom(o + length)) {
          Fail("room behind an object is malformed", o);
          return false;
        }
        o += length;
      }
    }
    return true;
  }

  // Package objects were checked by the loader and never change; only their
  // starts are needed.
  void WalkPart(const PackageEntry& p) {
    Starts s;
    s.base = p.partBase;
    s.size = p.partSize;
    s.bits.assign(p.partSize / 8 + 1, false);
    for (uint32_t at = 0; at < p.partSize;) {
      uint32_t size = ObjectSize(p.partBase + at);
      // Such a size might never advance the walk; starts beyond it stay unmarked.
      if (size < kHeaderSize) break;
      s.bits[at / 8] = true;
      at += RoundUp8(size);
    }
    parts_.push_back(std::move(s));
  }

  bool IsObjectStart(Offset o) const {
    if (heap_.Has(o)) return true;
    for (const Starts& s : parts_)
      if (s.Has(o)) return true;
    return false;
  }

  // `where` tells the holder of the Ref, not the Ref itself.
  void CheckRef(Ref r, const char* what, uint32_t where) {
    if (IsPointer(r) && !IsObjectStart(ObjectAddress(r))) Fail(what, where);
  }

  void CheckObject(Offset o) {
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind) {
      for (uint32_t i = 0, n = SlotCount(o); i < n; i++) CheckRef(Slot(o, i), "element names no object", o);
    }
    if (kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind)
      CheckRef(ClassWord(o), "class word names no object", o);
    // Tested whatever the kind, unlike the class word's own check above.
    if (ClassWord(o) == kSymbolClass) {
      if (kind == kArrayKind || kind == kFrameKind) Fail("an array or frame of the symbol class", o);
      if (!SymbolPayloadIsValid(Payload(o), PayloadSize(o))) Fail("symbol name not terminated", o);
    }
  }

  void CheckRoots() {
    const MachineState& m = machine;
    // -1 is an empty stack. The tops come first because the loop below indexes functionStack up to
    // its top.
    if (m.refStackTop < -1 || m.refStackTop >= kRefStackCapacity) Fail("ref stack top out of range", 0);
    if (m.functionStackTop < -1 || m.functionStackTop >= kFunctionStackSize) Fail("function stack top out of range", 0);
    if (!fault_.empty()) return;
    uint32_t index = 0;
    // The place reported is the root's position in the visiting order, in hex: 0xA is the eleventh
    // root.
    ForEachRoot([this, &index](Ref& r) { CheckRef(r, "a root names no object", index++); });
    for (int i = 0; i <= m.functionStackTop; i++) {
      Ref a = m.functionStack[i].argFrame;
      if (a != NILREF && !(IsFrame(a) && IsHeapPointer(a)))
        Fail("function stack entry's argument frame is no heap frame", static_cast<uint32_t>(i));
    }
  }
};

}  // namespace

std::string VerifyHeap() { return Verifier().Run(); }

void VerifyHeapOrAbort() {
  std::string fault = VerifyHeap();
  if (fault.empty()) return;
  // abort need not flush buffered output, so what was printed before the fault is written out
  // first.
  std::fflush(stdout);
  std::fprintf(stderr, "VerifyHeap: %s\n", fault.c_str());
  std::abort();
}
