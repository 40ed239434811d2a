// The heap verifier finds each kind of fault it looks for, and passes the
// heaps that real runs leave.
#include <functional>
#include <string>
#include <vector>

#include "builtins/igfn_table.h"
#include "heap_fixtures.h"
#include "host/run_sequence.h"
#include "package/loader.h"

namespace {

class VerifyTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = false;  // the heaps are laid out by hand
  }
  // Cuts the verifier's text before " (at", so that cases need not know addresses. Without that
  // part find gives npos and substr keeps the whole text, so a sound heap still yields "".
  static std::string Fault() {
    std::string found = VerifyHeap();
    return found.substr(0, found.find(" (at"));
  }
};

TEST_F(VerifyTest, SoundHeapsPass) {
  EXPECT_EQ(VerifyHeap(), "");
  int a = Keep(NewObject(kArrayKind, NILREF, {NILREF, IntegerToRef(1)}));
  Keep(NewObject(kFrameKind, machine.refStack[a], {machine.refStack[a], IntegerToRef(3)}));
  Keep(MakeSymbol("heapName"));
  NewBinary(NILREF, 20);  // garbage
  EXPECT_EQ(VerifyHeap(), "");
  // The binary above is not kept, so the heap is verified once with garbage in it and again after
  // a collection.
  GCEntryPoint();
  EXPECT_EQ(VerifyHeap(), "");
}

// Each case spoils one sound heap in one way.
TEST_F(VerifyTest, FindsEachFault) {
  struct Case {
    const char* fault;
    // Gets the offsets of a kept two-element array and of an 8-byte binary that no root names.
    std::function<void(Offset array, Offset binary)> spoil;
  };
  const std::vector<Case> cases = {
      {"element names no object", [](Offset a, Offset) { Slot(a, 0) = PointerRef(a + 8); }},
      {"element names no object", [](Offset a, Offset) { Slot(a, 0) = PointerRef(machine.heapTop); }},
      {"class word names no object", [](Offset, Offset b) { ClassWord(b) = PointerRef(b + 16); }},
      {"object size runs outside the heap", [](Offset, Offset b) { HeaderWord(b) = (4000u << 8) | kBinaryKind; }},
      {"object size runs outside the heap", [](Offset a, Offset) { HeaderWord(a) = (8u << 8) | kArrayKind; }},
      {"collector bits set outside a collection", [](Offset a, Offset) { HeaderWord(a) |= kMarkBit; }},
      {"an array or frame of the symbol class", [](Offset a, Offset) { ClassWord(a) = kSymbolClass; }},
      {"symbol name not terminated",
       [](Offset, Offset b) {
         // All 8 payload bytes become 'x', so no zero is left to end the name.
         ClassWord(b) = kSymbolClass;
         std::memset(Payload(b), 'x', PayloadSize(b));
       }},
      {"a root names no object", [](Offset a, Offset) { PushRef(PointerRef(a + 4)); }},
      {"a root names no object", [](Offset a, Offset) { machine.IgfnArgs[1] = PointerRef(a + 12); }},
      {"a root names no object", [](Offset a, Offset) { machine.globalFrame = PointerRef(a + 16); }},
      {"a root names no object",
       [](Offset a, Offset) { machine.functionStack[++machine.functionStackTop] = {NILREF, 0, NILREF, PointerRef(a + 8), NILREF, NILREF}; }},
      {"function stack entry's argument frame is no heap frame",
       [](Offset a, Offset) { machine.functionStack[++machine.functionStackTop] = {NILREF, 0, PointerRef(a), NILREF, NILREF, NILREF}; }},
  };
  for (const Case& c : cases) {
    // A fresh machine for each case, since several cases leave a bad root behind that would spoil
    // the next one's starting heap.
    Reset(8192);
    int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1), IntegerToRef(2)}));
    // The binary is left unrooted, yet faults in its header and class word must be found: the
    // verifier has to check objects whether or not they are reachable. Nothing is allocated after
    // it, so its offset stays good.
    Offset b = ObjectAddress(NewBinary(NILREF, 8));
    Offset array = ObjectAddress(machine.refStack[a]);
    // Proves the starting heap sound, so that the fault found below comes from spoil.
    ASSERT_EQ(VerifyHeap(), "") << c.fault;
    c.spoil(array, b);
    EXPECT_EQ(Fault(), c.fault);
  }
  Reset(8192);
}

// Refs into a loaded package name its objects; a package frame as a running
// function's argument frame is the fault ReplaceObject used to allow.
TEST_F(VerifyTest, PackageObjectsAndArgumentFrames) {
  PackageBlock pkg;
  Ref frame = pkg.Object(kFrameKind, NILREF, {NILREF, NILREF, NILREF});
  // With this entry and packageCount at 1, the verifier can accept refs into the block. The array
  // below uses the frame both as its class and as its element.
  machine.PackageTable[0] = {pkg.start(), 4096, pkg.start(), 4096, frame, NILREF};
  machine.packageCount = 1;
  int a = Keep(NewObject(kArrayKind, frame, {frame}));
  EXPECT_EQ(VerifyHeap(), "");
  // Four bytes into the frame: inside the package, but not the start of an object.
  Slot(ObjectAddress(machine.refStack[a]), 0) = frame + 4;
  EXPECT_EQ(Fault(), "element names no object");
  // Mends the element first, so that the argument frame is the one fault left.
  Slot(ObjectAddress(machine.refStack[a]), 0) = frame;
  machine.functionStack[++machine.functionStackTop] = {NILREF, 0, frame, NILREF, NILREF, NILREF};
  EXPECT_EQ(Fault(), "function stack entry's argument frame is no heap frame");
  // Now the object is in the heap but of the wrong kind, so both halves of the rule are tried.
  machine.functionStack[machine.functionStackTop].argFrame = machine.refStack[a];  // an array
  EXPECT_EQ(Fault(), "function stack entry's argument frame is no heap frame");
  // Empties the function stack, so the bad entry does not outlive the checks.
  machine.functionStackTop = -1;
}

}  // namespace
