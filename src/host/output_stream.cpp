#include "host/output_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

int StreamWriteError(FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
  if (!std::ferror(stream)) return 0;
  // A flush during the run failed and its reason is gone with it: the
  // descriptor tells again. A device that refuses every write (a full disk,
  // /dev/full) refuses an empty one too; a pipe without a reader reports
  // an error to poll.
  int fd = fileno(stream);
  if (fd < 0) return EIO;
  if (write(fd, "", 0) < 0) return errno;
  struct pollfd ready = {fd, POLLOUT, 0};
  if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLERR) != 0) return EPIPE;
  return EIO;
}
