// The prompt's undo: a snapshot taken before a script, restored after the
// script failed, gives back the heap byte for byte (its free part zero
// again), the machine record, and the arena's place for the next package.
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "host/machine_snapshot.h"
#include "host/run_sequence.h"
#include "interpreter/loop.h"
#include "objects/arena.h"
#include "objects/frames.h"
#include "objects/gc.h"
#include "objects/heap.h"
#include "objects/symbols.h"
#include "package/loader.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Package(const char* source) {
  NsCompileResult r = CompileNewtonScript({{"t.ns", source}}, "t");
  EXPECT_TRUE(r.ok) << r.diagnostics;
  return r.package;
}

void RunScript(int package) {
  StartInstallScript(package);
  InstructionLoop();
}

std::vector<uint8_t> WholeHeap() {
  return std::vector<uint8_t>(ArenaPointer(machine.heapStart), ArenaPointer(machine.heapEnd));
}

struct Case {
  const char* what;
  const char* failing;  // a script that changes globals, allocates, then fails
};

TEST(MachineSnapshot, RestoreUndoesAFailedScript) {
  const Case cases[] = {
      {"a few objects", "x := 100; functions.f := func () 1; Print(1 + nil)"},
      // Enough allocation for collections during the script: objects move.
      {"collections", "x := []; for i := 1 to 3000 do AddArraySlot(x, [i]); x := nil; y := {a: 1}; Print(1 + nil)"},
      {"a full heap", "x := []; loop AddArraySlot(x, [1, 2, 3, 4])"},
  };
  std::vector<uint8_t> setup = Package("x := 5; global g(n) n + 1; keep := [\"kept\", 'sym]");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetMachine(65536);
    CreateGlobalFrame();
    RunScript(InstallPackageBytes(setup, "setup"));
    GCEntryPoint();
    int32_t free = FreeBytes();

    MachineSnapshot snapshot;
    TakeSnapshot(snapshot);
    std::vector<uint8_t> heap = WholeHeap();
    MachineState record = machine;
    std::vector<uint8_t> failing = Package(c.failing);
    machine.packageLimit = kPackageTableSize;
    int index = InstallPackageBytes(failing, "failing");
    Offset block = machine.PackageTable[index].block;
    EXPECT_THROW(RunScript(index), FatalErrorException);

    RestoreSnapshot(snapshot);
    EXPECT_TRUE(WholeHeap() == heap);
    EXPECT_EQ(machine.heapTop, record.heapTop);
    EXPECT_EQ(machine.heapFrontier, record.heapFrontier);
    EXPECT_EQ(machine.packageCount, record.packageCount);
    EXPECT_EQ(machine.packageLimit, record.packageLimit);
    EXPECT_EQ(machine.globalFrame, record.globalFrame);
    EXPECT_EQ(machine.globalFunctions, record.globalFunctions);
    EXPECT_EQ(machine.refStackTop, record.refStackTop);
    EXPECT_EQ(machine.functionStackTop, -1);
    EXPECT_EQ(std::memcmp(machine.PackageTable, record.PackageTable, sizeof record.PackageTable), 0);
    GCEntryPoint();  // nothing of the failed script is left to collect
    EXPECT_EQ(FreeBytes(), free);

    // The machine runs on as if the failed script had never been: the same
    // globals, the same place for the next package, the same collection.
    EXPECT_EQ(InstallPackageBytes(failing, "again"), index);
    EXPECT_EQ(machine.PackageTable[index].block, block);
    EXPECT_EQ(FindSlot(machine.globalFrame, MakeSymbol("x")), IntegerToRef(5));
    EXPECT_EQ(FindSlot(machine.globalFunctions, MakeSymbol("f")), NILREF);
  }
  ResetMachine(8192);
}

}  // namespace
