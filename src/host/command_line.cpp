/*
 * Turns the command line into a running machine. KtrMain first deals with the calls that only
 * print text, then resets the machine and scans ahead for sources, because that decides the
 * default heap size and whether the library loads. A single left-to-right pass then installs
 * packages and applies options as it meets them. The heap is created after that pass, and the
 * prompt and the run sequence follow. The scans and the pass share IsPackageArgument, so they have
 * to agree on which arguments are options and which of those take a value.
 */
#include "host/command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "compiler/compiler.h"
#include "host/fatal.h"
#include "host/interrupt.h"
#include "host/library_package.h"
#include "host/prompt.h"
#include "host/run_sequence.h"
#include "objects/fatal.h"
#include "objects/gc.h"
#include "objects/heap.h"
#include "objects/stacks.h"
#include "package/loader.h"


namespace {

constexpr int32_t kDefaultHeapSize = 8192;
// Ordinary programs fit; the pages a run never touches are never backed.
constexpr int32_t kSourceHeapSize = 16 * 1024 * 1024;

// "?" stands where the option character goes.
const char* const kUsage[] = {
    "KTR - a NewtonScript virtual machine",
    "Standalone alpha 3",
    "Copyright the KTR contributors",
    "See README.md for documentation",
    "",
    "Usage: KTR package1 [package2...] [options]",
    "Options are case insensitive.",
    "  ?G           Prints a message to stderr on garbage collection.",
    "  ?H heapSize  Allocates a heap of the specified size in bytes.",
    "  ?I filename  Uses a file instead of standard input.",
    "  ?O filename  Uses a file instead of standard output.",
};

// --help: the usage text above, and what this build adds to it.
const char kHelp[] =
    "usage: ktr package1 [package2...] [options]\n"
    "       ktr file.ns [file.ns | package...] [options]\n"
    "       ktr -i [file.ns | package...] [options]\n"
    "  package       a package0 file: its install script runs, then at the end its remove script\n"
    "  file.ns       NewtonScript source (docs/newtonscript.md), compiled in memory; the\n"
    "                library package loads first\n"
    "  -i            loads the library and the files, then reads NewtonScript at a prompt\n"
    "  /G            prints a message to stderr on garbage collection\n"
    "  /H heapSize   allocates a heap of heapSize bytes: by default 8192, or 16777216\n"
    "                when the command line names a .ns source or -i\n"
    "  /I filename   uses a file instead of standard input\n"
    "  /O filename   uses a file instead of standard output\n"
    "  --help        this text\n"
    "  --version     the version of ktr\n"
    "Options are case insensitive. See README.md for documentation.\n";

// A source argument is compiled in memory and installed as its package; a
// compile error ends the run before the heap exists.
void InstallSource(const char* name) {
  // A missing source is refused as a missing package is.
  FILE* probe = std::fopen(name, "rb");
  if (probe == nullptr) FatalErrorWithName("InstallPackage: can't open package ", name);
  std::fclose(probe);
  // Diagnostics are written as they come, so that many of them never pile up.
  NsCompileResult result =
      CompileNewtonScriptFiles({name}, [](const std::string& text) { std::fputs(text.c_str(), stderr); });
  if (!result.ok) ExitProgram(1);
  InstallPackageBytes(result.package, name);
}

inline bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

void PrintUsage(const char* optionCharacter) {
  for (const char* line : kUsage) {
    for (const char* p = line; *p != 0; p++) {
      if (*p == '?')
        std::fputs(optionCharacter, stdout);
      else
        std::fputc(*p, stdout);
    }
    std::fputc('\n', stdout);
  }
}

const char* CheckParameter(const char* argument) {
  if (argument == nullptr) FatalError("CheckParameter: unexpected end of command line");
  return argument;
}

int32_t ReadHeapSize(const char* text) {
  const char* p = text;
  while (IsWhiteSpace(*p)) p++;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  // Magnitude up to 2^31, enough for both limits.
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping after each digit keeps the next multiplication far from 64-bit overflow, however
    // long the number is. For 4294967296 the value reaches 429496729, the last 6 takes it over the
    // cap, and 2147483648 remains, which the positive branch returns as 2147483647.
    if (magnitude > uint64_t{1} << 31) magnitude = uint64_t{1} << 31;
  }
  if (negative) return magnitude >= uint64_t{1} << 31 ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

bool IsPackageArgument(const char* argument) {
  if (argument[0] != '/') return true;
  // "/tmp/a.pkg" passes here. "/G" goes on to the stat below and is an option unless a regular
  // file of that name sits in the root directory.
  if (std::strchr(argument + 1, '/') != nullptr) return true;
  struct stat info;
  return stat(argument, &info) == 0 && S_ISREG(info.st_mode);
}

const char* FindPackageArgument(int argc, char** argv, bool (*match)(const char*)) {
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (IsPackageArgument(argument)) {
      if (match(argument)) return argument;
      continue;
    }
    // Has to list the same value-taking letters as the switch in KtrMain, or a value would be
    // taken for a package: in "/O out.ns a.pkg" the name out.ns must not count as a source. If
    // such an option comes last, i passes argc and the loop just ends.
    char letter = UpperCase(argument[1]);
    if (letter == 'H' || letter == 'I' || letter == 'O') i++;
  }
  return nullptr;
}

bool IsWordOption(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "--version") == 0 ||
         std::strcmp(argument, "-i") == 0;
}

void KtrMain(int argc, char** argv) {
  InstallProgramExit();
  // "/?" counts only as the sole argument; next to others it reaches the switch and is refused as
  // unknown.
  if (argc <= 1 || (argc == 2 && argv[1][0] == '/' && argv[1][1] == '?')) {
    PrintUsage("/");
    ExitProgram(0);
  }
  // The first word option wins: "-i --help" opens the prompt, and the pass below skips --help.
  const char* word = FindPackageArgument(argc, argv, IsWordOption);
  bool prompt = word != nullptr && std::strcmp(word, "-i") == 0;
  if (word != nullptr && !prompt) {
    if (std::strcmp(word, "--help") == 0)
      std::fputs(kHelp, stdout);
    else
      std::printf("ktr %s\n", KTR_VERSION);
    ExitProgram(0);
  }
  ResetMachineState();
  gcMessages = false;
  bool source = prompt || CommandLineNamesSource(argc, argv);
  heapSize = source ? kSourceHeapSize : kDefaultHeapSize;
  // Records that /H was used, whatever its value, so "/H 16777216" with a source still counts as
  // the user's own choice.
  bool heapGiven = false;
  InstallInterruptHandlers();

  // Ahead of the pass, so the library comes first even when a package precedes the source, as in
  // "a.pkg b.ns".
  if (source) InstallLibraryPackage();
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (IsPackageArgument(argument)) {
      // IsPackageArgument accepts these words too, so without this test "-i" would be opened as a
      // package.
      if (IsWordOption(argument)) continue;
      if (IsNewtonScriptSourceName(argument)) {
        InstallSource(argument);
      } else {
        InstallPackage(argument);
      }
      continue;
    }
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    switch (UpperCase(argument[1])) {
      case 'G':
        gcMessages = true;
        break;
      case 'H':
        heapSize = ReadHeapSize(CheckParameter(next));
        heapGiven = true;
        i++;
        break;
      case 'I':
        if (std::freopen(CheckParameter(next), "r", stdin) == nullptr) FatalError("main: stdin == NULL");
        i++;
        break;
      case 'O':
        if (std::freopen(CheckParameter(next), "w", stdout) == nullptr) FatalError("main: stdout == NULL");
        SetOutputName(next);
        i++;
        break;
      default:
        ScriptsBegin();  // a signal now must not cost the line below
        std::printf("main: Unknown parameter %s\n", argument);
        FatalError(nullptr);
    }
  }

  // Waits for the end of the pass because /H may follow the packages, and the last /H given sets
  // the size.
  if (!CreateHeap(heapSize)) FatalError("main: can't allocate memory for heap");
  if (source && !heapGiven) ExplainOutOfHeap();
  ScriptsBegin();
  // source is true whenever prompt is, so the second argument tells just whether the default size
  // is in use.
  if (prompt) RunPrompt(argv[0], source && !heapGiven);
  RunSequence();
  CheckInterrupt();  // a signal the scripts never looked at still ends the run
  ExitProgram(0);
}
