// The fast collector, the symbol index, the growth into room and the
// translated form with its inline caches against the reference algorithms:
// seeded random heaps and random programs run both ways, compared after every
// collection (the object graph, the roots, heapTop, the /G lines) and at
// every MakeSymbol result.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "asm/assembler.h"
#include "builtins/igfn_table.h"
#include "host/reset.h"
#include "differential_record.h"
#include "heap_fixtures.h"
#include "host/run_sequence.h"
#include "objects/reference_algorithms.h"
#include "package/loader.h"

namespace {

class DifferentialTest : public MemoryTest {};

// ---- Random heaps, built and changed through the object-memory calls ----

// A table array on the ref stack holds the objects the heap keeps; random
// steps make objects (arrays and frames pointing at others, forwards and
// backwards, symbols, copies of symbols), grow and shrink them, rename
// symbols, drop entries and collect.
void RandomHeapSteps(unsigned seed, int steps) {
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const char* names[] = {"alpha", "ALPHA", "Beta", "gamma", "delta", "Real", "x", "printDepth"};
  constexpr uint32_t kTable = 48;
  PushRef(NILREF);
  Offset t = AllocateObject(4 * kTable, kArrayKind);
  ClassWord(t) = NILREF;
  for (uint32_t i = 0; i < kTable; i++) Slot(t, i) = NILREF;
  machine.refStack[0] = PointerRef(t);
  auto table = [] { return ObjectAddress(machine.refStack[0]); };
  auto entry = [&](uint32_t i) -> Ref& { return Slot(table(), i); };
  for (int step = 0; step < steps; step++) {
    uint32_t slot = pick(kTable);
    switch (pick(9)) {
      case 0:
      case 1: {  // an array of up to 5 entries of the table (older or younger objects)
        uint32_t n = pick(6);
        Offset a = AllocateObject(4 * n, pick(2) == 0 ? kArrayKind : kFrameKind);
        ClassWord(a) = pick(3) == 0 ? entry(pick(kTable)) : NILREF;
        for (uint32_t i = 0; i < n; i++) Slot(a, i) = pick(4) == 0 ? IntegerToRef(int32_t(i)) : entry(pick(kTable));
        entry(slot) = PointerRef(a);
        break;
      }
      case 2: {  // garbage
        Offset g = AllocateObject(4 * pick(8), kBinaryKind);
        ClassWord(g) = NILREF;
        std::memset(Payload(g), 0x5A, PayloadSize(g));
        break;
      }
      case 3: entry(slot) = MakeSymbol(names[pick(8)]); break;
      case 4: {  // a copy of a symbol or of anything else
        Ref r = entry(pick(kTable));
        if (IsPointer(r)) {
          Ref copy = CloneObject(r);
          entry(slot) = copy;
        }
        break;
      }
      case 5: {  // grow or shrink an array, filling new words
        Ref r = entry(slot);
        if (!IsArray(r)) break;
        uint32_t n = pick(6);
        uint32_t old = SlotCount(ObjectAddress(r));
        PushRef(r);
        ResizeObject(ObjectAddress(r), 4 * n);
        r = PopRef();
        for (uint32_t i = old; i < n; i++) Slot(ObjectAddress(r), i) = entry(pick(kTable));
        break;
      }
      case 6: {  // rename a heap symbol: a name byte or a hash byte
        Ref r = entry(slot);
        if (!IsSymbol(r) || !IsHeapPointer(r)) break;
        machine.IgfnArgs[0] = r;
        machine.IgfnArgs[1] = IntegerToRef(pick(2) == 0 ? 0 : 4);
        machine.IgfnArgs[2] = IntegerToRef(int32_t('a' + pick(3)));
        IgfnStuffByte();
        machine.IgfnArgs[0] = machine.IgfnArgs[1] = machine.IgfnArgs[2] = NILREF;
        break;
      }
      case 7: entry(slot) = NILREF; break;
      case 8:
        if (pick(4) == 0) GCEntryPoint();
        break;
    }
  }
  GCEntryPoint();
}

TEST_F(DifferentialTest, RandomHeapsCollectAndFindSymbolsAlike) {
  for (unsigned seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto body = [seed] { RandomHeapSteps(seed, 400); };
    Record fast = RecordRun(4096, false, body);
    Record reference = RecordRun(4096, true, body);
    EXPECT_GT(fast.heaps.size(), 2u);
    ExpectSameRecords(fast, reference);
    if (HasFatalFailure()) return;
  }
}

// More pending objects than the mark stack holds: the rescan finishes the
// marking. One wide array of 20000 small arrays, each pointing at the one
// made before it, with dead objects among them.
TEST_F(DifferentialTest, MarkStackOverflowMarksLikeTheHeapPasses) {
  auto body = [] {
    constexpr uint32_t kWide = 20000;
    PushRef(NILREF);
    Offset wide = AllocateObject(4 * kWide, kArrayKind);
    ClassWord(wide) = NILREF;
    for (uint32_t i = 0; i < kWide; i++) Slot(wide, i) = NILREF;
    machine.refStack[0] = PointerRef(wide);
    Ref previous = NILREF;
    for (uint32_t i = 0; i < kWide; i++) {
      Offset a = AllocateObject(4, kArrayKind);
      ClassWord(a) = NILREF;
      Slot(a, 0) = previous;
      previous = PointerRef(a);
      if (i % 2000 == 0) {
        Offset dead = AllocateObject(8, kBinaryKind);
        ClassWord(dead) = NILREF;
        std::memset(Payload(dead), 1, 8);
      }
      Slot(ObjectAddress(machine.refStack[0]), kWide - 1 - i) = previous;
    }
    GCEntryPoint();
  };
  gcTorture = false;  // the body keeps Refs in locals: it lays the heap out by hand
  Record fast = RecordRun(1 << 20, false, body);
  // Reference marking with the linear compaction: a heap this large is out
  // of reach of the per-object compaction in test time.
  Record reference = RecordRun(1 << 20, false, [&body] {
    referenceAlgorithms.marking = true;
    body();
  });
  ExpectSameRecords(fast, reference);
  EXPECT_EQ(fast.tops.back(), 16 + 4 * 20000u + 16 * 20000u);
}

// ---- Random programs ----

// What the random program generators below share: the seeded choices, the
// text written line by line, labels, and the end every install script has.
class ScriptText {
 protected:
  explicit ScriptText(unsigned seed) : rng_(seed) {}

  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  void Line(const std::string& text) { out_ << "    " << text << "\n"; }
  std::string Label() { return "l" + std::to_string(labels_++); }
  // The install script's start, after `before` (the package's other
  // slots): locals v0 to v3 and the index i.
  void Begin(const char* before = "") {
    out_ << "{\n" << before << "  devInstallScript: func(partFrame, packageFrame) locals v0, v1, v2, v3, i\n";
  }
  // The same, each v set first by the line value() gives.
  template <class Value>
  void BeginWithValues(Value value) {
    Begin();
    for (int v = 0; v < 4; v++) {
      Line(value());
      Line("set-var v" + std::to_string(v));
    }
  }
  // Prints each of `names`, then returns nil: the whole program's text.
  std::string End(std::initializer_list<std::string> names) {
    for (const std::string& name : names) {
      Line("get-var " + name);
      Line("push 'Print");
      Line("call 1");
      Line("pop");
    }
    Line("push-constant nil");
    Line("return");
    out_ << "  end\n}\n";
    return out_.str();
  }

  // A counting loop over the local i, from the lines that push its start, step
  // and limit; `body(done)` writes the body, `done` being the label after it.
  template <class Body>
  void CountingLoop(const std::string& start, const std::string& step, const std::string& limit, Body body) {
    std::string top = Label(), done = Label();
    Line(start);
    Line("set-var i");
    Line(step);
    Line("get-var i");
    Line(limit);
    Line("branch-if-loop-not-done " + top);
    Line("branch " + done);
    out_ << "  " << top << ":\n";
    body(done);
    Line(step);
    Line("incr-var i");
    Line(limit);
    Line("branch-if-loop-not-done " + top);
    out_ << "  " << done << ":\n";
  }

  std::mt19937 rng_;
  std::ostringstream out_;

 private:
  int labels_ = 0;
};

// Generates straight-line code over six locals with counting loops; the
// generator tracks each local's kind so that every step is valid, and loop
// bodies keep the kinds, so every turn is valid too.
class ProgramGenerator : ScriptText {
 public:
  explicit ProgramGenerator(unsigned seed) : ScriptText(seed) {}

  std::string Program() {
    out_ << "{\n  devInstallScript: func(partFrame, packageFrame) locals v0, v1, v2, v3, v4, v5, i\n";
    for (int n = 0; n < 40; n++) {
      if (Pick(6) == 0)
        Loop();
      else
        Step(false);
    }
    return End({"v0", "v1", "v2", "v3", "v4", "v5"});
  }

 private:
  enum Kind { kNil, kInt, kArray, kFrame, kHeapSymbol, kPackageSymbol, kString, kReal, kAny };
  static constexpr int kLocals = 6;

  std::string Var(int v) { return "v" + std::to_string(v); }
  int AnyLocal() { return static_cast<int>(Pick(kLocals)); }
  // A local of one of the kinds, or -1.
  int LocalOf(std::initializer_list<Kind> kinds) {
    std::vector<int> found;
    for (int v = 0; v < kLocals; v++)
      for (Kind k : kinds)
        if (kinds_[v] == k) found.push_back(v);
    return found.empty() ? -1 : found[Pick(static_cast<uint32_t>(found.size()))];
  }
  // The local to assign a value of kind k: in a loop body only one that holds k already.
  int Target(Kind k, bool inLoop) {
    if (!inLoop) return AnyLocal();
    return LocalOf({k});
  }
  void Assign(int v, Kind k) {
    Line("set-var " + Var(v));
    kinds_[v] = k;
  }

  void Loop() {
    int turns = 5 + static_cast<int>(Pick(200));
    CountingLoop("push-constant 1", "push-constant 1", "push-constant " + std::to_string(turns), [&](const std::string&) {
      for (int n = 1 + static_cast<int>(Pick(5)); n > 0; n--) Step(true);
    });
  }

  void Step(bool inLoop) {
    static const char* kNames[] = {"alpha", "Alpha", "BETA", "beta", "gamma", "Real", "String", "class", "zeta"};
    int a = -1, b = AnyLocal(), c = AnyLocal();
    switch (Pick(16)) {
      case 0:
      case 1:  // [b, c, n]
        if ((a = Target(kArray, inLoop)) < 0) return;
        Line("get-var " + Var(b));
        Line("get-var " + Var(c));
        Line("push-constant " + std::to_string(Pick(100)));
        Line("push-constant nil");
        Line("make-array 3");
        Assign(a, kArray);
        return;
      case 2:  // {p: b, q: c}
        if ((a = Target(kFrame, inLoop)) < 0) return;
        Line("get-var " + Var(b));
        Line("get-var " + Var(c));
        Line("push map(p, q)");
        Line("make-frame 2");
        Assign(a, kFrame);
        return;
      case 3: {  // frame.name := b, by a literal name or a heap symbol
        if ((a = LocalOf({kFrame})) < 0) return;
        int s = LocalOf({kHeapSymbol, kPackageSymbol});
        Line("get-var " + Var(a));
        Line(s >= 0 && Pick(2) == 0 ? "get-var " + Var(s) : std::string("push '") + kNames[Pick(9)]);
        Line("get-var " + Var(b));
        Line("set-path 0");
        return;
      }
      case 4:  // Intern(name)
        if ((a = Target(kHeapSymbol, inLoop)) < 0) return;
        Line(std::string("push \"") + kNames[Pick(9)] + "\"");
        Line("push 'Intern");
        Line("call 1");
        Assign(a, kHeapSymbol);
        return;
      case 5:  // a package symbol, or a heap copy of one
        if (Pick(2) == 0) {
          if ((a = Target(kPackageSymbol, inLoop)) < 0) return;
          Line(std::string("push '") + kNames[Pick(9)]);
          Assign(a, kPackageSymbol);
        } else {
          if ((a = Target(kHeapSymbol, inLoop)) < 0) return;
          Line(std::string("push '") + kNames[Pick(9)]);
          Line("freq-func clone");
          Assign(a, kHeapSymbol);
        }
        return;
      case 6:  // Clone(b)
        if ((a = Target(kinds_[b] == kPackageSymbol ? kHeapSymbol : kinds_[b], inLoop)) < 0) return;
        Line("get-var " + Var(b));
        Line("freq-func clone");
        Assign(a, kinds_[b] == kPackageSymbol ? kHeapSymbol : kinds_[b]);
        return;
      case 7:  // a heap string
        if ((a = Target(kString, inLoop)) < 0) return;
        Line("push \"text" + std::to_string(Pick(10)) + "\"");
        Line("freq-func clone");
        Assign(a, kString);
        return;
      case 8: {  // b + 1.5, a new real
        if ((a = Target(kReal, inLoop)) < 0) return;
        int n = LocalOf({kInt, kReal});
        Line(n >= 0 ? "get-var " + Var(n) : "push-constant 3");
        Line("push 1.5");
        Line("freq-func add");
        Assign(a, kReal);
        return;
      }
      case 9:  // AddArraySlot(a, b)
        if ((a = LocalOf({kArray})) < 0) return;
        Line("get-var " + Var(a));
        Line("get-var " + Var(b));
        Line("freq-func add-array-slot");
        Line("pop");
        return;
      case 10:  // SetLength(a, 1..5)
        if ((a = LocalOf({kArray, kString})) < 0) return;
        Line("get-var " + Var(a));
        Line("push-constant " + std::to_string(1 + Pick(5)));
        Line("push 'SetLength");
        Line("call 2");
        Line("pop");
        return;
      case 11:  // a[i] := b, i from 0 to 2: in range or out of it
        if ((a = LocalOf({kArray})) < 0) return;
        Line("get-var " + Var(a));
        Line("push-constant " + std::to_string(Pick(3)));
        Line("get-var " + Var(b));
        Line("freq-func set-aref");
        Line("pop");
        return;
      case 12:  // ClassOf(b) or PrimClassOf(b)
        if ((a = Target(kAny, inLoop)) < 0) return;
        Line("get-var " + Var(b));
        if (Pick(2) == 0) {
          Line("freq-func class-of");
        } else {
          Line("push 'PrimClassOf");
          Line("call 1");
        }
        Assign(a, kAny);
        return;
      case 13:  // StuffByte(symbol, 0 or 4, byte): renames it or changes its hash
        if ((a = LocalOf({kHeapSymbol})) < 0) return;
        Line("get-var " + Var(a));
        Line("push-constant " + std::to_string(Pick(2) == 0 ? 0 : 4));
        Line("push-constant " + std::to_string('a' + Pick(3)));
        Line("push 'StuffByte");
        Line("call 3");
        Line("pop");
        return;
      case 14: {  // ReplaceObject(a, b) of two heap objects of one kind
        a = LocalOf({kArray, kFrame, kString});
        if (a < 0) return;
        int other = LocalOf({kinds_[a]});
        Line("get-var " + Var(a));
        Line("get-var " + Var(other));
        Line("push 'ReplaceObject");
        Line("call 2");
        Line("pop");
        return;
      }
      case 15:  // Print(b)
        Line("get-var " + Var(b));
        Line("push 'Print");
        Line("call 1");
        Line("pop");
        return;
    }
  }

  Kind kinds_[kLocals] = {kNil, kNil, kNil, kNil, kNil, kNil};
};


TEST_F(DifferentialTest, RandomProgramsRunAlike) {
  for (unsigned seed = 1; seed <= 60; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string text = ProgramGenerator(seed).Program();
    AssemblyResult assembled = Assemble(text, "random.nsa");
    ASSERT_TRUE(assembled.ok) << assembled.error << "\n" << text;
    auto body = [&assembled] { LoadAndRun(assembled.package); };
    int32_t heap = 1536 + 512 * static_cast<int32_t>(seed % 5);
    Record fast = RecordRun(heap, false, body);
    Record reference = RecordRun(heap, true, body);
    if (getenv("KTR_DIFF_VERBOSE")) std::printf("seed %u: %zu collections, %zu symbols, %s\n", seed, fast.heaps.size(), fast.symbols.size(), fast.fatal.substr(0, 40).c_str());
    ExpectSameRecords(fast, reference);
    if (HasFailure()) {
      ADD_FAILURE() << text;
      return;
    }
  }
}


// ---- Lookups: the memos against fresh walks ----

// Package frames with `_proto` and `_parent` chains and methods that read
// self, the implementor and variables; the random steps send to package
// frames, heap copies of them and heap frames with package protos, and change
// the heap frames' slots (links, values, methods) and identities in between.
// Every send prints its result.
const char kSendPackage[] = R"(
  tagOf: tagOf = func() push-self push 'tag get-path 0 return end,
  valOf: valOf = func() find-var val return end,
  impl: impl = func() get-var _implementor push 'tag get-path 0 return end,
  setVal: setVal = func(x) get-var x find-and-set-var val get-var x return end,
  again: again = func() push 'tagOf resend-if-defined 0 return end,
  par: par = func() find-var pval return end,
  r0: r0 = {tag: "r0", val: 0, pval: "r0p", tagOf: tagOf, valOf: valOf},
  r1: r1 = {tag: "r1", _proto: r0, val: 1, impl: impl, again: again},
  r2: r2 = {tag: "r2", _proto: r1, setVal: setVal, par: par},
  p0: p0 = {tag: "p0", pval: "p0p", _proto: r0, valOf: impl},
  r3: r3 = {tag: "r3", _proto: r2, _parent: p0, val: 3},
  r4: r4 = {tag: "r4", _parent: r3, other: 4},
)";

class SendProgramGenerator : ScriptText {
 public:
  explicit SendProgramGenerator(unsigned seed) : ScriptText(seed) {}

  std::string Program() {
    Begin(kSendPackage);
    for (int n = 0; n < 50; n++) {
      if (Pick(5) == 0)
        Loop();
      else
        Step();
    }
    return End({});
  }

 private:
  enum Kind { kNil, kPackageFrame, kHeapFrame };
  static constexpr int kLocals = 4;
  static constexpr const char* kFrames[] = {"r0", "r1", "r2", "r3", "r4", "p0"};
  static constexpr const char* kMessages[] = {"tagOf", "valOf", "impl", "again", "par", "missing", "other"};
  static constexpr const char* kSlots[] = {"_proto", "_parent", "val", "pval", "tag", "tagOf", "valOf", "impl"};

  std::string Var(int v) { return "v" + std::to_string(v); }
  int LocalOf(std::initializer_list<Kind> kinds) {
    std::vector<int> found;
    for (int v = 0; v < kLocals; v++)
      for (Kind k : kinds)
        if (kinds_[v] == k) found.push_back(v);
    return found.empty() ? -1 : found[Pick(static_cast<uint32_t>(found.size()))];
  }
  void PartSlot(const char* name) {
    Line("get-var partFrame");
    Line(std::string("push '") + name);
    Line("get-path 0");
  }

  // A send to a frame local, its result printed.
  void Send() {
    int v = LocalOf({kPackageFrame, kHeapFrame});
    if (v < 0) return;
    if (kinds_[v] == kHeapFrame && Pick(4) == 0) {
      Line("push-constant " + std::to_string(Pick(50)));
      Line("get-var " + Var(v));
      Line("push 'setVal");
      Line("send-if-defined 1");
    } else {
      Line("get-var " + Var(v));
      // `other` names no function: that failure ends the program, so it is rare.
      Line(std::string("push '") + kMessages[Pick(20) == 0 ? 6 : Pick(6)]);
      Line("send-if-defined 0");
    }
    Line("push 'Print");
    Line("call 1");
    Line("pop");
  }

  // Sends only, many turns: the same lookups again and again.
  void Loop() {
    int turns = 2 + static_cast<int>(Pick(30));
    CountingLoop("push-constant 1", "push-constant 1", "push-constant " + std::to_string(turns), [&](const std::string&) {
      for (int n = 1 + static_cast<int>(Pick(3)); n > 0; n--) Send();
    });
  }

  void Step() {
    int a = static_cast<int>(Pick(kLocals));
    switch (Pick(8)) {
      case 0:  // a package frame
        PartSlot(kFrames[Pick(6)]);
        Line("set-var " + Var(a));
        kinds_[a] = kPackageFrame;
        return;
      case 1: {  // a heap copy (its map stays the package frame's)
        int b = LocalOf({kPackageFrame, kHeapFrame});
        if (b < 0) return;
        Line("get-var " + Var(b));
        Line("freq-func clone");
        Line("set-var " + Var(a));
        kinds_[a] = kHeapFrame;
        return;
      }
      case 2: {  // {_proto: b, tag: "h"}
        int b = LocalOf({kPackageFrame, kHeapFrame});
        if (b < 0) return;
        Line("get-var " + Var(b));
        Line("push \"h" + std::to_string(Pick(10)) + "\"");
        Line("push map(_proto, tag)");
        Line("make-frame 2");
        Line("set-var " + Var(a));
        kinds_[a] = kHeapFrame;
        return;
      }
      case 3: {  // heap.slot := a link to a package frame, a value or a method
        int h = LocalOf({kHeapFrame});
        if (h < 0) return;
        const char* slot = kSlots[Pick(8)];
        Line("get-var " + Var(h));
        Line(std::string("push '") + slot);
        std::string name = slot;
        if (name == "_proto" || name == "_parent") {
          if (Pick(4) == 0)
            Line("push-constant nil");
          else
            PartSlot(kFrames[Pick(6)]);
        } else if (name == "tagOf" || name == "valOf" || name == "impl") {
          PartSlot(kMessages[Pick(3)]);
        } else {
          Line("push-constant " + std::to_string(Pick(100)));
        }
        Line("set-path 0");
        return;
      }
      case 4: {  // ReplaceObject of two heap frames
        int h = LocalOf({kHeapFrame}), g = LocalOf({kHeapFrame});
        if (h < 0 || h == g) return;
        Line("get-var " + Var(h));
        Line("get-var " + Var(g));
        Line("push 'ReplaceObject");
        Line("call 2");
        Line("pop");
        return;
      }
      case 5:  // garbage, for collections
        Line("push-constant " + std::to_string(1 + Pick(12)));
        Line("push-constant nil");
        Line("make-array 0xFFFF");
        Line("pop");
        return;
      default:
        Send();
        return;
    }
  }

  Kind kinds_[kLocals] = {kNil, kNil, kNil, kNil};
};

// The memos hold nothing but outcomes read from package memory: every
// program prints, collects and fails the same with every walk made afresh.
TEST_F(DifferentialTest, RandomSendsFindWhatFreshWalksFind) {
  for (unsigned seed = 1; seed <= 60; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string text = SendProgramGenerator(seed).Program();
    AssemblyResult assembled = Assemble(text, "sends.nsa");
    ASSERT_TRUE(assembled.ok) << assembled.error << "\n" << text;
    int32_t heap = 2048 + 512 * static_cast<int32_t>(seed % 4);
    Record remembered = RecordRun(heap, false, [&assembled] { LoadAndRun(assembled.package); });
    Record fresh = RecordRun(heap, false, [&assembled] {
      referenceAlgorithms.walks = true;
      LoadAndRun(assembled.package);
    });
    if (getenv("KTR_DIFF_VERBOSE"))
      std::printf("seed %u: %zu lines, %zu collections, %s\n", seed,
                  static_cast<size_t>(std::count(remembered.out.begin(), remembered.out.end(), '\n')),
                  remembered.heaps.size(), remembered.fatal.substr(0, 50).c_str());
    ExpectSameRecords(remembered, fresh);
    if (HasFailure()) {
      ADD_FAILURE() << text;
      return;
    }
  }
}

// Every way a script changes what a send or find-var finds, on a heap copy
// of a package frame (its map and protos lie in package memory, which the
// memos do remember): each change shows in the sends after it, as it does
// with fresh walks. Before and after the change the copy is sent `impl`
// (the tag of the implementor) and `valOf` (find-var val).
TEST_F(DifferentialTest, EveryChangeShowsInTheNextLookup) {
  struct Case {
    const char* change;  // with the copy in local h
    const char* after;
  };
  const Case cases[] = {
      // a method slot added to the copy, over the proto's
      {"get-var h push 'impl get-var partFrame push 'tagOf get-path 0 set-path 0", "\"r3\"\n3\n"},
      // the `_proto` link written
      {"get-var h push '_proto get-var partFrame push 'p0 get-path 0 set-path 0", "NIL\n\"p0\"\n"},
      // the `_proto` link cleared: the `_parent` chain answers
      {"get-var h push '_proto push-constant nil set-path 0", "NIL\n\"p0\"\n"},
      // then the `_parent` link written
      {"get-var h push '_proto push-constant nil set-path 0 "
       "get-var h push '_parent get-var partFrame push 'r1 get-path 0 set-path 0",
       "\"r1\"\n3\n"},
      // the value find-var reads, by set-path and by find-and-set-var in a send
      {"get-var h push 'val push-constant 5 set-path 0", "\"r1\"\n5\n"},
      {"push-constant 7 get-var h push 'setVal send 1 pop", "\"r1\"\n7\n"},
      // the frame replaced by a copy of another
      {"get-var h get-var partFrame push 'p0 get-path 0 freq-func clone push 'ReplaceObject call 2 pop",
       "NIL\n\"p0\"\n"},
      // set-class on the frame: a class slot added, a map of its own
      {"get-var h push 'impl freq-func set-class pop", "\"r1\"\n3\n"},
      // collections move the frame
      {"push-constant 300 push-constant nil make-array 0xFFFF pop", "\"r1\"\n3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const char* observe =
        "    get-var h push 'impl send-if-defined 0 push 'Print call 1 pop\n"
        "    get-var h push 'valOf send-if-defined 0 push 'Print call 1 pop\n";
    std::string text = std::string("{\n") + kSendPackage +
                       "  devInstallScript: func(partFrame, packageFrame) locals h\n"
                       "    get-var partFrame push 'r3 get-path 0 freq-func clone set-var h\n" +
                       observe + "    " + c.change + "\n" + observe + "    push-constant nil return\n  end\n}\n";
    AssemblyResult assembled = Assemble(text, "change.nsa");
    ASSERT_TRUE(assembled.ok) << assembled.error << "\n" << text;
    Record remembered = RecordRun(4096, false, [&assembled] { LoadAndRun(assembled.package); });
    Record fresh = RecordRun(4096, false, [&assembled] {
      referenceAlgorithms.walks = true;
      LoadAndRun(assembled.package);
    });
    EXPECT_EQ(remembered.fatal, "");
    EXPECT_EQ(remembered.out, std::string("\"r1\"\n3\n") + c.after);
    ExpectSameRecords(remembered, fresh);
  }
}

// A heap copy of a package function (what a closure is), entered often
// enough to be remembered, then changed: each change shows in the call after
// it, as it does with nothing remembered.
TEST_F(DifferentialTest, EveryChangeToAHeapFunctionShowsInItsNextCall) {
  const char* functions =
      "  two: two = func() push-constant 2 return end,\n"
      "  three: three = func() push-constant 3 return end,\n"
      "  echo: echo = func(x) get-var x return end,\n";
  struct Case {
    const char* change;  // with the copy in local f
    const char* after;   // what the calls after it print
    const char* fatal;   // the start of the message that ends the run, if any
  };
  const Case cases[] = {
      // its code and literals written
      {"get-var f push 'instructions get-var partFrame push 'three get-path 0 push 'instructions get-path 0 "
       "set-path 0",
       "3\n3\n", ""},
      // its class written
      {"get-var f push 'class push 'other set-path 0", "", "PushFunction: not a function"},
      // its count of arguments written past its template
      {"get-var f push 'numArgs push-constant 1 set-path 0", "", "PushFunction: malformed function"},
      // another template and count given: the call with none fails
      {"get-var f push 'argFrame get-var partFrame push 'echo get-path 0 push 'argFrame get-path 0 set-path 0 "
       "get-var f push 'numArgs push-constant 1 set-path 0",
       "", "PushFunction: wrong number of parameters"},
      // a collection moves it
      {"push-constant 300 push-constant nil make-array 0xFFFF pop", "2\n2\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const char* observe =
        "    get-var f invoke 0 push 'Print call 1 pop\n"
        "    get-var f invoke 0 push 'Print call 1 pop\n";
    std::string text = std::string("{\n") + kSendPackage + functions +
                       "  devInstallScript: func(partFrame, packageFrame) locals f\n"
                       "    get-var partFrame push 'two get-path 0 freq-func clone set-var f\n" +
                       observe + observe + "    " + c.change + "\n" + observe + "    push-constant nil return\n  end\n}\n";
    AssemblyResult assembled = Assemble(text, "function_change.nsa");
    ASSERT_TRUE(assembled.ok) << assembled.error << "\n" << text;
    Record remembered = RecordRun(4096, false, [&assembled] { LoadAndRun(assembled.package); });
    Record fresh = RecordRun(4096, false, [&assembled] {
      referenceAlgorithms.walks = true;
      LoadAndRun(assembled.package);
    });
    EXPECT_EQ(remembered.out, std::string("2\n2\n2\n2\n") + c.after);
    EXPECT_EQ(remembered.fatal.substr(0, std::string(c.fatal).size()), c.fatal);
    ExpectSameRecords(remembered, fresh);
  }
}

// A package function remembered as a well-formed CodeBlock is still given
// the right number of arguments, or the call fails as the first one would.
TEST_F(DifferentialTest, ARememberedFunctionStillCountsItsArguments) {
  std::string text = std::string("{\n") + kSendPackage +
                     "  devInstallScript: func(partFrame, packageFrame)\n"
                     "    get-var partFrame push 'r3 get-path 0 push 'impl send 0 push 'Print call 1 pop\n"
                     "    push-constant 1 get-var partFrame push 'r3 get-path 0 push 'impl send 1\n"
                     "    return\n  end\n}\n";
  AssemblyResult assembled = Assemble(text, "count.nsa");
  ASSERT_TRUE(assembled.ok) << assembled.error;
  Record remembered = RecordRun(4096, false, [&assembled] { LoadAndRun(assembled.package); });
  EXPECT_EQ(remembered.out, "\"r1\"\n");
  EXPECT_EQ(remembered.fatal.substr(0, 50), "PushFunction: wrong number of parameters for impl\n");
}

// A package released and another loaded at the same place, with the same
// objects at the same addresses but other contents: nothing remembered of
// the first is taken for the second.
TEST_F(DifferentialTest, ANewPackageAtTheSameAddressesIsLookedUpAfresh) {
  auto program = [](const char* tag) {
    return std::string("{\n") + kSendPackage +
           "  devInstallScript: func(partFrame, packageFrame)\n"
           "    get-var partFrame push 'r3 get-path 0 push 'impl send 0 push 'Print call 1 pop\n"
           "    get-var partFrame push 'r3 get-path 0 push 'valOf send 0 push 'Print call 1 pop\n"
           "    push-constant nil return\n  end,\n  extra: \"" + tag + "\"\n}\n";
  };
  std::string first = program("one");
  std::string second = first;
  // The same layout, other tags and values.
  for (auto [from, to] : {std::pair<std::string, std::string>{"tag: \"r1\"", "tag: \"R1\""},
                          {"val: 3", "val: 9"}}) {
    size_t at = second.find(from);
    ASSERT_NE(at, std::string::npos);
    second.replace(at, from.size(), to);
  }
  AssemblyResult a = Assemble(first, "first.nsa"), b = Assemble(second, "second.nsa");
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  ASSERT_EQ(a.package.size(), b.package.size());
  Record one = RecordRun(4096, false, [&a] { LoadAndRun(a.package); });
  Ref firstRoot = machine.PackageTable[0].root;
  Record two = RecordRun(4096, false, [&b] { LoadAndRun(b.package); });
  EXPECT_EQ(machine.PackageTable[0].root, firstRoot);
  EXPECT_EQ(one.out, "\"r1\"\n3\n");
  EXPECT_EQ(two.out, "\"R1\"\n9\n");
}

// ---- Counting loops ----

// Counting loops whose bodies are mostly the plain instructions the loop runs
// from a decoded body, over locals of every kind, entered with the ref stack
// at any depth. Some bodies call, branch, leave the stack unbalanced or set
// the index; some loops run past the 30-bit range or step by zero; the step
// budget ends the endless ones. Run with every instruction by itself, each
// must print, fail and leave the heap alike.
class LoopGenerator : ScriptText {
 public:
  explicit LoopGenerator(unsigned seed) : ScriptText(seed) {}

  std::string Program() {
    BeginWithValues([this] { return Value(); });
    uint32_t filler = Pick(3) == 0 ? 26 + Pick(6) : Pick(4);  // or near the stack's limit
    for (uint32_t n = 0; n < filler; n++) Line("push-constant " + std::to_string(n));
    for (int loops = 1 + static_cast<int>(Pick(2)); loops > 0; loops--) Loop();
    return End({"v0", "v1", "v2", "v3", "i"});
  }

 private:
  static constexpr int kLocals = 4;  // and i, the index

  std::string Var(int v) { return v == kLocals ? "i" : "v" + std::to_string(v); }
  std::string Number(int32_t n) {
    return (n >= -32768 && n <= 32767 && Pick(4) != 0 ? "push-constant " : "push ") + std::to_string(n);
  }

  std::string Value() {
    static const char* kOthers[] = {"push 1.5", "push-constant nil", "push-constant true", "push 'sym", "push \"s\"",
                                    "push 536870911", "push -536870912"};
    if (Pick(3) != 0) return Number(static_cast<int32_t>(Pick(24)) - 4);
    return kOthers[Pick(7)];
  }

  void Loop() {
    static const int32_t kSteps[] = {1, 1, 1, 2, 3, -1, -2, 1};
    int32_t step = Pick(24) == 0 ? 0 : kSteps[Pick(8)];
    int32_t start = static_cast<int32_t>(Pick(5)), turns = static_cast<int32_t>(Pick(40));
    int32_t limit = start + (step == 0 ? 1 : step) * turns;
    if (Pick(8) == 0) start = 536870905, limit = 536870911;  // past the largest integer
    // The limit: a constant, a real, or a local (the index itself among them).
    uint32_t limitKind = Pick(12);
    std::string limitLine = limitKind == 0   ? "push 2.5"
                            : limitKind == 1 ? "get-var " + Var(static_cast<int>(Pick(kLocals + 1)))
                                             : Number(limit);
    // The step from a local, which the body may change, or a constant.
    stepLocal_ = Pick(4) == 0 ? static_cast<int>(Pick(kLocals)) : -1;
    std::string stepLine = stepLocal_ >= 0 ? "get-var " + Var(stepLocal_) : Number(step);
    CountingLoop(Number(start), stepLine, limitLine, [&](const std::string& done) {
      exit_ = done;
      if (Pick(5) == 0)
        OneAdd();
      else
        Body();
    });
  }

  void Body() {
    static const char* kPrimitives[] = {"add", "add", "subtract", "equals", "not-equals", "less-than",
                                        "greater-than", "greater-or-equal", "less-or-equal", "multiply"};
    int depth = 0;
    for (int n = 1 + static_cast<int>(Pick(10)); n > 0; n--) {
      uint32_t what = Pick(20);
      if (what == 4 && depth > -2) {  // a value from below the turn's first top
        Line(Pick(2) == 0 ? "pop" : "set-var " + Var(static_cast<int>(Pick(kLocals))));
        depth--;
      } else if (what < 4 && depth == 0) {  // x := y + k or x := y - z
        Line("get-var " + Var(static_cast<int>(Pick(kLocals + 1))));
        int32_t k = static_cast<int32_t>(Pick(7)) - 3;
        Line(Pick(2) == 0 ? "get-var " + Var(static_cast<int>(Pick(kLocals))) : Number(k));
        Line(Pick(3) == 0 ? "freq-func subtract" : "freq-func add");
        Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
      } else if (what == 5 && depth < 3) {  // if v then ... else ..., now and then one value apart
        static const char* kComparisons[] = {"equals", "not-equals", "less-than", "greater-than",
                                             "greater-or-equal", "less-or-equal"};
        std::string otherwise = Label(), join = Label();
        Line("get-var " + Var(static_cast<int>(Pick(kLocals + 1))));
        if (Pick(2) == 0) {  // a comparison decides it
          Line(Pick(2) == 0 ? "get-var " + Var(static_cast<int>(Pick(kLocals + 1))) : Value());
          Line(std::string("freq-func ") + kComparisons[Pick(6)]);
        }
        Line(Pick(2) == 0 ? "branch-if-false " + otherwise : "branch-if-true " + otherwise);
        Segment();
        if (Pick(2) == 0) {
          Line("branch " + join);
          out_ << "  " << otherwise << ":\n";
          Segment();
          if (Pick(12) == 0) Line("push-constant 1");
        } else {
          out_ << "  " << otherwise << ":\n";
        }
        out_ << "  " << join << ":\n";
      } else if (what == 8 && depth == 0) {  // x := y mod z, y << k, y >> k: a built-in called by name
        static const char* kKernels[] = {"'mod", "'mod", "'|<<|", "'|>>|"};
        Line("get-var " + Var(static_cast<int>(Pick(kLocals + 1))));
        Line(Pick(2) == 0 ? "get-var " + Var(static_cast<int>(Pick(kLocals + 1))) : Number(static_cast<int32_t>(Pick(9)) - 2));
        Line(std::string("push ") + kKernels[Pick(4)]);
        Line("call 2");
        Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
      } else if (what == 7 && stepLocal_ >= 0 && depth == 0) {  // the step becomes zero
        Line("push-constant 0");
        Line("set-var " + Var(stepLocal_));
      } else if (what == 6) {  // out of the loop
        Line("get-var " + Var(static_cast<int>(Pick(kLocals + 1))));
        Line(Pick(2) == 0 ? "branch-if-false " + exit_ : "branch-if-true " + exit_);
      } else if (what == 0 && depth >= 1) {  // a call: the body is not plain
        Line("push 'Print");
        Line("call 1");
      } else if (what == 1) {  // a branch back: nor is this one
        std::string here = Label();
        out_ << "  " << here << ":\n";
        Line("get-var " + Var(static_cast<int>(Pick(kLocals + 1))));
        Line("branch-if-false " + here);
      } else if (depth < 4 && (depth <= 0 || Pick(2) == 0)) {
        switch (Pick(5)) {
          case 0: Line("get-var " + Var(static_cast<int>(Pick(kLocals + 1)))); break;
          case 1: Line("get-var " + Var(static_cast<int>(Pick(kLocals)))); break;
          case 2: Line(Pick(2) == 0 ? Value() : Number(static_cast<int32_t>(Pick(7)) - 3)); break;
          case 3: Line(depth > 0 ? "dup" : "push-self"); break;
          case 4: Line("get-var " + Var(static_cast<int>(Pick(kLocals)))); break;
        }
        depth++;
      } else if (depth >= 2 && Pick(2) == 0) {
        Line(std::string("freq-func ") + kPrimitives[Pick(10)]);
        depth--;
      } else {
        switch (Pick(4)) {
          case 0: Line("pop"); depth--; break;
          case 1: Line("incr-var " + Var(static_cast<int>(Pick(kLocals + 1)))); depth++; break;
          default: Line("set-var " + Var(Pick(10) == 0 ? kLocals : static_cast<int>(Pick(kLocals)))); depth--;
        }
      }
    }
    depth += static_cast<int>(Pick(16) == 0) - static_cast<int>(Pick(16) == 0);  // one more or one less each turn
    for (; depth > 0; depth--) Line(Pick(2) == 0 ? "pop" : "set-var " + Var(static_cast<int>(Pick(kLocals))));
    for (; depth < 0; depth++) Line(Number(static_cast<int32_t>(Pick(5))));
  }


  // A body of one `x := x + k` (or minus): the loop that runs its turns in
  // one step; x now and then the index, the step's local or any other.
  void OneAdd() {
    std::string x = Var(static_cast<int>(Pick(kLocals + 1)));
    Line("get-var " + x);
    Line(Pick(6) == 0 ? Value() : Number(static_cast<int32_t>(Pick(9)) - 4));
    Line(Pick(3) == 0 ? "freq-func subtract" : "freq-func add");
    Line("set-var " + x);
  }

  // A few instructions that leave the stack as they found it.
  void Segment() {
    for (int n = static_cast<int>(Pick(3)); n > 0; n--) {
      switch (Pick(3)) {
        case 0:
          Line("get-var " + Var(static_cast<int>(Pick(kLocals + 1))));
          Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
          break;
        case 1:
          Line("get-var " + Var(static_cast<int>(Pick(kLocals))));
          Line(Number(static_cast<int32_t>(Pick(7)) - 3));
          Line("freq-func add");
          Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
          break;
        case 2:
          Line(Value());
          Line("pop");
          break;
      }
    }
  }

  std::string exit_;    // the label after the loop being made
  int stepLocal_ = -1;  // the local its step is read from, if any
};

// A generated program run by the translated form and by the bytecode loop,
// each with a step budget of `steps`: the same records, or a failure that
// shows the program. True when they were the same.
bool RunsAlikeInBothLoops(const std::string& text, const char* name, uint64_t steps) {
  AssemblyResult assembled = Assemble(text, name);
  EXPECT_TRUE(assembled.ok) << assembled.error << "\n" << text;
  if (!assembled.ok) return false;
  auto run = [&assembled, steps](bool bytecodeLoop) {
    referenceAlgorithms.bytecodeLoop = bytecodeLoop;
    stepsLeft = steps;
    LoadAndRun(assembled.package);
  };
  Record fast = RecordRun(4096, false, [&run] { run(false); });
  Record reference = RecordRun(4096, false, [&run] { run(true); });
  stepsLeft = UINT64_MAX;
  ExpectSameRecords(fast, reference);
  if (!testing::Test::HasFailure()) return true;
  ADD_FAILURE() << text;
  return false;
}

TEST_F(DifferentialTest, CountingLoopsRunAsOneInstructionAtATime) {
  for (unsigned seed = 1; seed <= 1500; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (!RunsAlikeInBothLoops(LoopGenerator(seed).Program(), "loops.nsa", 300)) return;
  }
}

// ---- Real arithmetic ----

// Counting loops whose bodies do arithmetic and comparisons on reals,
// integers and their mixes (signed zeros, NaN, infinities, the integer
// limits) in every form the loop runs them in: a lone primitive, a sum into
// a local, a comparison deciding a branch, one on computed operands. In a
// small heap the reals made fill it often; run with every instruction by
// itself, each must print, fail and leave the heap alike, word for word.
class RealGenerator : ScriptText {
 public:
  explicit RealGenerator(unsigned seed) : ScriptText(seed) {}

  std::string Program() {
    BeginWithValues([this] { return Value(); });
    CountingLoop("push-constant 1", "push-constant 1", Number(1 + static_cast<int32_t>(Pick(120))),
                 [&](const std::string&) {
                   for (int n = 1 + static_cast<int>(Pick(6)); n > 0; n--) Statement();
                 });
    return End({"v0", "v1", "v2", "v3"});
  }

 private:
  static constexpr int kLocals = 4;

  std::string Var(int v) { return v == kLocals ? "i" : "v" + std::to_string(v); }
  std::string Local() {
    last_ = static_cast<int>(Pick(kLocals + 1));
    return "get-var " + Var(last_);
  }
  std::string Number(int32_t n) { return (Pick(2) == 0 ? "push-constant " : "push ") + std::to_string(n); }
  std::string Value() {
    static const char* kValues[] = {"push 1.5",   "push -2.25", "push 0.0",    "push -0.0",       "push 0.1",
                                    "push 1e300", "push -nan",  "push -inf",   "push 536870911",  "push -536870912",
                                    "push 3",     "push -7",    "push 1e-300", "push-constant 2", "push 2.0"};
    if (Pick(20) == 0) return "push-constant 0";  // an integer zero: a division by it fails
    return kValues[Pick(15)];
  }
  // Now and then the local just read: the same object on both sides (a NaN
  // is equal to itself as an object).
  std::string Operand() {
    if (Pick(4) == 0) return "get-var " + Var(last_);
    return Pick(2) == 0 ? Local() : Value();
  }
  std::string Primitive() {
    static const char* kPrimitives[] = {"add",        "subtract",  "multiply",     "divide",           "equals",
                                        "not-equals", "less-than", "greater-than", "greater-or-equal", "less-or-equal"};
    return std::string("freq-func ") + kPrimitives[Pick(10)];
  }
  std::string Comparison() {
    static const char* kComparisons[] = {"equals",       "not-equals",       "less-than",
                                         "greater-than", "greater-or-equal", "less-or-equal"};
    return std::string("freq-func ") + kComparisons[Pick(6)];
  }

  // The value on the stack compared with an operand, and a store that the
  // comparison skips or not.
  void CompareAndStore() {
    std::string skip = Label();
    Line(Operand());
    Line(Comparison());
    Line(Pick(2) == 0 ? "branch-if-false " + skip : "branch-if-true " + skip);
    Line(Operand());
    Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
    out_ << "  " << skip << ":\n";
  }

  // A formula of two to five arithmetic primitives, each on the value so
  // far and an operand, or on two operands pushed together.
  void Formula() {
    static const char* kArithmetic[] = {"add", "subtract", "multiply", "divide"};
    Line(Operand());
    for (int n = 2 + static_cast<int>(Pick(4)); n > 0; n--) {
      if (Pick(3) == 0) {
        Line(Operand());
        Line(Operand());
        Line(std::string("freq-func ") + kArithmetic[Pick(4)]);
      } else {
        Line(Operand());
      }
      Line(std::string("freq-func ") + kArithmetic[Pick(4)]);
    }
  }

  void Statement() {
    switch (Pick(7)) {
      case 0:  // x := y + z, x := y - z
        Line(Local());
        Line(Operand());
        Line(Pick(2) == 0 ? "freq-func add" : "freq-func subtract");
        Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
        break;
      case 1:  // x := y op z
        Line(Local());
        Line(Operand());
        Line(Primitive());
        Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
        break;
      case 2:  // x := (y op z) op w
        Line(Operand());
        Line(Local());
        Line(Primitive());
        Line(Operand());
        Line(Primitive());
        Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
        break;
      case 3:
      case 4: {  // if y cmp z then x := w: on locals, or on a computed operand
        Line(Local());
        if (Pick(2) == 0) {
          Line(Operand());
          Line(Primitive());
        }
        CompareAndStore();
        break;
      }
      case 5: {  // x := formula, or if formula cmp y then ...
        Formula();
        if (Pick(2) == 0) {
          Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
          break;
        }
        CompareAndStore();
        break;
      }
      case 6:  // a formula's value kept on the stack, then stored twice
        Formula();
        Line("dup");
        Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
        Line("set-var " + Var(static_cast<int>(Pick(kLocals))));
        break;
    }
  }

  int last_ = 0;  // the local Local() read last
};

TEST_F(DifferentialTest, RealArithmeticRunsAsOneInstructionAtATime) {
  for (unsigned seed = 1; seed <= 800; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (!RunsAlikeInBothLoops(RealGenerator(seed).Program(), "reals.nsa", UINT64_MAX)) return;
  }
}

}  // namespace
