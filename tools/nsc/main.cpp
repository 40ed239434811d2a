// ktr-nsc a.ns [b.ns ...] -o app.pkg: compiles NewtonScript source into one
// package0 file; --asm prints the package as ktr-asm source instead. The
// package is written to a temporary name beside the output and renamed, so
// a failed run never leaves a partial package behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"

namespace {

const char kUsage[] =
    "usage: ktr-nsc [--asm] file.ns [file.ns ...] -o out.pkg\n"
    "       ktr-nsc --asm file.ns [file.ns ...] [-o out.nsa]\n"
    "Compiles NewtonScript source files into one package for ktr.\n"
    "  -o FILE   write the package (or with --asm the ktr-asm source) to FILE; - is standard output\n"
    "  --asm     write the package as ktr-asm source (standard output unless -o is given)\n"
    "  --help    show this text\n"
    "  --version show the version\n"
    "See docs/newtonscript.md for the language.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int WriteOutput(const std::string& output, const void* data, size_t size) {
  if (output == "-") {
    if (!WriteAll(1, data, size)) {
      std::fprintf(stderr, "ktr-nsc: can't write standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  std::string temporary = output + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    std::fprintf(stderr, "ktr-nsc: can't write %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  mode_t mask = umask(0);  // mkstemp makes the file 0600; give it the mode a plain create would
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool written = WriteAll(fd, data, size);
  int savedErrno = errno;
  if (close(fd) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written || std::rename(temporary.c_str(), output.c_str()) != 0) {
    if (written) savedErrno = errno;
    std::remove(temporary.c_str());
    std::fprintf(stderr, "ktr-nsc: can't write %s: %s\n", output.c_str(), std::strerror(savedErrno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  std::string output;
  bool asmOutput = false, haveOutput = false;
  for (int k = 1; k < argc; k++) {
    std::string arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("ktr-nsc (KTR) alpha 3");
      return 0;
    }
    if (arg == "-o") {
      if (k + 1 >= argc || haveOutput) return Usage();
      output = argv[++k];
      haveOutput = true;
    } else if (arg == "--asm") {
      asmOutput = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty() || (!haveOutput && !asmOutput)) return Usage();

  NsCompileResult result = CompileNewtonScriptFiles(inputs);
  std::fputs(result.diagnostics.c_str(), stderr);
  if (!result.ok) {
    if (haveOutput && output != "-") std::remove(output.c_str());  // a stale package must not pass for this one
    return 1;
  }
  if (asmOutput) {
    if (!haveOutput) output = "-";
    return WriteOutput(output, result.asmText.data(), result.asmText.size());
  }
  return WriteOutput(output, result.package.data(), result.package.size());
}
