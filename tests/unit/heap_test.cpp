#include <cstdint>

#include "builtins/igfn_table.h"
#include "heap_fixtures.h"
#include "host/interrupt.h"
#include "host/run_sequence.h"
#include "package/loader.h"

namespace {

class HeapTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = false;  // these tests pin down exactly when the heap collects
  }
};

// A rooted filler that leaves exactly `free` bytes (a multiple of 8).
void FillLeaving(int32_t free) {
  uint32_t rounded = static_cast<uint32_t>(FreeBytes() - free);
  Keep(NewBinary(NILREF, rounded - kHeaderSize));
  ASSERT_EQ(FreeBytes(), free);
}

TEST_F(HeapTest, CreateHeapBoundsAndRefusals) {
  EXPECT_EQ(heapStart % 8, 0u);
  EXPECT_EQ(heapEnd - heapStart, 8192u);
  EXPECT_EQ(heapTop, heapStart);
  EXPECT_EQ(FirstObject(), kNoObject);
  EXPECT_EQ(FreeBytes(), 8192);
  EXPECT_FALSE(CreateHeap(0));
  EXPECT_FALSE(CreateHeap(-8));
}

// The test seam: whatever a run left behind, a reset gives the state of a
// fresh process with an empty heap of the size asked for.
TEST_F(HeapTest, ResetMachineRestoresTheStartUpState) {
  Keep(NewBinary(NILREF, 4));
  functionStackTop = 0;
  functionStack[0] = {NILREF, 7, NILREF, NILREF, NILREF, NILREF};
  IgfnArgs[1] = IntegerToRef(1);
  packageCount = 1;
  globalFrame = IntegerToRef(2);
  globalFunctions = IntegerToRef(3);
  slotFound = true;
  gcMessages = true;
  interruptRequested = 1;
  stepsLeft = 5;
  ResetMachine(1024);
  EXPECT_EQ(refStackTop, -1);
  EXPECT_EQ(functionStackTop, -1);
  for (Ref word : IgfnArgs) EXPECT_EQ(word, NILREF);
  EXPECT_EQ(packageCount, 0);
  EXPECT_EQ(globalFrame, NILREF);
  EXPECT_EQ(globalFunctions, NILREF);
  EXPECT_FALSE(slotFound);
  EXPECT_FALSE(gcMessages);
  EXPECT_EQ(interruptRequested, 0);
  EXPECT_EQ(stepsLeft, UINT64_MAX);
  EXPECT_EQ(heapTop, heapStart);
  EXPECT_EQ(FreeBytes(), 1024);
}

TEST_F(HeapTest, AllocationWritesHeaderAndWalks) {
  Offset a = AllocateObject(1, kBinaryKind);  // size 13 takes 16 bytes
  Offset b = AllocateObject(8, kArrayKind);
  EXPECT_EQ(a, heapStart);
  EXPECT_EQ(HeaderWord(a), (13u << 8) | 0x40);
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(HeaderWord(b), (20u << 8) | 0x41);
  EXPECT_EQ(heapTop, b + 24);
  EXPECT_EQ(NextObject(a), b);
  EXPECT_EQ(NextObject(b), kNoObject);
}

// A request fits only while its rounded size is below FreeBytes.
TEST_F(HeapTest, AllocationBoundary) {
  struct Case {
    int32_t free;
    uint32_t payload;
    bool fits;
  } cases[] = {{16, 0, false}, {24, 0, true}, {24, 4, true}, {24, 5, false}, {32, 13, false}, {32, 12, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "free " << c.free << " payload " << c.payload);
    ResetMachine(8192);
    FillLeaving(c.free);
    if (c.fits) {
      AllocateObject(c.payload, kBinaryKind);
      EXPECT_EQ(FreeBytes(), c.free - static_cast<int32_t>(RoundUp8(c.payload + 12)));
    } else {
      EXPECT_FATAL(AllocateObject(c.payload, kBinaryKind),
                   "AllocateObject: GC done, still not enough memory\n");
    }
  }
}

TEST_F(HeapTest, AllocationCollectsOnlyWhenItDoesNotFit) {
  NewBinary(NILREF, 4);  // garbage, 16 bytes
  FillLeaving(24);
  Keep(NewBinary(NILREF, 0));  // fits: the garbage stays
  EXPECT_EQ(HeapObjects().size(), 3u);
  EXPECT_EQ(FreeBytes(), 8);
  NewBinary(NILREF, 0);  // 16 bytes with 8 free: collects the garbage first
  EXPECT_EQ(HeapObjects().size(), 3u);
  EXPECT_EQ(FreeBytes(), 8);
}

TEST_F(HeapTest, TooLargeRequestsAreRefused) {
  EXPECT_FATAL(AllocateObject(kMaxPayloadSize + 1, kBinaryKind), "AllocateObject: object too large\n");
  EXPECT_FATAL(AllocateObject(0xFFFFFFFFu, kBinaryKind), "AllocateObject: object too large\n");
  EXPECT_FATAL(AllocateObject(kMaxPayloadSize, kBinaryKind), "AllocateObject: GC done, still not enough memory\n");
  Offset a = AllocateObject(4, kBinaryKind);
  EXPECT_FATAL(ResizeObject(a, kMaxPayloadSize + 1), "ResizeObject: object too large\n");
  EXPECT_EQ(ObjectSize(a), 16u);
}

TEST_F(HeapTest, GrowthMayUseTheLastByte) {
  NewBinary(NILREF, 4);  // garbage: a collection would free it
  int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1)}));
  FillLeaving(8);
  ResizeObject(ObjectAddress(refStack[a]), 12);  // 16 -> 24 bytes with 8 free
  EXPECT_EQ(FreeBytes(), 0);
  EXPECT_EQ(HeapObjects().size(), 3u);  // no collection ran
  EXPECT_EQ(PayloadSize(ObjectAddress(refStack[a])), 12u);
}

TEST_F(HeapTest, GrowthThatDoesNotFitCollectsThenFails) {
  int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1)}));
  NewBinary(NILREF, 4);  // garbage after the array: 16 bytes
  FillLeaving(8);
  ResizeObject(ObjectAddress(refStack[a]), 20);  // 16 -> 32 bytes: the collection frees 16
  EXPECT_EQ(FreeBytes(), 8);
  EXPECT_EQ(HeapObjects().size(), 2u);
  EXPECT_EQ(PayloadSize(ObjectAddress(refStack[a])), 20u);
  EXPECT_FATAL(ResizeObject(ObjectAddress(refStack[a]), 36), "ResizeObject: GC done, still not enough memory\n");
}

TEST_F(HeapTest, ResizeOfLastObjectMovesOnlyHeapTop) {
  int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1)}));
  int b = Keep(NewObject(kArrayKind, refStack[a], {refStack[a], IntegerToRef(2)}));
  Offset bAddress = ObjectAddress(refStack[b]);
  Ref aBefore = refStack[a];
  struct Step {
    uint32_t payload;
    Offset top;
  } steps[] = {{40, bAddress + 56}, {44, bAddress + 56}, {4, bAddress + 16}, {0, bAddress + 16}};
  for (const Step& s : steps) {
    ResizeObject(bAddress, s.payload);
    EXPECT_EQ(heapTop, s.top);
    EXPECT_EQ(PayloadSize(bAddress), s.payload);
    EXPECT_EQ(refStack[a], aBefore);
    EXPECT_EQ(ClassWord(bAddress), aBefore);
  }
}

// A codeblock-shaped frame [class, instructions, literals] whose cached view
// must follow its objects when they move.
Ref NewFunction() {
  int instructions = Keep(NewBinary(NILREF, 3, 0x5A));
  int literals = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(7)}));
  PushRef(NILREF);
  PushRef(NILREF);
  PushRef(refStack[instructions]);
  PushRef(refStack[literals]);
  Ref fn = PopObject(kFrameKind, 3);
  DropRefs(2);
  return fn;
}

TEST_F(HeapTest, ResizeMovesLaterObjectsAndRelocatesEveryReference) {
  struct Case {
    uint32_t oldElements, newElements;
    int32_t shift;
  } cases[] = {{1, 2, 8}, {3, 1, -8}, {2, 3, 0}, {1, 1, 0}, {1, 6, 24}, {6, 0, -24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oldElements << " -> " << c.newElements);
    ResetMachine(8192);
    PackageBlock pkg;
    int resized = Keep(NewObject(kArrayKind, NILREF, {}));
    ResizeObject(ObjectAddress(refStack[resized]), 4 * c.oldElements);
    for (uint32_t i = 0; i < c.oldElements; i++) Slot(ObjectAddress(refStack[resized]), i) = IntegerToRef(i);
    int target = Keep(NewObject(kFrameKind, NILREF, {refStack[resized]}));
    int fn = Keep(NewFunction());
    Ref t = refStack[target];
    int array = Keep(NewObject(kArrayKind, t, {t, refStack[resized], pkg.start() + 1}));
    int binary = Keep(NewBinary(t, 4));
    *PayloadRefs(ObjectAddress(refStack[binary])) = t;
    Ref packageFrame = pkg.Object(kFrameKind, NILREF, {t});
    pkg.Seal();

    functionStackTop = 1;
    functionStack[0] = {t, 3, t, t, t, t};
    functionStack[1] = {refStack[fn], 9, t, IntegerToRef(5), t, NILREF};
    RefreshCurrentFunction();
    IgfnArgs[0] = t;
    IgfnArgs[1] = packageFrame;
    IgfnArgs[2] = t;
    packageCount = 1;
    PackageTable[0].packageFrame = t;
    globalFrame = t;
    globalFunctions = t;

    Ref resizedRef = refStack[resized];
    Offset top = heapTop;
    ResizeObject(ObjectAddress(resizedRef), 4 * c.newElements);
    Ref moved = t + static_cast<uint32_t>(c.shift);

    EXPECT_EQ(heapTop, top + static_cast<uint32_t>(c.shift));
    EXPECT_EQ(SlotCount(ObjectAddress(resizedRef)), c.newElements);
    EXPECT_EQ(refStack[resized], resizedRef);  // a Ref to the resized object itself stays
    EXPECT_EQ(refStack[target], moved);
    EXPECT_EQ(Slot(ObjectAddress(moved), 0), resizedRef);
    Offset arrayAddress = ObjectAddress(refStack[array]);
    EXPECT_EQ(Slot(arrayAddress, 0), moved);
    EXPECT_EQ(Slot(arrayAddress, 1), resizedRef);
    EXPECT_EQ(Slot(arrayAddress, 2), pkg.start() + 1);  // package pointers are not heap pointers
    EXPECT_EQ(ClassWord(arrayAddress), moved);
    EXPECT_EQ(ClassWord(ObjectAddress(refStack[binary])), moved);
    EXPECT_EQ(*PayloadRefs(ObjectAddress(refStack[binary])), t);  // binary payload is bytes
    EXPECT_EQ(Slot(ObjectAddress(packageFrame), 0), t);           // package memory untouched
    for (Ref r : {functionStack[0].function, functionStack[0].argFrame, functionStack[0].receiver,
                  functionStack[0].implementor, functionStack[0].name, functionStack[1].argFrame,
                  functionStack[1].implementor, IgfnArgs[0], IgfnArgs[2], PackageTable[0].packageFrame,
                  globalFrame, globalFunctions})
      EXPECT_EQ(r, moved);
    EXPECT_EQ(functionStack[0].pc, 3);
    EXPECT_EQ(functionStack[1].receiver, IntegerToRef(5));
    EXPECT_EQ(IgfnArgs[1], packageFrame);
    Offset function = ObjectAddress(functionStack[1].function);
    EXPECT_EQ(currentFunction.instructions, Payload(ObjectAddress(Slot(function, 1))));
    EXPECT_EQ(currentFunction.instructions[0], 0x5A);
    EXPECT_EQ(currentFunction.literals, ObjectAddress(Slot(function, 2)));
    EXPECT_EQ(currentFunction.argFrame, ObjectAddress(moved));
  }
}

TEST_F(HeapTest, ReplaceReferencesVisitsHeapAndRootsButNotPackages) {
  PackageBlock pkg;
  int a = Keep(NewObject(kArrayKind, NILREF, {}));
  int b = Keep(NewObject(kArrayKind, NILREF, {}));
  Ref oldRef = refStack[a], newRef = refStack[b];
  Ref packageArray = pkg.Object(kArrayKind, oldRef, {oldRef, IntegerToRef(1)});
  pkg.Seal();
  int holder = Keep(NewObject(kFrameKind, oldRef, {oldRef, IntegerToRef(3), oldRef, packageArray}));
  int binary = Keep(NewBinary(oldRef, 8));
  PayloadRefs(ObjectAddress(refStack[binary]))[1] = oldRef;
  int odd = Keep(NewObject(0x42, oldRef, {oldRef}));  // a kind the system does not know
  functionStackTop = 0;
  functionStack[0] = {NILREF, 0, oldRef, oldRef, oldRef, oldRef};
  IgfnArgs[2] = oldRef;
  packageCount = 2;
  PackageTable[0].packageFrame = NILREF;
  PackageTable[1].packageFrame = oldRef;
  globalFrame = oldRef;
  globalFunctions = oldRef;

  ReplaceReferences(oldRef, newRef);

  EXPECT_EQ(refStack[a], newRef);
  Offset h = ObjectAddress(refStack[holder]);
  EXPECT_EQ(ClassWord(h), newRef);
  EXPECT_EQ(Slot(h, 0), newRef);
  EXPECT_EQ(Slot(h, 1), IntegerToRef(3));
  EXPECT_EQ(Slot(h, 2), newRef);
  EXPECT_EQ(Slot(h, 3), packageArray);
  EXPECT_EQ(ClassWord(ObjectAddress(refStack[binary])), newRef);
  EXPECT_EQ(PayloadRefs(ObjectAddress(refStack[binary]))[1], oldRef);
  EXPECT_EQ(ClassWord(ObjectAddress(refStack[odd])), oldRef);
  EXPECT_EQ(Slot(ObjectAddress(refStack[odd]), 0), oldRef);
  EXPECT_EQ(ClassWord(ObjectAddress(packageArray)), oldRef);
  EXPECT_EQ(Slot(ObjectAddress(packageArray), 0), oldRef);
  for (Ref r : {functionStack[0].argFrame, functionStack[0].receiver, functionStack[0].implementor,
                functionStack[0].name, IgfnArgs[2], PackageTable[1].packageFrame, globalFrame, globalFunctions})
    EXPECT_EQ(r, newRef);
  EXPECT_EQ(PackageTable[0].packageFrame, NILREF);
  EXPECT_EQ(IgfnArgs[0], NILREF);
}

TEST_F(HeapTest, RootsAboveTheStackTopsAreLeftAlone) {
  int a = Keep(NewObject(kArrayKind, NILREF, {}));
  Ref oldRef = refStack[a];
  refStack[a + 1] = oldRef;  // above the top
  functionStackTop = 0;
  functionStack[0] = {NILREF, 0, NILREF, NILREF, NILREF, NILREF};
  functionStack[1] = {oldRef, 0, oldRef, oldRef, oldRef, oldRef};
  packageCount = 1;
  PackageTable[0].packageFrame = NILREF;
  PackageTable[1].packageFrame = oldRef;
  ReplaceReferences(oldRef, IntegerToRef(9));
  EXPECT_EQ(refStack[a], IntegerToRef(9));
  EXPECT_EQ(refStack[a + 1], oldRef);
  EXPECT_EQ(functionStack[1].argFrame, oldRef);
  EXPECT_EQ(PackageTable[1].packageFrame, oldRef);
}

TEST_F(HeapTest, TortureCollectsBeforeEveryAllocationAndGrowth) {
  gcTorture = true;
  NewBinary(NILREF, 4);  // garbage
  NewBinary(NILREF, 4);  // allocating this one collected the first
  EXPECT_EQ(HeapObjects().size(), 1u);

  // A growth collects first and keeps the object, though nothing refers to it.
  gcTorture = false;
  ResetMachine(8192);
  NewBinary(NILREF, 4);  // garbage below it
  Ref a = NewBinary(NILREF, 4, 0x11);
  gcTorture = true;
  ResizeObject(ObjectAddress(a), 12);
  ASSERT_EQ(HeapObjects().size(), 1u);
  EXPECT_EQ(PayloadSize(heapStart), 12u);
  EXPECT_EQ(Payload(heapStart)[3], 0x11);

  // Shrinking does not collect.
  gcTorture = false;
  ResetMachine(8192);
  NewBinary(NILREF, 4);
  Ref b = NewBinary(NILREF, 12);
  gcTorture = true;
  ResizeObject(ObjectAddress(b), 0);
  EXPECT_EQ(HeapObjects().size(), 2u);
}

}  // namespace
