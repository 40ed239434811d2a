// Whole scripts run in-process: assembled once, then per iteration a fresh
// machine, InstallPackage (both untimed) and the timed RunSequence. A first,
// untimed run checks what the script prints and counts its collections.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "host/run_sequence.h"
#include "objects/gc.h"

namespace {

struct Script {
  const char* name;
  const char* text;
  int32_t heapSize;
  const char* expectedOutput;
  int64_t itemsPerRun;  // loop iterations of one run, for the items/s rate
};

// Counts the lines "*** GCEntryPoint: before" in the /G text.
int CountCollections(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("GCEntryPoint: before"); at != std::string::npos;
       at = text.find("GCEntryPoint: before", at + 1))
    n++;
  return n;
}

void RunScript(benchmark::State& state, const Script& script) {
  try {
    BenchPackage package(script.text, script.name);
    int collections = 0;
    {
      Redirect out(1, true);
      Redirect err(2, true);
      LoadMachine(package, script.heapSize);
      gcMessages = true;
      RunSequence();
      gcMessages = false;
      std::string printed = out.Text();
      collections = CountCollections(err.Text());
      if (printed != script.expectedOutput) {
        state.SkipWithError(("unexpected output: " + printed).c_str());
        return;
      }
    }
    Redirect quiet(1, false);
    for (auto _ : state) {
      state.PauseTiming();
      LoadMachine(package, script.heapSize);
      state.ResumeTiming();
      RunSequence();
    }
    state.SetItemsProcessed(state.iterations() * script.itemsPerRun);
    state.counters["collections"] = collections;
    state.counters["heap"] = script.heapSize;
  } catch (const BenchFatal& e) {
    state.SkipWithError(e.what());
  }
}

// for i := 1 to 300000 do begin sum := sum + 2; last := i end; Print(sum)
constexpr Script kCountingLoop = {"counting_loop", R"(
{
  devInstallScript: func(partFrame, packageFrame) locals i, sum, last
    push-constant 0
    set-var sum
    push-constant 1
    set-var i
    push-constant 1
    get-var i
    push 300000
    branch-if-loop-not-done body
    branch done
  body:
    get-var sum
    push-constant 2
    freq-func add
    set-var sum
    get-var i
    set-var last
    push-constant 1
    incr-var i
    push 300000
    branch-if-loop-not-done body
  done:
    get-var sum
    push 'Print
    call 1
    return
  end
}
)",
                                      8192, "600000\n", 300000};

// leaf := {_proto: mid}, mid := {_proto: base}, base := {step: func(x) x + delta, delta: 1};
// for i := 1 to 100000 do acc := leaf:step(acc); Print(acc)
// `step` is found two _proto links up, and `delta` (read with find-var
// through self) too.
constexpr Script kProtoSends = {"proto_sends", R"(
{
  base: base = {
    step: func(x)
      get-var x
      find-var delta
      freq-func add
      return
    end,
    delta: 1
  },
  mid: mid = {_proto: base, name: "mid"},
  leaf: {_proto: mid, name: "leaf"},
  devInstallScript: func(partFrame, packageFrame) locals i, acc, obj
    get-var partFrame
    push 'leaf
    get-path 1
    set-var obj
    push-constant 0
    set-var acc
    push-constant 1
    set-var i
    push-constant 1
    get-var i
    push 100000
    branch-if-loop-not-done body
    branch done
  body:
    get-var acc
    get-var obj
    push 'step
    send 1
    set-var acc
    push-constant 1
    incr-var i
    push 100000
    branch-if-loop-not-done body
  done:
    get-var acc
    push 'Print
    call 1
    return
  end
}
)",
                                    8192, "100000\n", 100000};

// keep := Array(32, nil);
// for i := 1 to 100000 do keep[i & 31] := [i, i, i, i]; Print(Length(keep))
// 32-byte arrays in a 64 KiB heap: a collection every ~2000 iterations, with
// 33 live objects scattered among the dead ones.
constexpr Script kAllocation = {"allocation_64k", R"(
{
  devInstallScript: func(partFrame, packageFrame) locals i, keep
    push-constant 32
    push-constant nil
    make-array 0xFFFF
    set-var keep
    push-constant 1
    set-var i
    push-constant 1
    get-var i
    push 100000
    branch-if-loop-not-done body
    branch done
  body:
    get-var keep
    get-var i
    push-constant 31
    freq-func bit-and
    get-var i
    get-var i
    get-var i
    get-var i
    push-constant nil
    make-array 4
    freq-func set-aref
    pop
    push-constant 1
    incr-var i
    push 100000
    branch-if-loop-not-done body
  done:
    get-var keep
    freq-func length
    push 'Print
    call 1
    return
  end
}
)",
                                    65536, "32\n", 100000};

// keep := nil; for i := 1 to N do keep := {next: keep, value: i};
// then `body` 100000 times. N live linked frames in a 1 MiB heap: the
// collections the body causes must not cost more with them.
std::string WithLiveFrames(int n, const std::string& locals, const std::string& before, const std::string& body,
                           const std::string& after, const std::string& parts = "") {
  std::string count = std::to_string(n);
  return "{\n" + parts + "  devInstallScript: func(partFrame, packageFrame) locals i, keep" + locals + R"(
    push-constant 1
    set-var i
    push-constant 1
    get-var i
    push )" + count + R"(
    branch-if-loop-not-done make
    branch made
  make:
    get-var keep
    get-var i
    push map(next, value)
    make-frame 2
    set-var keep
    push-constant 1
    incr-var i
    push )" + count + R"(
    branch-if-loop-not-done make
  made:
)" + before + R"(
    push-constant 1
    set-var i
    push-constant 1
    get-var i
    push 100000
    branch-if-loop-not-done body
    branch done
  body:
)" + body + R"(
    push-constant 1
    incr-var i
    push 100000
    branch-if-loop-not-done body
  done:
)" + after + R"(
    return
  end
}
)";
}

// r := 0.5; 100000 times r := r + 1; Print(r), which shows 6 digits: 100000
std::string RealAdds(int n) {
  return WithLiveFrames(n, ", r", "    push 0.5\n    set-var r\n",
                        "    get-var r\n    push-constant 1\n    freq-func add\n    set-var r\n",
                        "    get-var r\n    push 'Print\n    call 1\n");
}

// 100000 times acc := leaf:step(acc), two _proto links up, as BM_ProtoSends.
std::string Sends(int n) {
  return WithLiveFrames(n, ", acc, obj",
                        "    get-var partFrame\n    push 'leaf\n    get-path 1\n    set-var obj\n"
                        "    push-constant 0\n    set-var acc\n",
                        "    get-var acc\n    get-var obj\n    push 'step\n    send 1\n    set-var acc\n",
                        "    get-var acc\n    push 'Print\n    call 1\n",
                        R"(  base: base = {
    step: func(x)
      get-var x
      find-var delta
      freq-func add
      return
    end,
    delta: 1
  },
  mid: mid = {_proto: base, name: "mid"},
  leaf: {_proto: mid, name: "leaf"},
)");
}

void BM_RealAddsLiveFrames(benchmark::State& state) {
  static const std::string text0 = RealAdds(0), text16k = RealAdds(16384);
  const std::string& text = state.range(0) == 0 ? text0 : text16k;
  RunScript(state, Script{"real_adds", text.c_str(), 1 << 20, "100000\n", 100000});
  state.counters["liveFrames"] = static_cast<double>(state.range(0));
}

void BM_SendsLiveFrames(benchmark::State& state) {
  static const std::string text0 = Sends(0), text16k = Sends(16384);
  const std::string& text = state.range(0) == 0 ? text0 : text16k;
  RunScript(state, Script{"sends_live", text.c_str(), 1 << 20, "100000\n", 100000});
  state.counters["liveFrames"] = static_cast<double>(state.range(0));
}

void BM_CountingLoop(benchmark::State& state) { RunScript(state, kCountingLoop); }
void BM_ProtoSends(benchmark::State& state) { RunScript(state, kProtoSends); }
void BM_AllocationSmallHeap(benchmark::State& state) { RunScript(state, kAllocation); }

BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProtoSends)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocationSmallHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealAddsLiveFrames)->Arg(0)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendsLiveFrames)->Arg(0)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
