#include "host/prompt.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/fatal.h"
#include "host/line_reader.h"
#include "host/machine_snapshot.h"
#include "host/prompt_input.h"
#include "host/run_sequence.h"
#include "interpreter/calls.h"
#include "interpreter/loop.h"
#include "objects/lookup_memo.h"
#include "objects/arena.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/stacks.h"
#include "objects/symbols.h"
#include "package/loader.h"

namespace {

// Thrown by the fatal-error hook through the interpreter, back to the prompt.
struct InputFailed {};

bool explainHeap = false;
int firstInput = 0;  // the command line's packages come before
bool anyFailed = false;
MachineSnapshot before;  // kept between inputs, so its buffer is reused

void ReturnToPrompt(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  if (explainHeap) std::fputs(OutOfHeapNote(text).c_str(), stderr);
  std::fflush(stderr);
  throw InputFailed{};
}

// Ctrl-C (SIGINT) returns to the prompt; SIGTERM and SIGHUP end the
// session, as they end any run. `atPrompt`: no input's report has said so,
// so the message is written here.
void EndOnTermination(bool atPrompt) {
  if (interruptRequested == 0 || interruptRequested == SIGINT) return;
  CloseLineReader();  // the terminal as it was
  if (atPrompt) std::fputs("Win32CtrlHandler: quitting on user's request\n", stderr);
  ExitProgram(1);
}

// Runs `step`; a fatal error in it has shown its report, and the machine is
// put back as it was before the step. False then.
template <typename Step>
bool Undoable(Step step) {
  TakeSnapshot(before);
  try {
    step();
    return true;
  } catch (const InputFailed&) {
    RestoreSnapshot(before);
    EndOnTermination(false);
    interruptRequested = 0;
    anyFailed = true;
    return false;
  }
}

// The result the script left on the ref stack, in full: the library's Show
// when it is there (it ends its line as Print does), else Print. Nil, the
// value of statements run for their effect, is not shown.
void ShowResult() {
  if (machine.refStackTop < 0 || machine.refStack[machine.refStackTop] == NILREF) return;
  static const char kShow[] = "Show";
  bool show = IsFrame(machine.globalFunctions) &&
              LookUpSlotByName(machine.globalFunctions, SymbolHash(kShow), kShow).found;
  PushRef(MakeSymbol(show ? kShow : "Print"));
  PushFunction(kCall, 1);
  InstructionLoop();
}

// Which of the input packages from `first` on something still live refers
// to: reachable from the roots through heap objects. Dead heap objects, such
// as a script's argument frame, do not count. Package objects never refer
// to the heap, so the walk stays in it.
std::vector<bool> InputPackagesInUse(int first) {
  struct Span {
    Offset start;
    uint64_t end;
    int input;
  };
  std::vector<Span> spans;
  for (int i = first; i < machine.packageCount; i++) {
    const PackageEntry& p = machine.PackageTable[i];
    spans.push_back({p.block, uint64_t{p.block} + p.blockSize, i - first});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<bool> used(spans.size(), false);
  std::vector<Offset> pending;
  std::unordered_set<Offset> seen;
  auto visit = [&](Ref r) {
    if (!IsPointer(r)) return;
    Offset o = ObjectAddress(r);
    if (IsHeapPointer(r)) {
      if (seen.insert(o).second) pending.push_back(o);
      return;
    }
    auto after = std::upper_bound(spans.begin(), spans.end(), o, [](Offset x, const Span& s) { return x < s.start; });
    if (after != spans.begin() && o < (after - 1)->end) used[(after - 1)->input] = true;
  };
  ForEachRoot([&](Ref& r) { visit(r); });
  while (!pending.empty()) {
    Offset o = pending.back();
    pending.pop_back();
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind) {
      const Ref* words = PayloadRefs(o);
      for (uint32_t i = 0, n = SlotCount(o); i < n; i++) visit(words[i]);
    } else if (kind != kBinaryKind) {
      continue;
    }
    visit(ClassWord(o));
  }
  return used;
}

// The inputs whose objects nothing keeps any more (an expression, a Print,
// a string since replaced) give their packages back, so that a session is
// bounded only by the inputs whose objects are in use. Their scripts have
// run and they have no remove script, so only the table's order matters.
void ReleaseUnusedInputs() {
  std::vector<bool> used = InputPackagesInUse(firstInput);
  int kept = firstInput;
  for (int i = firstInput; i < machine.packageCount; i++) {
    PackageEntry& p = machine.PackageTable[i];
    if (used[i - firstInput]) {
      machine.PackageTable[kept++] = p;
    } else {
      ArenaReleaseBlock(p.block, p.blockSize);
    }
  }
  if (kept == machine.packageCount) return;
  for (int i = kept; i < machine.packageCount; i++) machine.PackageTable[i] = PackageEntry{};
  machine.packageCount = kept;
  InvalidateMachineCaches();
}

void RunInput(const std::string& text, int number) {
  std::string name = "input" + std::to_string(number);
  bool hasValue = false;
  NsCompileResult compiled = CompileInput(text, name, &hasValue);
  std::fflush(stdout);
  std::fputs(compiled.diagnostics.c_str(), stderr);
  if (!compiled.ok) {
    anyFailed = true;
    return;
  }
  Undoable([&] {
    int i = InstallPackageBytes(compiled.package, name.c_str());
    StartInstallScript(i);
    InstructionLoop();
    if (hasValue) ShowResult();
    machine.refStackTop = -1;
    machine.PackageTable[i].packageFrame = NILREF;  // only its install script had it
    ReleaseUnusedInputs();
  });
  std::fflush(stdout);
}

void ReadInputs() {
  std::string pending, line;
  int number = 0;
  for (;;) {
    LineStatus status = ReadInputLine(!pending.empty(), line);
    if (status == LineStatus::kInterrupted) {
      EndOnTermination(true);
      interruptRequested = 0;  // Ctrl-C at the prompt drops what was typed
      pending.clear();
      std::fputc('\n', stderr);
      continue;
    }
    if (status == LineStatus::kEnd) {
      // Cut off: the compiler says what is missing.
      if (!pending.empty()) RunInput(pending, ++number);
      return;
    }
    AddToHistory(line);
    pending += line;
    pending += '\n';
    InputState state = ClassifyInput(pending);
    if (state == InputState::kIncomplete) continue;
    if (state == InputState::kReady) RunInput(pending, ++number);
    pending.clear();
  }
}

}  // namespace

void RunPrompt(const char* program, bool explainOutOfHeap) {
  explainHeap = explainOutOfHeap;
  SetFatalErrorHook(ReturnToPrompt);
  // Without its global frames the machine can run nothing.
  if (!Undoable(CreateGlobalFrame)) ExitProgram(1);
  for (int i = 0; i < machine.packageCount; i++)
    Undoable([i] {
      StartInstallScript(i);
      InstructionLoop();
    });
  firstInput = machine.packageCount;
  machine.packageLimit = kPackageTableSize;
  OpenLineReader(program);
  ReadInputs();
  CloseLineReader();
  for (int i = machine.packageCount - 1; i >= 0; i--)
    Undoable([i] {
      if (StartRemoveScript(i)) InstructionLoop();
    });
  ExitProgram(anyFailed ? 1 : 0);
}
