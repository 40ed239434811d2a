// The collector and MakeSymbol alone, on heaps built directly: a root array
// (held on the ref stack) that points at N small live arrays, with dead
// arrays of the same size placed among them by the layout.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "builtins/fqfn_table.h"
#include "host/reset.h"
#include "objects/gc.h"
#include "objects/heap.h"
#include "objects/reals.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

namespace {

enum class Layout {
  kInterleaved,  // live, dead, live, dead, ...: N dead runs, the worst case of compaction
  kOneDeadRun,   // N dead, then N live: one run, every live object moves once
  kAllLive,      // N live, nothing to compact
  kBackChain,    // N live, each pointing at the one before it: one trace pass per object
};

constexpr uint32_t kSmallObjectBytes = 16;  // header and one slot

int32_t HeapSizeFor(int n) { return 48 * n + 4096; }

Offset NewSmallArray(Ref element) {
  Offset o = AllocateObject(4, kArrayKind);
  ClassWord(o) = NILREF;
  Slot(o, 0) = element;
  return o;
}

int CountObjects() {
  int count = 0;
  for (Offset o = FirstObject(); o != kNoObject; o = NextObject(o)) count++;
  return count;
}

// A fresh machine whose heap holds the layout; the heap is large enough that
// building it never collects.
void BuildHeap(int n, Layout layout) {
  ResetMachine(HeapSizeFor(n));
  if (layout == Layout::kBackChain) {
    Ref previous = NILREF;
    for (int i = 0; i < n; i++) previous = PointerRef(NewSmallArray(previous));
    PushRef(previous);
    return;
  }
  Offset root = AllocateObject(4 * static_cast<uint32_t>(n), kArrayKind);
  ClassWord(root) = NILREF;
  for (int i = 0; i < n; i++) Slot(root, static_cast<uint32_t>(i)) = NILREF;
  PushRef(PointerRef(root));
  if (layout == Layout::kOneDeadRun)
    for (int i = 0; i < n; i++) NewSmallArray(IntegerToRef(i));
  for (int i = 0; i < n; i++) {
    Offset live = NewSmallArray(IntegerToRef(i));
    Slot(ObjectAddress(RefAt(0)), static_cast<uint32_t>(i)) = PointerRef(live);
    if (layout == Layout::kInterleaved) NewSmallArray(IntegerToRef(-i));
  }
}

int LiveObjects(int n, Layout layout) { return layout == Layout::kBackChain ? n : n + 1; }

void BM_Collect(benchmark::State& state, Layout layout) {
  const int n = static_cast<int>(state.range(0));
  try {
    BuildHeap(n, layout);
    int before = CountObjects();
    GCEntryPoint();
    if (CountObjects() != LiveObjects(n, layout)) {
      state.SkipWithError("the collection left the wrong number of objects");
      return;
    }
    for (auto _ : state) {
      state.PauseTiming();
      BuildHeap(n, layout);
      state.ResumeTiming();
      GCEntryPoint();
    }
    state.SetComplexityN(n);
    state.counters["objects"] = before;
    state.counters["dead"] = before - LiveObjects(n, layout);
    ResetMachine(8192);
  } catch (const BenchFatal& e) {
    state.SkipWithError(e.what());
  }
}

// The name is made once, so it is the last heap object: each further call
// walks all N objects before it finds it.
void BM_MakeSymbol(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  try {
    BuildHeap(n, Layout::kAllLive);
    Ref made = MakeSymbol("benchmarkSymbol");
    PushRef(made);
    for (auto _ : state) {
      Ref found = MakeSymbol("benchmarkSymbol");
      benchmark::DoNotOptimize(found);
      if (found != RefAt(0)) {
        state.SkipWithError("MakeSymbol made a second symbol");
        break;
      }
    }
    state.SetComplexityN(n);
    state.counters["objects"] = CountObjects();
    ResetMachine(8192);
  } catch (const BenchFatal& e) {
    state.SkipWithError(e.what());
  }
}

// A 1 MiB heap of N live two-slot frames, each followed by a dead binary
// object sized so that the heap is about full: N dead runs. Linked: a root
// array points at every frame. BackChain: each frame points at the one made
// before it and only the last is a root, so marking follows N backward links.
constexpr int32_t kMebibyte = 1 << 20;

void BuildFrameHeap(int n, bool backChain) {
  ResetMachine(kMebibyte);
  uint32_t rootBytes = backChain ? 0 : 4 * static_cast<uint32_t>(n) + 16;
  uint32_t garbage = ((kMebibyte - 4096 - rootBytes) / static_cast<uint32_t>(n) - 24) & ~7u;
  PushRef(MakeSymbol("next"));
  PushRef(MakeSymbol("value"));
  Offset map = AllocateObject(12, kArrayKind);
  ClassWord(map) = IntegerToRef(0);
  Slot(map, 0) = NILREF;
  Slot(map, 2) = PopRef();
  Slot(map, 1) = PopRef();
  PushRef(PointerRef(map));  // RefAt(1) from here on
  if (backChain) {
    PushRef(NILREF);  // RefAt(0): the last frame
  } else {
    Offset root = AllocateObject(4 * static_cast<uint32_t>(n), kArrayKind);
    ClassWord(root) = NILREF;
    for (int i = 0; i < n; i++) Slot(root, static_cast<uint32_t>(i)) = NILREF;
    PushRef(PointerRef(root));  // RefAt(0): the root array
  }
  for (int i = 0; i < n; i++) {
    Offset f = AllocateObject(8, kFrameKind);
    ClassWord(f) = RefAt(1);
    Slot(f, 0) = backChain ? RefAt(0) : NILREF;
    Slot(f, 1) = IntegerToRef(i);
    if (backChain)
      RefAt(0) = PointerRef(f);
    else
      Slot(ObjectAddress(RefAt(0)), static_cast<uint32_t>(i)) = PointerRef(f);
    Offset dead = AllocateObject(garbage - kHeaderSize, kBinaryKind);
    ClassWord(dead) = NILREF;
  }
}

void BM_CollectFrames(benchmark::State& state, bool backChain) {
  const int n = static_cast<int>(state.range(0));
  try {
    BuildFrameHeap(n, backChain);
    int before = CountObjects();
    int32_t used = kMebibyte - FreeBytes();
    GCEntryPoint();
    int live = n + (backChain ? 3 : 4);  // the frames, their map and its two names (and the root)
    if (CountObjects() != live) {
      state.SkipWithError("the collection left the wrong number of objects");
      return;
    }
    for (auto _ : state) {
      state.PauseTiming();
      BuildFrameHeap(n, backChain);
      state.ResumeTiming();
      GCEntryPoint();
    }
    state.SetComplexityN(n);
    state.counters["objects"] = before;
    state.counters["heapUsed"] = used;
    ResetMachine(8192);
  } catch (const BenchFatal& e) {
    state.SkipWithError(e.what());
  }
}

// Real additions through the add primitive, with N live frames in the heap
// (a back chain, as above, without garbage): each result is a new real.
void BM_RealAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  try {
    ResetMachine(kMebibyte);
    PushRef(NILREF);
    for (int i = 0; i < n; i++) {
      Offset f = AllocateObject(8, kFrameKind);
      ClassWord(f) = NILREF;
      Slot(f, 0) = RefAt(0);
      Slot(f, 1) = IntegerToRef(i);
      RefAt(0) = PointerRef(f);
    }
    PushRef(MakeReal(0.5));
    for (auto _ : state) {
      for (int i = 0; i < 1000; i++) {
        PushRef(IntegerToRef(1));
        CallFqfn(0);  // add: ( real 1 -- real )
      }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["liveFrames"] = n;
    ResetMachine(8192);
  } catch (const BenchFatal& e) {
    state.SkipWithError(e.what());
  }
}

// AddArraySlot on an array made before N live small arrays, 1000 times, with
// a new small array kept in it after each growth: the growth of an object
// that is not the last, in a heap of N live objects and much free room.
constexpr int kGrowths = 1000;

void BM_GrowAmongLive(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  try {
    for (auto _ : state) {
      state.PauseTiming();
      ResetMachine(HeapSizeFor(n) + 40 * kGrowths + (1 << 20));
      PushRef(PointerRef(NewSmallArray(NILREF)));
      Offset root = AllocateObject(4 * static_cast<uint32_t>(n), kArrayKind);
      ClassWord(root) = NILREF;
      for (int i = 0; i < n; i++) Slot(root, static_cast<uint32_t>(i)) = NILREF;
      PushRef(PointerRef(root));
      for (int i = 0; i < n; i++) {
        Offset live = NewSmallArray(IntegerToRef(i));
        Slot(ObjectAddress(RefAt(0)), static_cast<uint32_t>(i)) = PointerRef(live);
      }
      state.ResumeTiming();
      for (int i = 0; i < kGrowths; i++) {
        PushRef(machine.refStack[0]);
        Ref element = PointerRef(NewSmallArray(IntegerToRef(i)));
        PushRef(element);
        FqfnAddArraySlot();
      }
    }
    state.SetComplexityN(n);
    state.counters["liveObjects"] = n;
    ResetMachine(8192);
  } catch (const BenchFatal& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK_CAPTURE(BM_CollectFrames, Linked, false)
    ->RangeMultiplier(4)
    ->Range(1024, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_CollectFrames, BackChain, true)
    ->RangeMultiplier(4)
    ->Range(1024, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_RealAdd)->Arg(0)->Arg(16384)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_Collect, Interleaved, Layout::kInterleaved)
    ->RangeMultiplier(4)
    ->Range(128, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_Collect, OneDeadRun, Layout::kOneDeadRun)
    ->RangeMultiplier(4)
    ->Range(1024, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_Collect, AllLive, Layout::kAllLive)
    ->RangeMultiplier(4)
    ->Range(1024, 16384)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_Collect, BackChain, Layout::kBackChain)
    ->RangeMultiplier(4)
    ->Range(1024, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_MakeSymbol)->RangeMultiplier(4)->Range(1024, 16384)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_GrowAmongLive)->RangeMultiplier(8)->Range(1024, 65536)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
