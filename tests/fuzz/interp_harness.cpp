#include "interp_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asm/assembler.h"
#include "builtins/igfn_table.h"
#include "host/fatal.h"
#include "host/interrupt.h"
#include "host/reset.h"
#include "host/run_sequence.h"
#include "objects/heap.h"
#include "objects/verify.h"
#include "package/loader.h"

namespace interp_fuzz {

namespace {

struct Fatal {
  std::string text;
};

// The values the literals and slots are picked from: every kind of value, the
// names of the built-ins and of the slots the machine looks at, frames with
// protos, parents and cycles, maps for make-frame, and small functions.
const char* const kPoolValues[] = {
    "0", "1", "2", "3", "-1", "7", "100", "536870911", "-536870912",
    "nil", "true", "$a", "$\\n", "@0", "@12", "#0x55552", "#0x32",
    "'foo", "'bar", "'x", "'y", "'a", "'b", "'c", "'_proto", "'_parent", "'class",
    "'printDepth", "'functions", "'vars", "'devInstallScript", "'devRemoveScript",
    "'CodeBlock", "'String", "'Real", "'array", "'_nextArgFrame", "'_implementor",
    "'_StrLessThan", "'_StrGreaterThan", "'Stringer", "'method", "'theForm", "'instructions",
    "\"\"", "\"a\"", "\"hello\"", "\"Hello, world!\"",
    "0.5", "1.5", "-2.0", "nan", "inf",
    "[]", "[1, 2, 3]", "[foo: 1]", "['a, 'b]", "[[1], [2]]", "[\"x\", 'y, 3]",
    "{}", "{a: 1}", "{a: 1, b: 2}", "{x: 1, _proto: protoF}", "protoF", "{b: 6, _parent: {a: 5}}",
    "cyc", "{class: 'foo, a: 1}", "{a: 1, b: 2 | c: 3}",
    "map()", "map(a)", "map(a, b)", "map(a, b, c)", "map(super: map(a), b)",
    "f0", "f1", "f2", "fSelf", "fMaker", "fPrint", "fLoop", "func() .numArgs nil return end",
    "binary(nil, x\"00010203\")", "binary('foo, x\"41\")", "binary('instructions, x\"02\")",
    "top", "pool",
};

// Functions the pool offers, and the methods of the part frame.
const char kDefinitions[] = R"(
  protoF: protoF = {y: 2, method: f1},
  cycle: cyc = {a: 1, self: cyc},
  f0: f0 = func() push-constant 1 return end,
  f1: f1 = func(x) get-var x return end,
  f2: f2 = func(x, y) get-var x get-var y freq-func add return end,
  fSelf: fSelf = func() push-self return end,
  fMaker: fMaker = func(n)
    push func(x) find-var n get-var x freq-func add return end
    set-lex-scope
    return
  end,
  fPrint: fPrint = func(x) get-var x push 'Print call 1 return end,
  fLoop: fLoop = func(n) locals i
    push-constant 1
    get-var n
    push-constant 0
    branch-if-loop-not-done again
    branch done
  again:
    push-constant nil
    make-array 1
    pop
    push-constant -1
    incr-var n
    push-constant 0
    branch-if-loop-not-done again
  done:
    get-var n
    return
  end,
  method: f1,
  foo: f0,
  bar: f2,
  _proto: protoF,
)";

// Markers: integer words that the template holds where a pick goes.
constexpr uint32_t kLiteralMark = 0x5A5A0000u;
constexpr uint32_t kSlotMark = 0x5A5B0000u;
constexpr uint32_t kPoolMark = 0x5A5C0000u;
constexpr char kCodeMark[] = "5A5D5A5D";  // the template's instruction bytes
// The payload of the template's instruction object: the longest code leaves
// at least 16 bytes for a filler object.
constexpr size_t kCodeRoom = kMaxCode + 16;

std::string MarkWord(uint32_t mark, size_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "#0x%X", mark + 4 * static_cast<uint32_t>(i));
  return text;
}

std::string TemplateText() {
  std::string pool = "[";
  pool += MarkWord(kPoolMark, 0);
  for (const char* v : kPoolValues) pool += std::string(", ") + v;
  for (const IgfnRow& row : IgfnTable) {
    std::string name = row.name;
    if (name.rfind("_Win32", 0) == 0) continue;  // no native libraries from the fuzzer
    pool += ", '|" + name + "|";
  }
  pool += "]";
  std::string literals = "[literals: ";
  for (size_t i = 0; i < kLiterals; i++) literals += (i ? ", " : "") + MarkWord(kLiteralMark, i);
  literals += "]";
  const char* locals[] = {"l0", "l1", "l2", "l3", "l4", "l5"};
  std::string args = "{_nextArgFrame: " + MarkWord(kSlotMark, 0) +
                     ", _parent: nil, _implementor: nil, partFrame: nil, packageFrame: nil";
  for (size_t i = 0; i < 6; i++) args += std::string(", ") + locals[i] + ": " + MarkWord(kSlotMark, i + 1);
  args += "}";
  // Room for the longest code and a filler object after it (PackageFor).
  std::string room(2 * (kCodeRoom - 4), '0');
  return "top = {\n  pool: pool = " + pool + ",\n" + kDefinitions +
         "  devInstallScript: {class: 'CodeBlock, instructions: binary('instructions, x\"" + kCodeMark + room +
         "\"), literals: " + literals + ", argFrame: " + args + ", numArgs: 2},\n}\n";
}

std::vector<uint8_t> harness;     // the template package
size_t codeObject = 0;            // file offset of the instruction object
size_t literalAt[kLiterals];      // file offsets of the literal words
size_t slotAt[kSlotPicks];        // file offsets of the picked slot words
std::vector<uint32_t> poolWords;  // the pool's Refs as the file stores them

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t w) {
  for (int k = 0; k < 4; k++) b[at + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
}

bool Find(uint32_t word, size_t* at) {
  for (size_t p = 0; p + 4 <= harness.size(); p += 4)
    if (Get32(harness, p) == word) {
      *at = p;
      return true;
    }
  return false;
}

[[noreturn]] void Broken(const char* why) {
  std::fprintf(stderr, "interp harness: %s\n", why);
  std::abort();
}

}  // namespace

bool Initialize() {
  if (std::freopen("/dev/null", "rb", stdin) == nullptr) Broken("can't read /dev/null");
  SetFatalErrorHook([](const std::string& text) { throw Fatal{text}; });
  AssemblyResult r = Assemble(TemplateText(), "harness.nsa");
  if (!r.ok) {
    std::fprintf(stderr, "interp harness: %s\n", r.error.c_str());
    return false;
  }
  harness = r.package;
  for (size_t i = 0; i < kLiterals; i++)
    if (!Find(kLiteralMark + 4 * static_cast<uint32_t>(i), &literalAt[i])) Broken("no literal mark");
  for (size_t i = 0; i < kSlotPicks; i++)
    if (!Find(kSlotMark + 4 * static_cast<uint32_t>(i), &slotAt[i])) Broken("no slot mark");
  size_t pool;
  if (!Find(kPoolMark, &pool)) Broken("no pool mark");
  uint32_t poolSize = (Get32(harness, pool - kHeaderSize) >> 8) - kHeaderSize;
  for (size_t at = pool + 4; at < pool + poolSize; at += 4) poolWords.push_back(Get32(harness, at));
  size_t mark;
  if (!Find(0x5A5D5A5Du, &mark)) Broken("no code mark");
  codeObject = mark - kHeaderSize;
  return true;
}

size_t PoolSize() { return poolWords.size(); }
const std::vector<uint8_t>& HarnessTemplate() { return harness; }

int32_t HeapSizeFor(const uint8_t* data, size_t size) {
  return 1024 + 128 * static_cast<int32_t>((size > 0 ? data[0] : 0) & 63);
}

bool TortureAskedFor(const uint8_t* data, size_t size) { return size > 0 && (data[0] & 0x80) != 0; }

std::vector<uint8_t> PackageFor(const uint8_t* data, size_t size) {
  auto byte = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  std::vector<uint8_t> package = harness;
  for (size_t i = 0; i < kLiterals; i++) Put32(package, literalAt[i], poolWords[byte(1 + i) % poolWords.size()]);
  for (size_t i = 0; i < kSlotPicks; i++)
    Put32(package, slotAt[i], poolWords[byte(1 + kLiterals + i) % poolWords.size()]);
  size_t code = size > kHeaderBytes ? size - kHeaderBytes : 0;
  if (code > kMaxCode) code = kMaxCode;
  // The instruction object shrinks to the code; a binary object of class nil
  // fills the rest of its room, so every later object stays where it was.
  size_t payload = codeObject + kHeaderSize;
  uint32_t header = Get32(package, codeObject);
  Put32(package, codeObject, static_cast<uint32_t>(kHeaderSize + code) << 8 | (header & 0xFF));
  if (code > 0) std::memcpy(&package[payload], data + kHeaderBytes, code);
  size_t filler = (payload + code + 7) & ~size_t{7};
  size_t next = (payload + kCodeRoom + 7) & ~size_t{7};
  if (next > package.size()) {  // the last object of the file: the filler ends it
    package.resize(next);
    uint32_t partSize = static_cast<uint32_t>(next) - Get32(package, 44);
    Put32(package, 28, static_cast<uint32_t>(next));
    Put32(package, 52 + 4, partSize);
    Put32(package, 52 + 8, partSize);
  }
  std::memset(&package[filler], 0, next - filler);
  Put32(package, filler, static_cast<uint32_t>(next - filler) << 8 | kBinaryKind);
  Put32(package, filler + 8, NILREF);
  return package;
}

Outcome Run(const std::vector<uint8_t>& package, const char* path, int32_t heapSize, bool torture) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(package.data(), 1, package.size(), f) != package.size()) Broken("can't write");
  std::fclose(f);

  Outcome outcome{"", "", 0};
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outLength = 0, errLength = 0;
  FILE* savedOut = stdout;
  FILE* savedErr = stderr;
  stdout = open_memstream(&outText, &outLength);
  stderr = open_memstream(&errText, &errLength);
  std::string fatal;
  try {
    ReferenceAlgorithms chosen = referenceAlgorithms;  // the reset clears them
    ResetMachine(heapSize);
    referenceAlgorithms = chosen;
    gcTorture = torture;
    stepsLeft = kStepBudget;
    InstallPackage(path);
    RunSequence();
  } catch (const Fatal& e) {
    fatal = e.text;
    outcome.status = 1;
  }
  std::fclose(stdout);
  std::fclose(stderr);
  stdout = savedOut;
  stderr = savedErr;
  outcome.out.assign(outText, outLength);
  outcome.err.assign(errText, errLength);
  outcome.err += fatal;
  std::free(outText);
  std::free(errText);

  std::string fault = VerifyHeap();
  if (!fault.empty()) {
    std::fprintf(stderr, "VerifyHeap: %s\nafter: %s", fault.c_str(), outcome.err.c_str());
    __builtin_trap();
  }
  gcTorture = false;
  return outcome;
}

}  // namespace interp_fuzz
