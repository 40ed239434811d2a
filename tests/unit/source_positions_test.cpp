// Source position tables: their encoding, their reading from any bytes, and
// what the function-stack dump makes of them for compiled functions, for
// functions without a table (as period packages have them) and for tables
// that are not what they should be.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "asm/assembler.h"
#include "compiler/compiler.h"
#include "heap_fixtures.h"
#include "host/run_sequence.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/source_positions.h"
#include "package/loader.h"

namespace {

std::vector<SourcePosition> Decoded(const std::vector<uint8_t>& bytes, uint32_t count) {
  PositionTable t;
  EXPECT_TRUE(ReadPositionTable(bytes.data(), static_cast<uint32_t>(bytes.size()), &t));
  std::vector<SourcePosition> out;
  for (uint32_t k = 0; k < count; k++) {
    SourcePosition p;
    EXPECT_TRUE(PositionOfInstruction(t, k, &p));
    out.push_back(p);
  }
  return out;
}

std::string Text(const SourcePosition& p) {
  return std::to_string(p.file) + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

TEST(SourcePositionTable, EveryInstructionReadsBackItsPosition) {
  struct Case {
    const char* what;
    std::vector<SourcePosition> code;  // one per instruction
  };
  const std::vector<Case> cases = {
      {"no instructions", {}},
      {"one position throughout", {{0, 3, 1}, {0, 3, 1}, {0, 3, 1}}},
      {"lines going back and forth", {{0, 9, 4}, {0, 2, 7}, {0, 40, 1}, {0, 1, 1}}},
      {"a second file and back", {{0, 1, 5}, {1, 7, 2}, {1, 7, 9}, {0, 2, 1}}},
      {"numbers of several bytes", {{0, 200000, 300}, {0, 1, 4000000000u}, {0, 2000000000, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PositionEntry> entries;
    for (size_t k = 0; k < c.code.size(); k++) entries.push_back({static_cast<uint32_t>(k), c.code[k]});
    std::vector<uint8_t> bytes = EncodePositionTable({"a.ns", "sub/b.ns"}, "name", {0, 3, 1}, entries);
    std::vector<SourcePosition> back = Decoded(bytes, static_cast<uint32_t>(c.code.size()));
    for (size_t k = 0; k < c.code.size(); k++) EXPECT_EQ(Text(back[k]), Text(c.code[k])) << "instruction " << k;
  }
  // A repeated position costs nothing: one entry for the run of three.
  std::vector<uint8_t> one = EncodePositionTable({"a.ns"}, "", {0, 1, 1}, {{0, {0, 3, 1}}});
  std::vector<uint8_t> three = EncodePositionTable({"a.ns"}, "", {0, 1, 1}, {{0, {0, 3, 1}}, {1, {0, 3, 1}}, {2, {0, 3, 1}}});
  EXPECT_EQ(one, three);
}

TEST(SourcePositionTable, HeaderNamesTheFilesTheFunctionAndWhereItStands) {
  std::vector<uint8_t> bytes = EncodePositionTable({"a.ns", "b.ns"}, "handler", {1, 4, 12}, {});
  PositionTable t;
  ASSERT_TRUE(ReadPositionTable(bytes.data(), static_cast<uint32_t>(bytes.size()), &t));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.name), t.nameLength), "handler");
  EXPECT_EQ(Text(t.function), "1:4:12");
  const uint8_t* name;
  uint32_t length;
  ASSERT_TRUE(PositionFileName(t, 1, &name, &length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), length), "b.ns");
  EXPECT_FALSE(PositionFileName(t, 2, &name, &length));
}

// Every prefix and every one-byte change of a table reads without going past
// its bytes (the sanitizer build checks that), and a prefix that cuts an
// entry is refused rather than read as a shorter table.
TEST(SourcePositionTable, DamagedBytesAreReadSafely) {
  std::vector<uint8_t> good = EncodePositionTable({"a.ns", "b.ns"}, "f", {0, 2, 3},
                                                  {{0, {0, 2, 5}}, {1, {1, 900, 7}}, {5, {0, 1, 1}}});
  for (size_t n = 0; n <= good.size(); n++) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    PositionTable t;
    if (!ReadPositionTable(cut.data(), static_cast<uint32_t>(n), &t)) continue;
    SourcePosition p;
    PositionOfInstruction(t, 6, &p);
    const uint8_t* name;
    uint32_t length;
    for (uint32_t f = 0; f < 3; f++) {
      if (PositionFileName(t, f, &name, &length)) {
        EXPECT_LE(name + length, cut.data() + n);
      }
    }
  }
  for (size_t at = 0; at < good.size(); at++) {
    for (int value : {0x00, 0x7F, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = good;
      bad[at] = static_cast<uint8_t>(value);
      PositionTable t;
      if (!ReadPositionTable(bad.data(), static_cast<uint32_t>(bad.size()), &t)) continue;
      SourcePosition p;
      PositionOfInstruction(t, 6, &p);
      EXPECT_LE(t.name + t.nameLength, bad.data() + bad.size());
    }
  }
}

class PositionDumpTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    VerifyCollections();
  }

  void LoadBytes(const std::vector<uint8_t>& package) {
    // One file per process: CTest runs the cases of this suite in parallel.
    std::string path = testing::TempDir() + "ktr_positions_test_" + std::to_string(getpid()) + ".pkg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                static_cast<std::streamsize>(package.size()));
    ASSERT_EQ(InstallPackage(path.c_str()), 0);
    std::remove(path.c_str());
    CreateGlobalFrame();
  }

  void Compile(const std::vector<nsc::SourceFile>& files) {
    NsCompileResult r = CompileNewtonScript(files, "t");
    ASSERT_TRUE(r.ok) << r.diagnostics;
    LoadBytes(r.package);
  }

  void AssembleAndLoad(const std::string& text) {
    AssemblyResult r = Assemble(text, "t.nsa");
    ASSERT_TRUE(r.ok) << r.error;
    LoadBytes(r.package);
  }

  // The run's standard-error text.
  std::string Run() {
    testing::internal::CaptureStdout();
    std::string err = "<no fatal error>";
    try {
      RunSequence();
    } catch (const FatalErrorException& e) {
      err = e.what();
    }
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    return err;
  }
};

TEST_F(PositionDumpTest, EachEntrySaysWhereItStoodAndInvokedFunctionsHaveNames) {
  Compile({{"a.ns",
            "global Sum(a, b) a + b;\n"
            "local addNil := func(x) Sum(x, nil);\n"
            "local box := {run: func(y) call addNil with (y)};\n"
            "call func(z) call box.run with (z) with (3);\n"}});
  EXPECT_EQ(Run(),
            "EnsureNumberOperands: invalid upper operand\n"
            "\nFunction stack:\n"
            "0: devInstallScript (next PC = 0x12) at a.ns:4:1\n"
            "1: <func at a.ns:4:6> (next PC = 0x5) at a.ns:4:14\n"
            "2: run (next PC = 0x3) at a.ns:3:28\n"
            "3: addNil (next PC = 0x4) at a.ns:2:25\n"
            "4: Sum (next PC = 0x3) at a.ns:1:20\n");
}

TEST_F(PositionDumpTest, StatementsOfTheSecondFileStandInIt) {
  Compile({{"a.ns", "global Outer(x) Inner(x) + 1;\nPrint(Outer(1));\n"},
           {"sub/b.ns", "global Inner(x) x * 10;\n\nPrint(Outer('one));\n"}});
  EXPECT_EQ(Run(),
            "EnsureNumberOperands: invalid lower operand\n"
            "\nFunction stack:\n"
            "0: devInstallScript (next PC = 0x11) at sub/b.ns:3:7\n"
            "1: Outer (next PC = 0x3) at a.ns:1:17\n"
            "2: Inner (next PC = 0x7) at sub/b.ns:1:19\n");
}

// The entry's pc is the byte after the running instruction; before the
// first instruction (an entry being made when the heap ran out) the entry
// stands at the function itself.
TEST_F(PositionDumpTest, TheRunningInstructionIsTheOneBeforeTheNextPc) {
  Compile({{"a.ns", "local f := func(x)\n  x +\n    1000;\nf;\n"}});
  Ref f = FindSlotByName(PartFrame(0), SymbolHash("devInstallScript"), "devInstallScript");
  Ref lits = Slot(ObjectAddress(f), 2);
  Ref inner = Slot(ObjectAddress(lits), 0);
  // get-var x (2:3), push-constant 1000 in three bytes (3:5), add (2:5), return (1:12)
  const std::vector<std::pair<uint16_t, const char*>> cases = {
      {0, "1:12"}, {1, "2:3"}, {2, "3:5"}, {3, "3:5"}, {4, "3:5"}, {5, "2:5"}, {6, "1:12"}};
  for (const auto& [pc, where] : cases) {
    machine.functionStack[0] = FunctionStackEntry{inner, pc, NILREF, NILREF, NILREF, NILREF};
    machine.functionStackTop = 0;
    EXPECT_EQ(FatalErrorText(nullptr),
              std::string("\nFunction stack:\n0: f (next PC = 0x") + std::to_string(pc) + ") at a.ns:" + where + "\n")
        << "pc " << pc;
  }
  machine.functionStackTop = -1;
}

// Without a table, or with a slot of that name that holds no table, the
// dump is the plain one; a period function's DebuggerInfo changes nothing.
TEST_F(PositionDumpTest, FunctionsWithoutATableDumpAsBefore) {
  struct Case {
    const char* what;
    const char* directive;
  };
  const std::vector<Case> cases = {
      {"no table", ""},
      {"a period DebuggerInfo slot", ".debuggerInfo nil"},
      {"nil in the slot", ".positions nil"},
      {"a frame in the slot", ".positions {a: 1}"},
      {"bytes that end inside the header", ".positions binary('ktrPositions, x\"0104\")"},
      {"an entry cut short", ".positions binary('ktrPositions, x\"0000000101C001\")"},
      {"an entry of no known form", ".positions binary('ktrPositions, x\"0000000101C2\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetMachine(8192);
    AssembleAndLoad(std::string(R"({
  devInstallScript: func(partFrame, packageFrame)
    push-constant 1
    push {f: func(a)
      )") + c.directive + R"(
      get-var a
      push 'y
      freq-func add
      return
    end}
    push 'f
    get-path 1
    invoke 1
    return
  end
}
)");
    EXPECT_EQ(Run(),
              "EnsureNumberOperands: invalid upper operand\n\nFunction stack:\n"
              "0: devInstallScript (next PC = 0x5)\n"
              "1: function name unknown (next PC = 0x3)\n");
  }
}

}  // namespace
