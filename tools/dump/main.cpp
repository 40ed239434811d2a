// ktr-dump [--asm | --raw] [--slot PATH] [--full] FILE...: shows what a
// package holds without running it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "dump/dump.h"

namespace {

// Turns the command line into one Options value shared by all files, then dumps the files in the
// order given. Run does the parsing and checks the combination of options before the first file is
// read, so a usage error prints no dump. Its exit code is 0 for success, 1 when a file could not
// be fully shown and 2 for wrong usage.
const char kUsage[] =
    "usage: ktr-dump [options] FILE...\n"
    "  FILE          a package file; - reads standard input\n"
    "  (no option)   the directory, then the part frame with every function disassembled\n"
    "  --asm         ktr-asm source that re-assembles into the same objects (one FILE)\n"
    "  --raw         every object in file order, with its file offset\n"
    "  --slot PATH   only the value at PATH of the part frame, e.g. theForm.viewSetupFormScript\n"
    "  --full        binary objects in full instead of abbreviated\n"
    "  --help        this text\n"
    "  --version     the version of ktr-dump\n";

int Usage(FILE* to, int code) {
  std::fputs(kUsage, to);
  return code;
}

int Run(int argc, char** argv) {
  ktrdump::Options options;
  std::vector<std::string> files;
  bool asmMode = false, rawMode = false, optionsEnd = false;
  for (int k = 1; k < argc; k++) {
    std::string arg = argv[k];
    // A lone "-" and an empty argument count as files, as does everything after "--".
    if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "--asm") {
      asmMode = true;
    } else if (arg == "--raw") {
      rawMode = true;
    } else if (arg == "--full") {
      options.full = true;
    } else if (arg == "--slot") {
      if (k + 1 >= argc) return Usage(stderr, 2);
      // Takes the next argument whatever it looks like, even one that begins with a dash.
      options.slotPath = argv[++k];
    } else if (arg == "--help" || arg == "-h") {
      return Usage(stdout, 0);
    } else if (arg == "--version") {
      std::printf("ktr-dump %s\n", KTR_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "ktr-dump: unknown option %s\n", arg.c_str());
      return Usage(stderr, 2);
    }
  }
  // Standard input can be read once.
  if (std::count(files.begin(), files.end(), "-") > 1) return Usage(stderr, 2);
  // Source and raw output show the whole part, so neither goes with a slot path or with the other.
  if (files.empty() || (asmMode && rawMode) || ((asmMode || rawMode) && !options.slotPath.empty()) ||
      (asmMode && files.size() != 1))
    return Usage(stderr, 2);
  options.mode = asmMode ? ktrdump::Options::Mode::kAsm
                 : rawMode ? ktrdump::Options::Mode::kRaw
                           : ktrdump::Options::Mode::kPerson;

  int code = 0;
  for (size_t k = 0; k < files.size(); k++) {
    std::string out, err;
    // A blank line separates the dumps of several files, but slot values stay on consecutive
    // lines.
    if (k > 0 && options.slotPath.empty()) out += "\n";
    // A failure is remembered and the remaining files are still dumped.
    if (ktrdump::DumpFile(files[k], options, out, err) != 0) code = 1;
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushed before the diagnostics, so that on a terminal each file's messages follow its own
    // output.
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) { return FinishStandardOutput("ktr-dump", Run(argc, argv)); }
