// ktr-asm in.nsa -o out.pkg: assembles one text file into a package0 file.
// The package is written to a temporary name beside the output and renamed,
// so a failed run never leaves a partial package behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "asm/assembler.h"

namespace {

int Usage() {
  std::fputs("usage: ktr-asm in.nsa -o out.pkg\n", stderr);
  return 1;
}

bool ReadFile(const std::string& name, std::string* text) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  for (int k = 1; k < argc; k++) {
    std::string arg = argv[k];
    if (arg == "-o") {
      if (k + 1 >= argc || !output.empty()) return Usage();
      output = argv[++k];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else if (input.empty()) {
      input = arg;
    } else {
      return Usage();
    }
  }
  if (input.empty() || output.empty()) return Usage();

  std::string text;
  if (!ReadFile(input, &text)) {
    std::fprintf(stderr, "ktr-asm: can't read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }

  AssemblyResult result = Assemble(text, input);
  if (!result.ok) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
    std::remove(output.c_str());  // a stale package must not pass for this one
    return 1;
  }

  std::string temporary = output + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    std::fprintf(stderr, "ktr-asm: can't write %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  // mkstemp makes the file 0600; give it the mode a plain create would.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool written = WriteAll(fd, result.package);
  int savedErrno = errno;
  if (close(fd) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written || std::rename(temporary.c_str(), output.c_str()) != 0) {
    if (written) savedErrno = errno;
    std::remove(temporary.c_str());
    std::fprintf(stderr, "ktr-asm: can't write %s: %s\n", output.c_str(), std::strerror(savedErrno));
    return 1;
  }
  return 0;
}
