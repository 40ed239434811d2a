/*
 * Writes a whole buffer to a descriptor and turns a failure into one message and exit code 1. For
 * a named file the bytes go to a mkstemp file, which takes the target's name only after both the
 * write and the close have succeeded.
 */
#include "common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/output_stream.h"

namespace {

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    // A signal before any byte was written is no failure, so the write is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int CantWrite(const char* tool, const char* what, int error) {
  std::fprintf(stderr, "%s: can't write %s: %s\n", tool, what, std::strerror(error));
  return 1;
}

}  // namespace

int WriteOutputFile(const char* tool, const std::string& output, const void* data, size_t size) {
  if (output == "-") return WriteAll(STDOUT_FILENO, data, size) ? 0 : CantWrite(tool, "standard output", errno);
  std::string temporary = output + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return CantWrite(tool, output.c_str(), errno);
  // mkstemp makes the file 0600; give it the mode a plain create would.
  mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
  // 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool written = WriteAll(fd, data, size);
  // Saved because close and remove may change errno.
  int savedErrno = errno;
  if (close(fd) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written || std::rename(temporary.c_str(), output.c_str()) != 0) {
    if (written) savedErrno = errno;
    std::remove(temporary.c_str());
    return CantWrite(tool, output.c_str(), savedErrno);
  }
  return 0;
}

int FinishStandardOutput(const char* tool, int code) {
  if (int error = StreamWriteError(stdout)) return CantWrite(tool, "standard output", error);
  return code;
}
