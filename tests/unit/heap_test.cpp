/*
 * Checks the object heap to the byte: what an allocation or a resize does to the heap top, when it
 * collects, when it gives up, and which references are rewritten when objects move. Tests that
 * need a certain amount of room fill the heap with one rooted object first, so the expected
 * numbers follow from the 12-byte header and the rounding of sizes to 8 bytes. Objects that must
 * survive are held by their ref-stack index, and their address is read again after a call that may
 * move them. The machine is global state, so loops over cases reset it before each case.
 */
#include <cstdint>
#include <cstring>

#include "builtins/igfn_table.h"
#include "heap_fixtures.h"
#include "host/command_line.h"
#include "host/interrupt.h"
#include "host/run_sequence.h"
#include "native/native.h"
#include "objects/reference_algorithms.h"
#include "package/loader.h"
#include "printer/printer.h"

namespace {

class HeapTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    // Set after the base SetUp, because its ResetMachine puts the hooks back to the build's
    // values; in a torture build that would leave torture on and every allocation collecting.
    gcTorture = false;  // these tests pin down exactly when the heap collects
    // The expected shifts and heap tops below hold for the sliding layout, where a resize moves
    // what follows the object instead of leaving room behind it.
    SpecifiedLayout();
  }
};

// A rooted filler that leaves exactly `free` bytes (a multiple of 8).
void FillLeaving(int32_t free) {
  // The filler's size includes its header: with 8192 bytes free and 24 to leave, it takes 8168
  // bytes, a payload of 8156. `free` must be above 0, since an allocation has to stay below
  // FreeBytes, and the filler must come to at least the header size or the unsigned payload wraps.
  uint32_t rounded = static_cast<uint32_t>(FreeBytes() - free);
  Keep(NewBinary(NILREF, rounded - kHeaderSize));
  ASSERT_EQ(FreeBytes(), free);
}

TEST_F(HeapTest, CreateHeapBoundsAndRefusals) {
  EXPECT_EQ(machine.heapStart % 8, 0u);
  EXPECT_EQ(machine.heapEnd - machine.heapStart, 8192u);
  EXPECT_EQ(machine.heapTop, machine.heapStart);
  EXPECT_EQ(FirstObject(), kNoObject);
  EXPECT_EQ(FreeBytes(), 8192);
  // A size of zero or below is reported through the return value, not as a fatal error.
  EXPECT_FALSE(CreateHeap(0));
  EXPECT_FALSE(CreateHeap(-8));
}

// The test seam: whatever a run left behind, a reset gives the state of a
// fresh process with an empty heap of the size asked for.
TEST_F(HeapTest, ResetMachineRestoresTheStartUpState) {
  // From here to the reset, state is set to something other than its start-up value, so that a
  // field the reset forgets shows up below.
  Keep(NewBinary(NILREF, 4));
  machine.functionStackTop = 0;
  machine.functionStack[0] = {NILREF, 7, NILREF, NILREF, NILREF, NILREF};
  machine.IgfnArgs[1] = IntegerToRef(1);
  machine.packageCount = 1;
  machine.globalFrame = IntegerToRef(2);
  machine.globalFunctions = IntegerToRef(3);
  machine.caches.epoch = 9;
  gcMessages = true;
  interruptRequested = 1;
  nativeCallActive = 1;
  stepsLeft = 5;
  printLevel = 3;
  heapSize = 99;
  // The opposite of the build's own setting, so the reset has something to restore in a torture
  // build as well as in a normal one.
  gcTorture = !kTortureBuild;
  verifyAfterCollection = !kTortureBuild;
  std::memset(static_cast<void*>(&referenceAlgorithms), 1, sizeof referenceAlgorithms);  // every switch on
  afterCollectionObserver = [] {};
  makeSymbolObserver = [](const char*, Ref) {};
  objectsMovedObserver = [] {};
  machine.growthRoom = {machine.heapStart, 64, true, true};  // as a run that ended inside a growth's collection
  // A size other than the fixture's 8192, so the FreeBytes check at the end also shows that a new
  // heap was made.
  ResetMachine(1024);
  EXPECT_EQ(machine.refStackTop, -1);
  EXPECT_EQ(machine.functionStackTop, -1);
  for (Ref word : machine.IgfnArgs) EXPECT_EQ(word, NILREF);
  EXPECT_EQ(machine.packageCount, 0);
  EXPECT_EQ(machine.globalFrame, NILREF);
  EXPECT_EQ(machine.globalFunctions, NILREF);
  EXPECT_EQ(machine.caches.epoch, MachineCaches{}.epoch);
  EXPECT_FALSE(gcMessages);
  EXPECT_EQ(interruptRequested, 0);
  EXPECT_EQ(nativeCallActive, 0);
  EXPECT_EQ(stepsLeft, UINT64_MAX);
  // The options and the test hooks: the defaults, and the build's own.
  EXPECT_EQ(printLevel, -1);
  EXPECT_EQ(heapSize, 0);
  EXPECT_EQ(gcTorture, kTortureBuild);
  EXPECT_EQ(verifyAfterCollection, kTortureBuild);
  const ReferenceAlgorithms none;
  // Comparing the whole struct as bytes also covers switches that are added to it later.
  EXPECT_EQ(std::memcmp(&referenceAlgorithms, &none, sizeof none), 0);
  EXPECT_EQ(afterCollectionObserver, nullptr);
  EXPECT_EQ(makeSymbolObserver, nullptr);
  EXPECT_EQ(objectsMovedObserver, nullptr);
  EXPECT_EQ(machine.growthRoom.grow, kNoObject);
  EXPECT_EQ(machine.growthRoom.extent, 0u);
  // With no object in the heap, its top, frontier and settled marks all coincide with its start.
  EXPECT_EQ(machine.heapTop, machine.heapStart);
  EXPECT_EQ(machine.heapFrontier, machine.heapStart);
  EXPECT_EQ(machine.heapSettled, machine.heapStart);
  EXPECT_EQ(FreeBytes(), 1024);
}

TEST_F(HeapTest, AllocationWritesHeaderAndWalks) {
  Offset a = AllocateObject(1, kBinaryKind);  // size 13 takes 16 bytes
  Offset b = AllocateObject(8, kArrayKind);
  EXPECT_EQ(a, machine.heapStart);
  // The header word holds the size with the header but before rounding, shifted above the kind
  // byte: 1 + 12 gives 13, though the object occupies 16 bytes. A heap walk therefore has to round
  // the size up to find the next object.
  EXPECT_EQ(HeaderWord(a), (13u << 8) | 0x40);
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(HeaderWord(b), (20u << 8) | 0x41);
  EXPECT_EQ(machine.heapTop, b + 24);
  EXPECT_EQ(NextObject(a), b);
  EXPECT_EQ(NextObject(b), kNoObject);
}

// A request fits only while its rounded size is below FreeBytes.
TEST_F(HeapTest, AllocationBoundary) {
  // With 24 bytes free, a payload of 4 makes 16 bytes and fits, while 5 makes 17, rounded to 24,
  // which is not below 24 and fails although it would fill the heap exactly.
  struct Case {
    int32_t free;
    uint32_t payload;
    bool fits;
  } cases[] = {{16, 0, false}, {24, 0, true}, {24, 4, true}, {24, 5, false}, {32, 13, false}, {32, 12, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "free " << c.free << " payload " << c.payload);
    // Reset keeps the fixture's torture and layout settings, which a plain ResetMachine would
    // undo.
    Reset(8192);
    FillLeaving(c.free);
    if (c.fits) {
      AllocateObject(c.payload, kBinaryKind);
      EXPECT_EQ(FreeBytes(), c.free - static_cast<int32_t>(RoundUp8(c.payload + 12)));
    } else {
      // The filler is rooted and is the sole object, so the collection tried first frees nothing.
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
  // Collecting raises the free bytes from 8 to 24 and the new object takes 16, so the count and
  // the free bytes come out as before: the garbage went and this object came.
  NewBinary(NILREF, 0);  // 16 bytes with 8 free: collects the garbage first
  EXPECT_EQ(HeapObjects().size(), 3u);
  EXPECT_EQ(FreeBytes(), 8);
}

TEST_F(HeapTest, TooLargeRequestsAreRefused) {
  EXPECT_FATAL(AllocateObject(kMaxPayloadSize + 1, kBinaryKind), "AllocateObject: object too large\n");
  // Adding the 12-byte header to this payload would wrap a 32-bit sum to 11, so the limit has to
  // be tested on the payload before the size is worked out.
  EXPECT_FATAL(AllocateObject(0xFFFFFFFFu, kBinaryKind), "AllocateObject: object too large\n");
  // The largest payload passes the size limit and fails for want of room, hence the other message.
  EXPECT_FATAL(AllocateObject(kMaxPayloadSize, kBinaryKind), "AllocateObject: GC done, still not enough memory\n");
  Offset a = AllocateObject(4, kBinaryKind);
  EXPECT_FATAL(ResizeObject(a, kMaxPayloadSize + 1), "ResizeObject: object too large\n");
  // The refused resize left the header untouched: 12 + 4 bytes, as allocated.
  EXPECT_EQ(ObjectSize(a), 16u);
}

// Unlike an allocation, which must leave at least 8 bytes free, a growth may take exactly what is
// left.
TEST_F(HeapTest, GrowthMayUseTheLastByte) {
  NewBinary(NILREF, 4);  // garbage: a collection would free it
  int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1)}));
  FillLeaving(8);
  ResizeObject(ObjectAddress(machine.refStack[a]), 12);  // 16 -> 24 bytes with 8 free
  EXPECT_EQ(FreeBytes(), 0);
  EXPECT_EQ(HeapObjects().size(), 3u);  // no collection ran
  EXPECT_EQ(PayloadSize(ObjectAddress(machine.refStack[a])), 12u);
}

TEST_F(HeapTest, GrowthThatDoesNotFitCollectsThenFails) {
  int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1)}));
  NewBinary(NILREF, 4);  // garbage after the array: 16 bytes
  FillLeaving(8);
  // The growth needs 16 more bytes with 8 free; the collection makes that 24, and 8 remain
  // afterwards.
  ResizeObject(ObjectAddress(machine.refStack[a]), 20);  // 16 -> 32 bytes: the collection frees 16
  EXPECT_EQ(FreeBytes(), 8);
  EXPECT_EQ(HeapObjects().size(), 2u);
  EXPECT_EQ(PayloadSize(ObjectAddress(machine.refStack[a])), 20u);
  // From 32 to 48 bytes needs 16 more with 8 free, and this time there is no garbage left to
  // collect.
  EXPECT_FATAL(ResizeObject(ObjectAddress(machine.refStack[a]), 36), "ResizeObject: GC done, still not enough memory\n");
}

TEST_F(HeapTest, ResizeOfLastObjectMovesOnlyHeapTop) {
  int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1)}));
  int b = Keep(NewObject(kArrayKind, machine.refStack[a], {machine.refStack[a], IntegerToRef(2)}));
  Offset bAddress = ObjectAddress(machine.refStack[b]);
  Ref aBefore = machine.refStack[a];
  struct Step {
    uint32_t payload;
    Offset top;
  } steps[] = {{40, bAddress + 56}, {44, bAddress + 56}, {4, bAddress + 16}, {0, bAddress + 16}};
  // Payloads 40 and 44 both round to 56 bytes, and 4 and 0 both to 16, so the top stays put while
  // the payload size in the header still changes. The object keeps its address throughout, which
  // is why bAddress may be reused.
  for (const Step& s : steps) {
    ResizeObject(bAddress, s.payload);
    EXPECT_EQ(machine.heapTop, s.top);
    EXPECT_EQ(PayloadSize(bAddress), s.payload);
    EXPECT_EQ(machine.refStack[a], aBefore);
    EXPECT_EQ(ClassWord(bAddress), aBefore);
  }
}

// A codeblock-shaped frame [class, instructions, literals] whose cached view
// must follow its objects when they move.
Ref NewFunction() {
  // Both parts stay on the ref stack until the frame holds them, so a collection during a later
  // allocation can't free them. The function returned is itself unrooted, and the caller has to
  // keep it before allocating again.
  int instructions = Keep(NewBinary(NILREF, 3, 0x5A));
  int literals = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(7)}));
  // The first NILREF becomes the class word and the second slot 0, which puts the instructions in
  // slot 1 and the literals in slot 2.
  PushRef(NILREF);
  PushRef(NILREF);
  PushRef(machine.refStack[instructions]);
  PushRef(machine.refStack[literals]);
  Ref fn = PopObject(kFrameKind, 3);
  DropRefs(2);
  return fn;
}

TEST_F(HeapTest, ResizeMovesLaterObjectsAndRelocatesEveryReference) {
  struct Case {
    uint32_t oldElements, newElements;
    int32_t shift;
  } cases[] = {{1, 2, 8}, {3, 1, -8}, {2, 3, 0}, {1, 1, 0}, {1, 6, 24}, {6, 0, -24}};
  // Shifts come from rounded sizes: 1 -> 6 elements goes from 16 to 36 bytes, rounded to 40, so
  // 24; 2 -> 3 goes from 20 to 24 bytes, both occupying 24, so nothing moves.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oldElements << " -> " << c.newElements);
    Reset(8192);
    PackageBlock pkg;
    int resized = Keep(NewObject(kArrayKind, NILREF, {}));
    // The array is still the last object here, so setting its starting length moves nothing else.
    ResizeObject(ObjectAddress(machine.refStack[resized]), 4 * c.oldElements);
    for (uint32_t i = 0; i < c.oldElements; i++) Slot(ObjectAddress(machine.refStack[resized]), i) = IntegerToRef(i);
    int target = Keep(NewObject(kFrameKind, NILREF, {machine.refStack[resized]}));
    int fn = Keep(NewFunction());
    Ref t = machine.refStack[target];
    int array = Keep(NewObject(kArrayKind, t, {t, machine.refStack[resized], pkg.start() + 1}));
    int binary = Keep(NewBinary(t, 4));
    *PayloadRefs(ObjectAddress(machine.refStack[binary])) = t;
    Ref packageFrame = pkg.Object(kFrameKind, NILREF, {t});
    // Sealed before the resize, so a stray write into package memory would fault instead of
    // passing unnoticed.
    pkg.Seal();

    machine.functionStackTop = 1;
    machine.functionStack[0] = {t, 3, t, t, t, t};
    machine.functionStack[1] = {machine.refStack[fn], 9, t, IntegerToRef(5), t, NILREF};
    // Builds the cached view from the top function entry; the resize must then keep its raw
    // pointers in step with the moved objects.
    RefreshCurrentFunction();
    machine.IgfnArgs[0] = t;
    machine.IgfnArgs[1] = packageFrame;
    machine.IgfnArgs[2] = t;
    machine.packageCount = 1;
    machine.PackageTable[0].packageFrame = t;
    machine.globalFrame = t;
    machine.globalFunctions = t;

    Ref resizedRef = machine.refStack[resized];
    Offset top = machine.heapTop;
    ResizeObject(ObjectAddress(resizedRef), 4 * c.newElements);
    // A negative shift converts to a large unsigned value, and the wrapping addition still gives
    // the lower address.
    Ref moved = t + static_cast<uint32_t>(c.shift);

    EXPECT_EQ(machine.heapTop, top + static_cast<uint32_t>(c.shift));
    EXPECT_EQ(SlotCount(ObjectAddress(resizedRef)), c.newElements);
    EXPECT_EQ(machine.refStack[resized], resizedRef);  // a Ref to the resized object itself stays
    EXPECT_EQ(machine.refStack[target], moved);
    EXPECT_EQ(Slot(ObjectAddress(moved), 0), resizedRef);
    Offset arrayAddress = ObjectAddress(machine.refStack[array]);
    EXPECT_EQ(Slot(arrayAddress, 0), moved);
    EXPECT_EQ(Slot(arrayAddress, 1), resizedRef);
    EXPECT_EQ(Slot(arrayAddress, 2), pkg.start() + 1);  // package pointers are not heap pointers
    EXPECT_EQ(ClassWord(arrayAddress), moved);
    EXPECT_EQ(ClassWord(ObjectAddress(machine.refStack[binary])), moved);
    EXPECT_EQ(*PayloadRefs(ObjectAddress(machine.refStack[binary])), t);  // binary payload is bytes
    EXPECT_EQ(Slot(ObjectAddress(packageFrame), 0), t);           // package memory untouched
    for (Ref r : {machine.functionStack[0].function, machine.functionStack[0].argFrame, machine.functionStack[0].receiver,
                  machine.functionStack[0].implementor, machine.functionStack[0].name, machine.functionStack[1].argFrame,
                  machine.functionStack[1].implementor, machine.IgfnArgs[0], machine.IgfnArgs[2], machine.PackageTable[0].packageFrame,
                  machine.globalFrame, machine.globalFunctions})
      EXPECT_EQ(r, moved);
    EXPECT_EQ(machine.functionStack[0].pc, 3);
    EXPECT_EQ(machine.functionStack[1].receiver, IntegerToRef(5));
    EXPECT_EQ(machine.IgfnArgs[1], packageFrame);
    Offset function = ObjectAddress(machine.functionStack[1].function);
    EXPECT_EQ(machine.currentFunction.instructions, Payload(ObjectAddress(Slot(function, 1))));
    EXPECT_EQ(machine.currentFunction.instructions[0], 0x5A);
    EXPECT_EQ(machine.currentFunction.literals, ObjectAddress(Slot(function, 2)));
    EXPECT_EQ(machine.currentFunction.argFrame, ObjectAddress(moved));
  }
}

TEST_F(HeapTest, ReplaceReferencesVisitsHeapAndRootsButNotPackages) {
  PackageBlock pkg;
  int a = Keep(NewObject(kArrayKind, NILREF, {}));
  int b = Keep(NewObject(kArrayKind, NILREF, {}));
  Ref oldRef = machine.refStack[a], newRef = machine.refStack[b];
  Ref packageArray = pkg.Object(kArrayKind, oldRef, {oldRef, IntegerToRef(1)});
  pkg.Seal();
  int holder = Keep(NewObject(kFrameKind, oldRef, {oldRef, IntegerToRef(3), oldRef, packageArray}));
  int binary = Keep(NewBinary(oldRef, 8));
  PayloadRefs(ObjectAddress(machine.refStack[binary]))[1] = oldRef;
  // Since the layout of an unknown kind can't be assumed, neither its class word nor its slot is
  // rewritten, whereas a binary still has its class word replaced.
  int odd = Keep(NewObject(0x42, oldRef, {oldRef}));  // a kind the system does not know
  machine.functionStackTop = 0;
  machine.functionStack[0] = {NILREF, 0, oldRef, oldRef, oldRef, oldRef};
  machine.IgfnArgs[2] = oldRef;
  machine.packageCount = 2;
  machine.PackageTable[0].packageFrame = NILREF;
  machine.PackageTable[1].packageFrame = oldRef;
  machine.globalFrame = oldRef;
  machine.globalFunctions = oldRef;

  ReplaceReferences(oldRef, newRef);

  // The root that kept the first array now names the second, so both stack entries are equal.
  EXPECT_EQ(machine.refStack[a], newRef);
  Offset h = ObjectAddress(machine.refStack[holder]);
  EXPECT_EQ(ClassWord(h), newRef);
  EXPECT_EQ(Slot(h, 0), newRef);
  EXPECT_EQ(Slot(h, 1), IntegerToRef(3));
  EXPECT_EQ(Slot(h, 2), newRef);
  EXPECT_EQ(Slot(h, 3), packageArray);
  EXPECT_EQ(ClassWord(ObjectAddress(machine.refStack[binary])), newRef);
  EXPECT_EQ(PayloadRefs(ObjectAddress(machine.refStack[binary]))[1], oldRef);
  EXPECT_EQ(ClassWord(ObjectAddress(machine.refStack[odd])), oldRef);
  EXPECT_EQ(Slot(ObjectAddress(machine.refStack[odd]), 0), oldRef);
  EXPECT_EQ(ClassWord(ObjectAddress(packageArray)), oldRef);
  EXPECT_EQ(Slot(ObjectAddress(packageArray), 0), oldRef);
  for (Ref r : {machine.functionStack[0].argFrame, machine.functionStack[0].receiver, machine.functionStack[0].implementor,
                machine.functionStack[0].name, machine.IgfnArgs[2], machine.PackageTable[1].packageFrame, machine.globalFrame, machine.globalFunctions})
    EXPECT_EQ(r, newRef);
  EXPECT_EQ(machine.PackageTable[0].packageFrame, NILREF);
  EXPECT_EQ(machine.IgfnArgs[0], NILREF);
}

TEST_F(HeapTest, RootsAboveTheStackTopsAreLeftAlone) {
  int a = Keep(NewObject(kArrayKind, NILREF, {}));
  Ref oldRef = machine.refStack[a];
  // Written directly, without a push, so the stack top stays at `a` and this word counts as stale.
  machine.refStack[a + 1] = oldRef;  // above the top
  machine.functionStackTop = 0;
  machine.functionStack[0] = {NILREF, 0, NILREF, NILREF, NILREF, NILREF};
  machine.functionStack[1] = {oldRef, 0, oldRef, oldRef, oldRef, oldRef};
  machine.packageCount = 1;
  machine.PackageTable[0].packageFrame = NILREF;
  machine.PackageTable[1].packageFrame = oldRef;
  ReplaceReferences(oldRef, IntegerToRef(9));
  EXPECT_EQ(machine.refStack[a], IntegerToRef(9));
  EXPECT_EQ(machine.refStack[a + 1], oldRef);
  EXPECT_EQ(machine.functionStack[1].argFrame, oldRef);
  EXPECT_EQ(machine.PackageTable[1].packageFrame, oldRef);
}

TEST_F(HeapTest, TortureCollectsBeforeEveryAllocationAndGrowth) {
  gcTorture = true;
  NewBinary(NILREF, 4);  // garbage
  NewBinary(NILREF, 4);  // allocating this one collected the first
  EXPECT_EQ(HeapObjects().size(), 1u);

  // A growth collects first and keeps the object, though nothing refers to it.
  gcTorture = false;
  // Torture is off while the heap is set up, or allocating the second object would already collect
  // the first.
  Reset(8192);
  NewBinary(NILREF, 4);  // garbage below it
  Ref a = NewBinary(NILREF, 4, 0x11);
  gcTorture = true;
  ResizeObject(ObjectAddress(a), 12);
  ASSERT_EQ(HeapObjects().size(), 1u);
  // The collection removed the garbage below, so the object slid down to the heap start and the
  // Ref in `a` is out of date. Its last old payload byte must have moved with it.
  EXPECT_EQ(PayloadSize(machine.heapStart), 12u);
  EXPECT_EQ(Payload(machine.heapStart)[3], 0x11);

  // Shrinking does not collect.
  gcTorture = false;
  Reset(8192);
  NewBinary(NILREF, 4);
  Ref b = NewBinary(NILREF, 12);
  gcTorture = true;
  ResizeObject(ObjectAddress(b), 0);
  // Both objects are unrooted, so a collection would have removed the first one.
  EXPECT_EQ(HeapObjects().size(), 2u);
}

}  // namespace
