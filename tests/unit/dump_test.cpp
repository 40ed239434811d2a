// ktr-dump, run as the user runs it: the person view of a fixture against its
// expected text, the --asm round trip on every assembler program of the tree
// and on the real packages, and malformed files refused with a message.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit = -1;  // -1 when the process did not exit normally (a crash)
  std::string out, err;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class DumpTest : public testing::Test {
 protected:
  static fs::path Tool() { return fs::canonical("/proc/self/exe").parent_path().parent_path() / "ktr-dump"; }

  void SetUp() override {
    char pattern[] = "/tmp/ktr-dump-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(fs::exists(Tool())) << "build ktr-dump first: " << Tool();
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Dump(const std::string& args) { return Shell("'" + Tool().string() + "' " + args); }

  // A shell command line with its standard output and error captured; the
  // tools are $DUMP, $ASM and $KTR, the test folder $DIR.
  Outcome Shell(const std::string& line) {
    fs::path out = dir_ / "stdout", err = dir_ / "stderr", bin = Tool().parent_path();
    std::string command = "DUMP=" + Quote(Tool()) + " ASM=" + Quote(bin / "ktr-asm") + " KTR=" + Quote(bin / "ktr") +
                          " DIR=" + Quote(dir_) + "; { " + line + "; } >'" + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    Outcome r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }

  // Assembles text into a package file of the test folder; false when it
  // does not assemble.
  bool AssembleTo(const std::string& text, const fs::path& pkg, std::string* error = nullptr) {
    AssemblyResult a = Assemble(text, "input.nsa");
    if (!a.ok) {
      if (error) *error = a.error;
      return false;
    }
    WriteBytes(pkg, a.package);
    return true;
  }

  static std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

  // The person view from the part frame on: what does not depend on layout.
  static std::string Objects(const std::string& out) {
    size_t at = out.find("\nPart frame:\n");
    return at == std::string::npos ? out : out.substr(at + 1);
  }

  // The person view up to the part frame, without the file line.
  static std::string DirectoryPart(const std::string& out) {
    size_t start = out.find("\nPackage directory\n"), end = out.find("\nPart frame:\n");
    return start == std::string::npos || end == std::string::npos ? out : out.substr(start, end - start);
  }

  // The notes name what the source cannot carry (objects nothing refers to).
  static std::string WithoutNotes(const std::string& source) {
    std::istringstream lines(source);
    std::string line, kept;
    while (std::getline(lines, line))
      if (line.rfind("; note: ", 0) != 0) kept += line + "\n";
    return kept;
  }

  // Dumps as source, re-assembles, and requires the same source and the
  // same person view from both packages.
  void ExpectRoundTrip(const fs::path& pkg) {
    Outcome source = Dump("--asm " + Quote(pkg));
    ASSERT_EQ(source.exit, 0) << source.err;
    fs::path again = dir_ / "again.pkg";
    std::string error;
    ASSERT_TRUE(AssembleTo(source.out, again, &error)) << error << "\n" << source.out;
    Outcome second = Dump("--asm " + Quote(again));
    ASSERT_EQ(second.exit, 0) << second.err;
    EXPECT_EQ(second.out, WithoutNotes(source.out));
    Outcome person = Dump(Quote(pkg)), personAgain = Dump(Quote(again));
    EXPECT_EQ(person.exit, 0);
    EXPECT_EQ(Objects(personAgain.out), Objects(person.out));
    // Nothing left out: the directory comes back whole, sizes and offsets too.
    if (WithoutNotes(source.out) == source.out) {
      EXPECT_EQ(DirectoryPart(personAgain.out), DirectoryPart(person.out));
    }
  }

  fs::path dir_;
};

const fs::path kSource = KTR_SOURCE_DIR;
const fs::path kRealPackages = kSource / ".." / "shared" / "realpkgs";

TEST_F(DumpTest, SampleShowsEveryKindOfValueAndInstruction) {
  fs::path pkg = dir_ / "sample.pkg";
  ASSERT_TRUE(AssembleTo(ReadText(kSource / "tests/dump/sample.nsa"), pkg));
  Outcome r = Dump(Quote(pkg));
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Objects(r.out), ReadText(kSource / "tests/dump/sample.expected"));
  for (const char* line : {"  signature       \"package0\"\n", "  name            \"Sample\"\n",
                           "  copyright       \"the KTR contributors\"\n", "  parts           1\n",
                           "  flags           0x00000081 (NewtonScript part, notify)\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

TEST_F(DumpTest, SlotPathShowsOneValue) {
  fs::path pkg = dir_ / "sample.pkg";
  ASSERT_TRUE(AssembleTo(ReadText(kSource / "tests/dump/sample.nsa"), pkg));
  struct Case {
    const char* path;
    int exit;
    const char* start;
  } cases[] = {
      {"loop.name", 0, "loop.name: \"cycle\"\n"},
      {"LOOP.self.self.name", 0, "LOOP.self.self.name: \"cycle\"\n"},  // names ignore case; cycles are walked
      {"integers.1", 0, "integers.1: -1\n"},
      {"run", 0, "run: func(a, b) locals i, acc"},
      {"integers.9", 1, ""},
      {"nothing", 1, ""},
      {"loop..name", 1, ""},
  };
  for (const Case& c : cases) {
    Outcome r = Dump("--slot " + std::string(c.path) + " " + Quote(pkg));
    EXPECT_EQ(r.exit, c.exit) << c.path;
    EXPECT_EQ(r.out.substr(0, std::strlen(c.start)), c.start) << c.path;
    if (c.exit != 0) {
      EXPECT_NE(r.err.find("ktr-dump: "), std::string::npos) << c.path;
    }
  }
}

TEST_F(DumpTest, RawViewListsEveryObjectInFileOrder) {
  fs::path pkg = dir_ / "sample.pkg";
  ASSERT_TRUE(AssembleTo(ReadText(kSource / "tests/dump/sample.nsa"), pkg));
  Outcome r = Dump("--raw " + Quote(pkg));
  ASSERT_EQ(r.exit, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  uint64_t previous = 0, objects = 0;
  while (std::getline(lines, line)) {
    if (line.size() < 10 || line[8] != ' ' || line.find("  flags 0x") == std::string::npos) continue;
    uint64_t offset = std::stoull(line.substr(0, 8), nullptr, 16);
    EXPECT_GT(offset, previous);
    previous = offset;
    objects++;
  }
  EXPECT_NE(r.out.find(", " + std::to_string(objects) + " objects\n"), std::string::npos) << objects;
  EXPECT_NE(r.out.find("symbol 'integers  hash 0x"), std::string::npos);
  EXPECT_NE(r.out.find("other  flags 0x00  size 16  class word as stored 0x00000000"), std::string::npos);
}

// Every assembler program of the tree, the fixture included.
TEST_F(DumpTest, SourceRoundTripOnEveryProgram) {
  std::vector<fs::path> files{kSource / "tests/dump/sample.nsa"};
  for (const char* tree : {"tests/e2e", "examples"})
    for (const auto& e : fs::recursive_directory_iterator(kSource / tree))
      if (e.path().extension() == ".nsa") files.push_back(e.path());
  int checked = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    fs::path pkg = dir_ / "program.pkg";
    if (!AssembleTo(ReadText(file), pkg)) continue;  // programs that test the assembler's errors
    Outcome r = Dump(Quote(pkg));
    if (r.exit != 0) {  // a package the loader refuses on purpose: said plainly
      EXPECT_EQ(r.exit, 1);
      EXPECT_NE(r.out.find("  not decoded: InstallPackage: "), std::string::npos) << r.out;
      continue;
    }
    ExpectRoundTrip(pkg);
    checked++;
  }
  EXPECT_GT(checked, 0);
}

// A package compiled from two files: each function says where it stands and
// the name it was stored under, and each instruction that starts a new
// source position says it (with the file where it is not the function's).
// A slot of that name that holds no table is shown as a slot. Both come
// back through the source view.
TEST_F(DumpTest, CompiledFunctionsShowTheirSourcePositions) {
  std::ofstream(dir_ / "pa.ns") << "global Twice(x) x * 2;\nlocal f := func(y)\n  Twice(y) +\n    1;\n"
                                   "Print(call f with (3));\n";
  std::ofstream(dir_ / "pb.ns") << "Print(Twice(4));\n";
  fs::path nsc = Tool().parent_path() / "ktr-nsc";
  Outcome r = Shell("cd \"$DIR\" && " + Quote(nsc) + " pa.ns pb.ns -o p.pkg && $DUMP p.pkg");
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Objects(r.out), R"(Part frame:
{
  devInstallScript: func(partFrame, packageFrame) locals f    ; numArgs 2
    source: pa.ns:1:1, name devInstallScript
    argFrame._nextArgFrame: {_nextArgFrame: nil, _parent: nil, _implementor: nil}
    literals:
      0   'functions
      1   'Twice
      2   func(x)                                   ; numArgs 1
            source: pa.ns:1:13, name Twice
            argFrame._nextArgFrame: {_nextArgFrame: nil, _parent: nil, _implementor: nil}
            literals: nil
            code, 8 bytes:
              0000  7B        get-var 3                   ; x                             at 1:17
              0001  27 00 08  push-constant 0x0008        ; 2                             at 1:21
              0004  C7 00 07  freq-func 7                 ; multiply                      at 1:19
              0007  02        return                                                      at 1:13
          end
      3   func(y)                                   ; numArgs 1
            source: pa.ns:2:12, name f
            argFrame._nextArgFrame: {_nextArgFrame: nil, _parent: nil, _implementor: nil}
            literals:
              0   'Twice
            code, 6 bytes:
              0000  7B        get-var 3                   ; y                             at 3:9
              0001  18        push 0                      ; 'Twice                        at 3:3
              0002  29        call 1
              0003  24        push-constant 0x0004        ; 1                             at 4:5
              0004  C0        freq-func 0                 ; add                           at 3:12
              0005  02        return                                                      at 2:12
          end
      4   'Print
    code, 23 bytes:
      0000  70        find-var 0                  ; 'functions                    at 1:1
      0001  19        push 1                      ; 'Twice
      0002  1A        push 2                      ; <function>                    at 1:13
      0003  98        set-path 0                                                  at 1:1
      0004  1B        push 3                      ; <function>                    at 2:12
      0005  04        set-lex-scope
      0006  A5        set-var 5                   ; f                             at 2:1
      0007  27 00 0C  push-constant 0x000C        ; 3                             at 5:20
      000A  7D        get-var 5                   ; f                             at 5:12
      000B  31        invoke 1                                                    at 5:7
      000C  1C        push 4                      ; 'Print                        at 5:1
      000D  29        call 1
      000E  00        pop
      000F  27 00 10  push-constant 0x0010        ; 4                             at pb.ns:1:13
      0012  19        push 1                      ; 'Twice                        at pb.ns:1:7
      0013  29        call 1
      0014  1C        push 4                      ; 'Print                        at pb.ns:1:1
      0015  29        call 1
      0016  02        return                                                      at 1:1
  end
}
)");
  ExpectRoundTrip(dir_ / "p.pkg");
  Outcome source = Dump("--asm " + Quote(dir_ / "p.pkg"));
  EXPECT_NE(source.out.find("\n    push func(y)                      ; at 2:12\n"), std::string::npos) << source.out;
  EXPECT_NE(source.out.find("\n    push-constant 4                   ; at pb.ns:1:13\n"), std::string::npos) << source.out;

  fs::path bad = dir_ / "bad.pkg";
  ASSERT_TRUE(AssembleTo("{f: func(a)\n .positions binary('ktrPositions, x\"0104\")\n get-var a\n return\nend}\n", bad));
  r = Dump(Quote(bad));
  EXPECT_NE(r.out.find("\n    ktrPositions: binary('ktrPositions, x\"0104\")\n    literals: none\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(Objects(r.out).find(" at "), std::string::npos) << r.out;
  ExpectRoundTrip(bad);
}

// A package laid out as the Newton tools lay theirs out: maps of class 2,
// CodeBlock maps of class 0, argument frames with a _nextArgFrame frame and
// a DebuggerInfo slot, and maps of a third class. The source says
// .map-class 2 and keeps every derived form it can.
TEST_F(DumpTest, SourceUsesTheMapClassOfMostFrames) {
  const std::string program =
      ".map-class 2\n"
      "{a: {x: 1, y: 2}, b: {w: 3 | z: 5}, c: frame(map(class: 4, v, _proto), 1, @218),\n"
      " d: frame(array(2, nil, 'x, 'y), 6, 7),\n"  // a twin of {x, y}'s map: both written raw
      " e: frame(map(class: 0, class, instructions, literals, argFrame, numArgs), 'CodeBlock, 1, 2, 3, 4),\n"
      " f: func(p) locals q\n"
      "   .nextArgFrame next = {_nextArgFrame: nil, _parent: nil, _implementor: nil}\n"
      "   .debuggerInfo nil\n"
      "   get-var p\n"
      "   set-var q\n"
      "   push map(x)\n"
      "   return\n"
      " end,\n"
      " g: func() .nextArgFrame next return end,\n"
      " h: {.map-class 0, s: 1 | .map-class 4, t: 2}, i: {.map-class 0, s: 3 | u: 4},\n"
      // an argument frame of another class than .map-class: given whole
      " j: func(p) .argFrame {.map-class 0, _nextArgFrame: nil, _parent: nil, _implementor: nil, p: nil}\n"
      "   get-var p\n"
      "   return\n"
      " end}\n";
  fs::path pkg = dir_ / "newton.pkg";
  std::string error;
  ASSERT_TRUE(AssembleTo(program, pkg, &error)) << error;
  Outcome source = Dump("--asm " + Quote(pkg));
  ASSERT_EQ(source.exit, 0) << source.err;
  for (const char* part :
       {"\n.map-class 2\n", "  b: {w: 3 | z: 5},\n", "  c: {.map-class 4, v: 1, _proto: @218},\n",
        "  d: frame(array(2, nil, 'x, 'y), 6, 7),\n", "  a: frame(array(2, nil, 'x, 'y), 1, 2),\n",
        "  f: func(p) locals q\n    .nextArgFrame obj1 = {_nextArgFrame: nil, _parent: nil, _implementor: nil}\n"
        "    .debuggerInfo nil\n    get-var p\n    set-var q\n    push map(x)\n",
        "  g: func()\n    .nextArgFrame obj1\n    return\n",
        "  h: {.map-class 0, s: 1 | .map-class 4, t: 2},\n  i: {.map-class 0, s: 3 | u: 4},\n",
        "  j: func()\n    .argFrame {\n      .map-class 0,\n      _nextArgFrame: nil,\n",
        "      p: nil\n    }\n    .numArgs 1\n    get-var 3\n"})
    EXPECT_NE(source.out.find(part), std::string::npos) << part << "\n" << source.out;
  ExpectRoundTrip(pkg);
}

// Strings whose class is spelt otherwise than 'String are written as text
// with their class; bytes that are not text (odd length, no 0 unit last)
// stay binary. Each comes back with the same bytes.
TEST_F(DumpTest, StringsOfAnyClassSpellingAreText) {
  const std::string program =
      "{a: string('string, \"Gauges\"), b: string('STRING, \"x\\x00y\\u00E9\\uD800\"), c: \"plain\",\n"
      " d: binary('string, x\"0041\"), e: binary('string, x\"004100\"), f: binary('string, x\"\"),\n"
      " g: string('|string.odd|, \"sub\"), h: s = string('string, \"shared\"), i: s}\n";
  fs::path pkg = dir_ / "strings.pkg";
  std::string error;
  ASSERT_TRUE(AssembleTo(program, pkg, &error)) << error;
  Outcome source = Dump("--asm " + Quote(pkg));
  ASSERT_EQ(source.exit, 0) << source.err;
  for (const char* part :
       {"  a: string('string, \"Gauges\"),\n", "  b: string('STRING, \"x\\x00y\\xE9\\uD800\"),\n", "  c: \"plain\",\n",
        "  d: binary('string, x\"0041\"),\n", "  e: binary('string, x\"004100\"),\n", "  f: binary('string),\n",
        "  g: binary('|string.odd|, x\"0073007500620000\"),\n", "  h: obj1 = string('string, \"shared\"),\n  i: obj1\n"})
    EXPECT_NE(source.out.find(part), std::string::npos) << part << "\n" << source.out;
  Outcome person = Dump(Quote(pkg));
  EXPECT_NE(person.out.find("  a: \"Gauges\",\n"), std::string::npos) << person.out;
  ExpectRoundTrip(pkg);
}

TEST_F(DumpTest, RealPackages) {
  if (!fs::exists(kRealPackages)) GTEST_SKIP() << "no real packages at " << kRealPackages;
  struct Case {
    const char* file;
    const char* script;  // a function that must show disassembled
    std::vector<const char*> source;  // and parts of the source
  } full[] = {{"ExceptionPrinter.pkg",
               "  devInstallScript: func(partFrame, removeFrame)",
               {"\n{\n  .map-class 0,\n  installScript: func(partFrame) locals rFrame\n"
                "    .nextArgFrame {_nextArgFrame: nil, _parent: nil, _implementor: nil}\n    get-var partFrame\n"}},
              {"Gauges.pkg",
               "  installScript: func(p) locals i, extras, one",
               {"  icon: {\n    .map-class 0,\n    mask: binary(\n",
                "    bounds: {.map-class 0, left: 0, top: 0, right: 24, bottom: 27}\n  },\n  theForm: {\n"
                "    .map-class 4,\n    title: string('string, \"Gauge test\"),\n",
                "    viewBounds: {top: 0, left: 0, right: 0, bottom: 0},\n"}}};
  for (const Case& c : full) {
    SCOPED_TRACE(c.file);
    fs::path pkg = kRealPackages / c.file;
    Outcome r = Dump(Quote(pkg));
    ASSERT_EQ(r.exit, 0) << r.err;
    size_t at = r.out.find(c.script);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(r.out.find("    code, ", at), std::string::npos);
    EXPECT_NE(r.out.find("  return\n", at), std::string::npos);
    // The source takes the tools' map class, so the functions keep their
    // argument names; frames of other classes name theirs and stay {...}.
    Outcome source = Dump("--asm " + Quote(pkg));
    EXPECT_NE(source.out.find("\n.map-class 2\n"), std::string::npos);
    for (const char* part : c.source) EXPECT_NE(source.out.find(part), std::string::npos) << part << "\n" << source.out;
    EXPECT_EQ(source.out.find("binary('string"), std::string::npos) << "every string is text";
    ExpectRoundTrip(pkg);
  }
  struct Refused {
    const char* file;
    const char* signature;
    const char* why;
    const char* place;  // of the refused object, on a line of its own
  } refused[] = {{"HeapShow.pkg", "\"package0\"", "InstallPackage: bad object in package ",
                  "the object at file offset 272 (0x00000110)"},
                 {"Checkbook.pkg", "\"package1\"", "InstallPackage: not a \"package0\" package: ", nullptr}};
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.file);
    std::string path = (kRealPackages / c.file).string();
    Outcome r = Dump(Quote(path));
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find(std::string("  signature       ") + c.signature), std::string::npos);
    EXPECT_NE(r.out.find("Part 0\n  type            \"form\""), std::string::npos);
    EXPECT_NE(r.out.find(std::string("  not decoded: ") + c.why + path + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "ktr-dump: " + path + ": objects not decoded: " + c.why + path + "\n");
    if (c.place) {
      EXPECT_NE(r.out.find(std::string("\n  refused: ") + c.place + "\n"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("ktr-dump: " + path + ": refused " + c.place + "\n"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
    }
    Outcome source = Dump("--asm " + Quote(path));
    EXPECT_EQ(source.exit, 1);
    EXPECT_EQ(source.out, "");
  }
}

// Gauges.pkg's viewSetupFormScript, `func() nil`, has nil literals as the
// period compiler wrote it. Its source, with an install script added to the
// form that sends it and invokes it, assembles and runs.
TEST_F(DumpTest, GaugesFunctionWithoutLiteralsRuns) {
  if (!fs::exists(kRealPackages)) GTEST_SKIP() << "no real packages at " << kRealPackages;
  Outcome source = Dump("--asm " + Quote(kRealPackages / "Gauges.pkg"));
  ASSERT_EQ(source.exit, 0) << source.err;
  ASSERT_NE(source.out.find("        viewSetupFormScript: func()\n"), std::string::npos);
  ASSERT_NE(source.out.find("          .literals nil\n"), std::string::npos);
  const std::string form = "  theForm: {\n    .map-class 4,\n";
  size_t at = source.out.find(form);
  ASSERT_NE(at, std::string::npos);
  std::string text = source.out;
  text.insert(at + form.size(),
              "    _KTRInstallScript: func(packageFrame) locals slider\n"
              "      push-self\n      push 'stepChildren\n      get-path 0\n"
              "      push-constant 2\n      get-path 0\n      set-var slider\n"
              "      get-var slider\n      push 'viewSetupFormScript\n      send 0\n"
              "      push 'Print\n      call 1\n      pop\n"
              "      get-var slider\n      push 'viewSetupFormScript\n      get-path 0\n      invoke 0\n"
              "      push 'Print\n      call 1\n      return\n"
              "    end,\n");
  fs::path pkg = dir_ / "gauges.pkg";
  std::string error;
  ASSERT_TRUE(AssembleTo(text, pkg, &error)) << error;
  fs::path ktr = Tool().parent_path() / "ktr", out = dir_ / "run.out", err = dir_ / "run.err";
  int status = std::system((Quote(ktr) + " " + Quote(pkg) + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(err);
  EXPECT_EQ(ReadText(out), "NIL\nNIL\n");
  EXPECT_EQ(ReadText(err), "");
}

// ktr-asm and ktr-dump: --help and --version on standard output, unknown
// options and bad command lines with the usage and exit code 2, "-" for
// standard input, "-o -" for standard output, pipes and /dev/stdin read whole.
TEST_F(DumpTest, ToolsFollowCommandLineConventions) {
  std::ofstream(dir_ / "hi.nsa") << ".name \"Hi\"\n{devInstallScript: func(p, q) push \"hi\" push 'Print call 1 return end}\n";
  ASSERT_EQ(Shell("$ASM $DIR/hi.nsa -o $DIR/hi.pkg").exit, 0);
  struct Case {
    const char* line;
    int exit;
    const char* out;  // the start of standard output
    const char* err;  // the start of standard error
  } cases[] = {
      {"$ASM --help", 0, "usage: ktr-asm in.nsa -o out.pkg\n", ""},
      {"$ASM --version", 0, "ktr-asm ", ""},
      {"$ASM --x $DIR/hi.nsa -o $DIR/x.pkg", 2, "", "ktr-asm: unknown option --x\nusage: ktr-asm"},
      {"$ASM $DIR/hi.nsa", 2, "", "usage: ktr-asm"},
      {"$ASM $DIR/hi.nsa $DIR/hi.nsa -o $DIR/x.pkg", 2, "", "usage: ktr-asm"},
      {"$ASM $DIR/missing.nsa -o $DIR/x.pkg", 1, "", "ktr-asm: can't read "},
      {"$ASM $DIR/hi.nsa -o - | cmp - $DIR/hi.pkg && echo same", 0, "same\n", ""},
      {"$ASM - -o $DIR/in.pkg < $DIR/hi.nsa && cmp $DIR/in.pkg $DIR/hi.pkg && echo same", 0, "same\n", ""},
      {"echo '{a: nope}' | $ASM - -o -", 1, "", "<stdin>:1:5: undefined label 'nope'\n"},
      {"$ASM - -o - < $DIR/hi.nsa > $DIR/out.pkg && $KTR $DIR/out.pkg", 0, "\"hi\"\n", ""},
      {"$DUMP --help", 0, "usage: ktr-dump [options] FILE...\n", ""},
      {"$DUMP --version", 0, "ktr-dump ", ""},
      {"$DUMP --x $DIR/hi.pkg", 2, "", "ktr-dump: unknown option --x\nusage: ktr-dump"},
      {"$DUMP", 2, "", "usage: ktr-dump"},
      {"$DUMP - - < $DIR/hi.pkg", 2, "", "usage: ktr-dump"},
      {"$DUMP - < $DIR/hi.pkg", 0, "File -\nPackage directory\n", ""},
      {"cat $DIR/hi.pkg | $DUMP --slot devInstallScript -", 0, "devInstallScript: func(p, q)", ""},
      {"cat $DIR/hi.pkg | $DUMP --asm /dev/stdin", 0, "; ktr-asm source written by ktr-dump\n.name \"Hi\"\n", ""},
      {"$DUMP --asm - < $DIR/hi.nsa", 1, "", "ktr-dump: - is not a package"},
      {"$DUMP $DIR", 1, "", "ktr-dump: "},
  };
  for (const Case& c : cases) {
    Outcome r = Shell(c.line);
    EXPECT_EQ(r.exit, c.exit) << c.line << "\n" << r.err;
    EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out) << c.line;
    EXPECT_EQ(r.err.substr(0, std::strlen(c.err)), c.err) << c.line;
    if (c.exit == 0) {
      EXPECT_EQ(r.err, "") << c.line;
    }
  }
}

// Cuts and corruptions of a good package: each view ends with a message and
// exit code 1, or shows a package the loader accepts; never a crash.
TEST_F(DumpTest, MalformedFilesAreRefusedCleanly) {
  AssemblyResult a = Assemble(ReadText(kSource / "tests/dump/sample.nsa"), "sample.nsa");
  ASSERT_TRUE(a.ok);
  const std::vector<uint8_t> good = a.package;
  auto put32 = [](std::vector<uint8_t> b, size_t at, uint32_t w) {
    for (int k = 0; k < 4; k++) b[at + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
    return b;
  };
  uint32_t dirSize = (uint32_t{good[44]} << 24) | (uint32_t{good[45]} << 16) | (uint32_t{good[46]} << 8) | good[47];
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    const char* message;  // expected in standard error
    std::string place = "";  // and where the refused object or reference is
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t{0}, size_t{5}, size_t{8}, size_t{30}, size_t{51}, size_t{60}, size_t{dirSize},
                     size_t{dirSize + 13}, good.size() / 2, good.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut),
                     cut < 8 ? "is not a package" : "objects not decoded: InstallPackage: "});
  cases.push_back({"package size past the file", put32(good, 28, static_cast<uint32_t>(good.size()) + 64),
                   "InstallPackage: truncated package "});
  cases.push_back({"package size wraps", put32(good, 28, 0xFFFFFFFFu), "objects not decoded: InstallPackage: "});
  cases.push_back({"directory past the package", put32(good, 44, static_cast<uint32_t>(good.size()) + 8),
                   "InstallPackage: directory size above package size"});
  cases.push_back({"part entries past the directory", put32(good, 48, 0x10000000u), ""});
  auto at = [](uint32_t offset) {
    char text[40];
    std::snprintf(text, sizeof text, "%u (0x%08X)\n", offset, offset);
    return std::string(text);
  };
  std::string rootPlace = "refused the object at file offset " + at(dirSize);
  std::string elementPlace = "refused the reference at file offset " + at(dirSize + 12);
  cases.push_back({"root object size 0", put32(good, dirSize, 0x00000041u), "InstallPackage: bad object in package ", rootPlace});
  cases.push_back({"root object too large", put32(good, dirSize, 0xFFFFFF41u), "InstallPackage: bad object in package ", rootPlace});
  cases.push_back({"root element into an object", put32(good, dirSize + 12, dirSize + 5),
                   "InstallPackage: bad reference in package ", elementPlace});
  std::vector<uint8_t> signature = good;
  signature[7] = '1';
  cases.push_back({"package1 signature", signature, "InstallPackage: not a \"package0\" package: "});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path pkg = dir_ / "bad.pkg";
    WriteBytes(pkg, c.bytes);
    for (const char* mode : {"", "--asm ", "--raw "}) {
      Outcome r = Dump(mode + Quote(pkg));
      ASSERT_NE(r.exit, -1) << mode << "crashed";
      if (r.exit == 0) {
        EXPECT_STREQ(c.message, "") << mode;  // only the cases the loader accepts
        continue;
      }
      EXPECT_EQ(r.exit, 1) << mode;
      EXPECT_EQ(r.err.rfind("ktr-dump: ", 0), 0u) << mode << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << mode << r.err;
      if (!c.place.empty()) {
        EXPECT_NE(r.err.find(c.place), std::string::npos) << mode << r.err;
      }
    }
  }
  Outcome missing = Dump(Quote(dir_ / "missing.pkg"));
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.err.find("can't open"), std::string::npos);
  Outcome folder = Dump(Quote(dir_));
  EXPECT_EQ(folder.exit, 1);
  EXPECT_NE(folder.err.find("is not a regular file"), std::string::npos);
  EXPECT_EQ(Dump("--bogus " + Quote(dir_)).exit, 2);
}

}  // namespace
