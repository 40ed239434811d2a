// Calls and returns against the general way of making them: every argument
// frame through AllocateObject and every view derived afresh
// (referenceAlgorithms.calls), with the translated loop and with the
// instructions one by one. Small heaps put collections inside calls, so an
// argument frame is made both by the bump path and by the allocation that
// collects; the object graph, heapTop and the /G lines after every
// collection, the output and the message and dump that end a run are
// compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/compiler.h"
#include "differential_record.h"
#include "objects/reference_algorithms.h"

namespace {

struct CallCase {
  const char* what;
  const char* source;
  const char* ending;
};

const CallCase kCases[] = {
    {"global calls, some making frames",
     "functions.Add3 := func (a, b, c) a + b + c;\n"
     "functions.Pair := func (x) {x: x, y: [x, x]};\n"
     "local s := 0; local keep := [];\n"
     "for i := 1 to 3000 do begin s := Add3(s, i, -i + 1); if i mod 30 = 0 then AddArraySlot(keep, Pair(i)) end;\n"
     "Print(s); Print(Length(keep)); Print(keep[10].y[1]);\n",
     "3000\n100\n330\n"},
    {"six arguments",
     "functions.Six := func (a, b, c, d, e, f) a - b + c - d + e - f;\n"
     "local t := 0; for i := 1 to 3000 do t := t + Six(i, 1, 2, 3, 4, i);\n"
     "Print(t);\n",
     "6000\n"},
    {"recursion",
     "functions.Fib := func (n) if n < 2 then n else Fib(n - 1) + Fib(n - 2);\n"
     "local s := 0; for k := 1 to 30 do s := s + Fib(10);\n"
     "Print(s);\n",
     "1650\n"},
    {"closures called with call ... with",
     "local mk := func (k) func (x) x + k;\n"
     "local adders := [];\n"
     "for i := 1 to 40 do AddArraySlot(adders, call mk with (i));\n"
     "local t := 0;\n"
     "for j := 1 to 60 do foreach a in adders do t := call a with (t);\n"
     "Print(t);\n",
     "49200\n"},
    {"sends to heap frames, their maps changing",
     "local base := {Get: func () value, Bump: func (d) value := value + d};\n"
     "local objs := [];\n"
     "for i := 1 to 60 do AddArraySlot(objs, {_proto: base, value: i});\n"
     "local t := 0;\n"
     "for j := 1 to 30 do foreach o in objs do begin o:Bump(2); t := t + o:Get(); if t mod 97 = 0 then o.extra := t "
     "end;\n"
     "foreach o in objs do t := t + o:Get();\n"
     "Print(t);\n",
     "116130\n"},
    {"methods inheriting through _parent, calling each other",
     "local outer := {scale: 3, Times: func (x) x * scale};\n"
     "local inner := {_parent: outer, Twice: func (x) :Times(x) + :Times(x)};\n"
     "local t := 0; for i := 1 to 2000 do t := t + inner:Twice(i);\n"
     "Print(t);\n",
     "12006000\n"},
    {"a wrong count of arguments deep in calls",
     "functions.Down := func (n) if n = 0 then call func (a, b) a with (1) else Down(n - 1) + 1;\n"
     "Print(Down(6));\n",
     "PushFunction: wrong number of parameters for function name unknown\n"},
    {"no method, deep in sends",
     "local f := {Go: func (n) if n = 0 then self:Missing() else self:Go(n - 1)};\n"
     "Print(f:Go(5));\n",
     "PushFunction: no method Missing\n"},
    {"a callee taking its caller's code away",
     "functions.Spoil := func (f, n) if n = 3 then f.instructions := 0;\n"
     "local me; me := func () begin for i := 1 to 5 do Spoil(me, i); Print(\"after\") end;\n"
     "call me with ();\n",
     "RefreshCurrentFunction: the running function is no longer a function\n"},
    {"recursion past the function stack",
     "functions.Deep := func (n) Deep(n + 1);\n"
     "Deep(0);\n",
     "PushFunction: function stack size limit reached\n"},
};

class CallsDifferentialTest : public MemoryTest {};

TEST_F(CallsDifferentialTest, CallsRunAsTheGeneralWayRunsThem) {
  for (const CallCase& c : kCases) {
    SCOPED_TRACE(c.what);
    NsCompileResult compiled = CompileNewtonScript({{"calls.ns", c.source}}, "calls");
    ASSERT_TRUE(compiled.ok) << compiled.diagnostics;
    for (int32_t heap : {12 * 1024, 24 * 1024, 256 * 1024}) {
      SCOPED_TRACE("heap " + std::to_string(heap));
      auto run = [&compiled](bool calls, bool bytecodeLoop) {
        return [&compiled, calls, bytecodeLoop] {
          referenceAlgorithms.calls = calls;
          referenceAlgorithms.bytecodeLoop = bytecodeLoop;
          LoadAndRun(compiled.package);
        };
      };
      Record fast = RecordRun(heap, false, run(false, false));
      ExpectSameRecords(fast, RecordRun(heap, false, run(true, false)));
      ExpectSameRecords(fast, RecordRun(heap, false, run(true, true)));
      ExpectSameRecords(fast, RecordRun(heap, false, run(false, true)));
      // Every case gets as far as its own end: what it prints, or the start of its message.
      EXPECT_EQ((fast.fatal.empty() ? fast.out : fast.fatal).substr(0, std::strlen(c.ending)), c.ending);
      if (fast.fatal.empty() && heap < 100000) {
        EXPECT_GT(fast.heaps.size(), 2u) << "collections";
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
