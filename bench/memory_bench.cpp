// The collector and MakeSymbol alone, on heaps built directly: a root array
// (held on the ref stack) that points at N small live arrays, with dead
// arrays of the same size placed among them by the layout.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "host/reset.h"
#include "objects/gc.h"
#include "objects/heap.h"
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
    Slot(ObjectAddress(machine.refStack[0]), static_cast<uint32_t>(i)) = PointerRef(live);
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
      if (found != machine.refStack[machine.refStackTop]) {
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

BENCHMARK_CAPTURE(BM_Collect, Interleaved, Layout::kInterleaved)
    ->RangeMultiplier(2)
    ->Range(128, 1024)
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

}  // namespace
