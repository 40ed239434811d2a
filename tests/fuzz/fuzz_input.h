// The temporary file through which a fuzz target hands each input to code
// that reads packages by file name.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string& FuzzInputPath() {
  static std::string path;
  return path;
}

// Makes the file once, in LLVMFuzzerInitialize; it is removed at exit. In
// memory (/dev/shm) where there is one: a disk file costs more than a run.
inline void CreateFuzzInputFile(const char* prefix) {
  std::string pattern = std::string("/dev/shm/") + prefix + "-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    fd = mkstemp(pattern.data());
  }
  if (fd < 0) std::abort();
  close(fd);
  FuzzInputPath() = pattern;
  std::atexit([] { unlink(FuzzInputPath().c_str()); });
}

// Writes one input and returns the file's path.
inline const char* WriteFuzzInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(FuzzInputPath().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return FuzzInputPath().c_str();
}
