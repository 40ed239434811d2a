// The inline caches against every event that can change a remembered
// answer. Each program fills a cache at one site, makes the change, and runs
// the site again. Run with that event's epoch count left out (a test hook),
// the cache answers as before the change: the stale output is asserted too,
// which shows that each case depends on its event.
//
// The events without a case here, and why their count is needed:
//   - objects moved (a collection, a resize with followers): every cache
//     holds Refs; after a move a Ref may name another object, so a key
//     could match a different frame and a holder read another object's
//     words. A program cannot choose where an object lands, so no case
//     here shows it.
//   - a heap symbol renamed (StuffByte, SetLength): maps compare names by
//     text, so a remembered walk through a heap symbol would keep its answer.
//   - kMapWritten and kClassSet: an array of integer class (a map) changed in
//     place, or given another class; a script reaches a map only through an
//     iterator's currentMap.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "compiler/compiler.h"
#include "host/reset.h"
#include "host/run_sequence.h"
#include "objects/heap.h"
#include "objects/lookup_memo.h"
#include "objects/reference_algorithms.h"
#include "package/loader.h"

namespace {

std::string RunProgram(const std::string& source, uint32_t skippedEvents, bool reference = false) {
  NsCompileResult compiled = CompileNewtonScript({{"cache.ns", source}}, "cache");
  EXPECT_TRUE(compiled.ok) << compiled.diagnostics;
  ResetMachine(64 * 1024);
  machine.testHooks.skippedEvents = skippedEvents;
  referenceAlgorithms.bytecodeLoop = reference;
  std::string path = testing::TempDir() + "ktr_cache_" + std::to_string(getpid()) + ".pkg";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(compiled.package.data()),
             static_cast<std::streamsize>(compiled.package.size()));
  EXPECT_EQ(InstallPackage(path.c_str()), 0);
  std::remove(path.c_str());
  testing::internal::CaptureStdout();
  CreateGlobalFrame();
  RunSequence();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  machine.testHooks.skippedEvents = 0;
  referenceAlgorithms.bytecodeLoop = false;
  return out;
}

struct Case {
  const char* what;
  CacheEvent event;
  const char* program;
  const char* right;  // the reference loop's output, and the translated form's
  const char* stale;  // the translated form's without the event
};

// The caches check the frame they are asked for (its map, its own `_proto`);
// the changes are made one link further, which only the events report.
const Case kCases[] = {
    {"a slot added to a map: the get-path cache of an inherited slot", kSlotAdded,
     // a is made last, so that its growth moves nothing (a move is an event too).
     "local z := {x: 1}; local b := {_proto: nil}; local a := {_proto: z}; b._proto := a;\n"
     "for i := 1 to 2 do begin Print(b.x); a.x := 2 end;",
     "1\n2\n", "1\n1\n"},
    {"a _proto slot written: the get-path cache of an inherited slot", kLinkWritten,
     "local z := {x: 1}; local c := {x: 2}; local a := {_proto: z}; local b := {_proto: a};\n"
     "for i := 1 to 2 do begin Print(b.x); a._proto := c end;",
     "1\n2\n", "1\n1\n"},
    {"a _parent slot written: the send cache of an inherited method", kLinkWritten,
     "local p := {M: func() 1}; local q := {M: func() 2}; local o := {_parent: p};\n"
     "for i := 1 to 2 do begin Print(o:M()); o._parent := q end;",
     "1\n2\n", "1\n1\n"},
    {"a global function defined: the call site that found the built-in", kSlotAdded,
     "for i := 1 to 2 do begin Print(Ord($a)); functions.Ord := func(c) 99 end;", "97\n99\n", "97\n97\n"},
    {"ReplaceObject: the get-path cache names the replaced proto", kObjectsReplaced,
     "local z := {x: 1}; local c := {y: 0, x: 2}; local a := {_proto: z}; local b := {_proto: a};\n"
     "for i := 1 to 2 do begin Print(b.x); ReplaceObject(z, c) end;",
     "1\n2\n", "1\n1\n"},
};

TEST(CacheInvalidation, EveryEventEmptiesTheCachesItConcerns) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunProgram(c.program, 0, true), c.right);
    EXPECT_EQ(RunProgram(c.program, 0), c.right);
    // A collection before every allocation counts the epoch up too.
    if (!gcTorture) {
      EXPECT_EQ(RunProgram(c.program, 1u << c.event), c.stale);
    }
  }
}

}  // namespace
