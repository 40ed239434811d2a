// Helpers shared by the benchmarks: fatal errors as exceptions, assembled
// packages on disk, and the standard streams redirected around a run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct BenchFatal : std::runtime_error {
  explicit BenchFatal(const std::string& text) : std::runtime_error(text) {}
};

// Installs the fatal-error hook that throws BenchFatal instead of exiting.
void InstallBenchFatalHook();

// Assembles `text` and writes the package to a temporary file; the file is
// removed when the object goes. Throws BenchFatal on an assembly error.
class BenchPackage {
 public:
  BenchPackage(const std::string& text, const std::string& name);
  ~BenchPackage();
  BenchPackage(const BenchPackage&) = delete;
  BenchPackage& operator=(const BenchPackage&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// While alive, file descriptor `fd` (1 or 2) goes to a temporary file (or to
// /dev/null when `keep` is false); Text() flushes and returns what was written.
class Redirect {
 public:
  Redirect(int fd, bool keep);
  ~Redirect();
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  std::string Text();

 private:
  int fd_;
  int saved_;
  int target_;
};

// A fresh machine with the package loaded; RunSequence is left to the caller.
void LoadMachine(const BenchPackage& package, int32_t heapSize);
