/*
 * Gives a benchmark its input and a quiet place to run. Source text is assembled into a package
 * file, which LoadMachine installs into a machine it has just reset. Redirect swaps a standard
 * descriptor for its lifetime, and failures here surface as BenchFatal.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "asm/assembler.h"
#include "host/reset.h"
#include "objects/fatal.h"
#include "package/loader.h"

namespace {
[[noreturn]] void ThrowFatal(const std::string& text) { throw BenchFatal(text); }

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}
}  // namespace

void InstallBenchFatalHook() {
  SetFatalErrorHook([](const std::string& text) { ThrowFatal(text); });
}

BenchPackage::BenchPackage(const std::string& text, const std::string& name) {
  AssemblyResult r = Assemble(text, name + ".nsa");
  if (!r.ok) throw BenchFatal("assembly failed: " + r.error);
  path_ = TempDir() + "/ktr-bench-" + std::to_string(getpid()) + "-" + name + ".pkg";
  std::ofstream out(path_, std::ios::binary);
  out.write(reinterpret_cast<const char*>(r.package.data()), static_cast<std::streamsize>(r.package.size()));
  if (!out) throw BenchFatal("can't write " + path_);
}

BenchPackage::~BenchPackage() { std::remove(path_.c_str()); }

Redirect::Redirect(int fd, bool keep) : fd_(fd) {
  // Text still buffered from before must reach the old destination, or it would land in the
  // capture.
  std::fflush(fd == 1 ? stdout : stderr);
  saved_ = dup(fd);
  if (keep) {
    FILE* f = std::tmpfile();
    // The duplicate keeps the unnamed temporary file open after fclose closes the original
    // descriptor.
    target_ = dup(fileno(f));
    std::fclose(f);
  } else {
    target_ = open("/dev/null", O_WRONLY);
  }
  dup2(target_, fd);
}

std::string Redirect::Text() {
  std::fflush(fd_ == 1 ? stdout : stderr);
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread leaves the file offset alone; target_ and fd_ share it, so later output still goes
    // after the earlier text.
    ssize_t n = pread(target_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

Redirect::~Redirect() {
  // Flushing precedes the restore, so that buffered output still goes to the target and not to the
  // real stream.
  std::fflush(fd_ == 1 ? stdout : stderr);
  dup2(saved_, fd_);
  close(saved_);
  close(target_);
}

void LoadMachine(const BenchPackage& package, int32_t heapSize) {
  ResetMachine(heapSize);
  if (InstallPackage(package.path()) != 0) throw BenchFatal("package did not load as package 0");
}
