// Runs recorded for the differential tests: a body run on a fresh machine,
// with the object graph and the roots after every collection and at the
// end, every MakeSymbol result, standard output and the /G lines; and the
// comparison of two such runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "heap_fixtures.h"
#include "host/reset.h"
#include "host/run_sequence.h"
#include "objects/gc_phases.h"
#include "objects/reference_algorithms.h"
#include "objects/symbols.h"
#include "package/loader.h"

struct Record {
  // After each collection and at the end: the object graph (heapTop, then
  // what the roots reach and every heap symbol, in heap order) and the roots.
  std::vector<std::vector<uint32_t>> heaps;
  std::vector<std::vector<Ref>> roots;
  std::vector<uint32_t> tops;        // heapTop - heapStart, the bytes the heap accounts for
  std::vector<std::string> symbols;  // "name -> object" per MakeSymbol
  std::string out, err, fatal;
  int collectionsInGrowth = 0;  // collections a growth started (counted in the fast runs)
  int moves = 0;                // AfterObjectsMoved calls: collections, compactions for room, slides
};

inline Record* recording = nullptr;

// The objects that take part in a comparison, each with its place among
// them: those the roots reach, and every heap symbol (MakeSymbol may hand out
// a dead one). Layouts may differ (the room behind growing objects, dead
// objects already compacted away); this graph may not.
inline std::map<Offset, uint32_t> GraphObjects() {
  std::set<Offset> starts;
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) starts.insert(o);
  std::set<Offset> reached;
  std::vector<Offset> pending;
  auto reach = [&](Ref r) {
    if (IsHeapPointer(r) && starts.count(ObjectAddress(r)) != 0 && reached.insert(ObjectAddress(r)).second)
      pending.push_back(ObjectAddress(r));
  };
  ForEachRoot([&](Ref& word) { reach(word); });
  for (Offset o : starts)
    if (IsHeapSymbol(o)) reach(PointerRef(o));
  while (!pending.empty()) {
    Offset o = pending.back();
    pending.pop_back();
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind)
      for (uint32_t i = 0; i < SlotCount(o); i++) reach(Slot(o, i));
    if (kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind) reach(ClassWord(o));
  }
  std::map<Offset, uint32_t> places;
  for (Offset o : reached) places.emplace(o, static_cast<uint32_t>(places.size()));
  return places;
}

// A heap pointer becomes the place of its object (tagged so that it cannot
// read as any other Ref); every other word stays as it is.
inline Ref Canonical(const std::map<Offset, uint32_t>& places, Ref r) {
  if (!IsHeapPointer(r)) return r;
  auto found = places.find(ObjectAddress(r));
  return found == places.end() ? 0xDEADu : 0x80000003u + 4 * found->second;
}

inline std::vector<uint32_t> HeapGraph(const std::map<Offset, uint32_t>& places) {
  std::vector<uint32_t> words;
  for (const auto& [o, place] : places) {
    words.push_back(HeaderWord(o));
    uint8_t kind = ObjectKind(o);
    bool refs = kind == kArrayKind || kind == kFrameKind;
    words.push_back(refs || kind == kBinaryKind ? Canonical(places, ClassWord(o)) : ClassWord(o));
    if (refs) {
      for (uint32_t i = 0; i < SlotCount(o); i++) words.push_back(Canonical(places, Slot(o, i)));
    } else {
      for (uint32_t i = 0; i < PayloadSize(o); i++) words.push_back(Payload(o)[i]);
    }
  }
  return words;
}

inline void RecordHeap() {
  std::map<Offset, uint32_t> places = GraphObjects();
  recording->heaps.push_back(HeapGraph(places));
  std::vector<Ref> words;
  ForEachRoot([&](Ref& word) { words.push_back(Canonical(places, word)); });
  recording->roots.push_back(words);
  recording->tops.push_back(machine.heapTop - machine.heapStart);
}

inline void RecordCollection() {
  if (growthRoom.grow != kNoObject) recording->collectionsInGrowth++;
  RecordHeap();
}

// A heap symbol by its place among the heap symbols, in heap order.
inline void RecordSymbol(const char* text, Ref result) {
  std::string what = std::to_string(result);
  if (IsHeapPointer(result)) {
    uint32_t place = 0;
    for (Offset o = FirstObject(); o != kNoObject && o != ObjectAddress(result); o = NextObject(o))
      if (IsHeapSymbol(o)) place++;
    what = "heap symbol " + std::to_string(place);
  }
  recording->symbols.push_back(std::string(text) + " -> " + what);
}

inline void SelectReference(bool on) {
  referenceAlgorithms = {};
  referenceAlgorithms.makeSymbol = referenceAlgorithms.marking = referenceAlgorithms.compaction = on;
  referenceAlgorithms.resizing = referenceAlgorithms.bytecodeLoop = referenceAlgorithms.calls = on;
  referenceAlgorithms.zeroing = referenceAlgorithms.wholeResize = on;
}

// Runs `body` on a fresh machine with every collection and MakeSymbol result
// recorded, the /G lines and standard output captured.
template <typename Body>
Record RecordRun(int32_t heapSize, bool reference, Body body) {
  Record record;
  bool torture = gcTorture, verify = verifyAfterCollection;
  ResetMachine(heapSize);
  gcTorture = torture;
  verifyAfterCollection = verify;
  SelectReference(reference);
  recording = &record;
  afterCollectionObserver = RecordCollection;
  makeSymbolObserver = RecordSymbol;
  objectsMovedObserver = [] { recording->moves++; };
  gcMessages = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    body();
  } catch (const FatalErrorException& e) {
    record.fatal = e.what();
  }
  std::fflush(stdout);
  record.out = testing::internal::GetCapturedStdout();
  record.err = testing::internal::GetCapturedStderr();
  RecordHeap();  // and the heap at the end
  afterCollectionObserver = nullptr;
  makeSymbolObserver = nullptr;
  objectsMovedObserver = nullptr;
  recording = nullptr;
  SelectReference(false);
  gcMessages = false;
  return record;
}

inline void ExpectSameRecords(const Record& fast, const Record& reference) {
  EXPECT_EQ(fast.fatal, reference.fatal);
  EXPECT_EQ(fast.out, reference.out);
  EXPECT_EQ(fast.err, reference.err);  // the /G lines
  ASSERT_EQ(fast.heaps.size(), reference.heaps.size()) << "collections";
  for (size_t i = 0; i < fast.heaps.size(); i++) {
    ASSERT_EQ(fast.heaps[i], reference.heaps[i]) << "heap after collection " << i;
    ASSERT_EQ(fast.roots[i], reference.roots[i]) << "roots after collection " << i;
    ASSERT_EQ(fast.tops[i], reference.tops[i]) << "heapTop after collection " << i;
  }
  ASSERT_EQ(fast.symbols.size(), reference.symbols.size()) << "MakeSymbol calls";
  for (size_t i = 0; i < fast.symbols.size(); i++) ASSERT_EQ(fast.symbols[i], reference.symbols[i]) << "call " << i;
}

inline void LoadAndRun(const std::vector<uint8_t>& package) {
  std::string path = testing::TempDir() + "ktr_differential_" + std::to_string(getpid()) + ".pkg";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  int loaded = InstallPackage(path.c_str());
  std::remove(path.c_str());
  ASSERT_EQ(loaded, 0);
  CreateGlobalFrame();
  RunSequence();
}
