// The kernels that read the host: a line of standard input, the clock.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "builtins/kernel_table.h"
#include "builtins/kernel_text.h"
#include "objects/fatal.h"
#include "objects/stacks.h"

namespace {

// The next byte of standard input as _GetChar reads the text stream: 13 is
// dropped, 26 ends the input (and stays there), EOF after an interrupted read
// is retried once the interrupt is checked. -1 at the end.
int NextByte() {
  for (;;) {
    errno = 0;
    int c = getc_unlocked(stdin);
    if (c == EOF) {
      bool interrupted = std::ferror(stdin) && errno == EINTR;
      CheckInterrupt();
      if (!interrupted) return -1;
      std::clearerr(stdin);
      continue;
    }
    if (c == 13) continue;
    if (c == 26) {
      std::ungetc(c, stdin);
      return -1;
    }
    return c;
  }
}

}  // namespace

// The next line of standard input without its line feed, or nil at the end
// of the input. A last line without a line feed is a line too.
Ref KernelReadLine() {
  std::fflush(stdout);  // a prompt written before the read is seen
  std::string line;
  int c = NextByte();
  if (c < 0) return NILREF;
  while (c >= 0 && c != 10) {
    line.push_back(static_cast<char>(c));
    c = NextByte();
  }
  Offset o = NewString(static_cast<uint32_t>(line.size()));
  uint8_t* p = Payload(o);
  for (size_t i = 0; i < line.size(); i++) StoreUnit(p, static_cast<uint32_t>(i), static_cast<uint8_t>(line[i]));
  return PointerRef(o);
}

// Sixtieths of a second on the host's steady clock, wrapped to the
// integers from 0 to 2^29 - 1 (about 103 days).
Ref KernelTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ticks = static_cast<uint64_t>(now.tv_sec) * 60u + static_cast<uint64_t>(now.tv_nsec) / 16666667u;
  return IntegerToRef(static_cast<int32_t>(ticks & ((1u << 29) - 1)));
}

// Minutes since midnight, 1 January 1904, local time, as the period clock
// counted them.
Ref KernelTime() {
  constexpr int64_t kSecondsFrom1904To1970 = 2082844800;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int64_t seconds = static_cast<int64_t>(now) + local.tm_gmtoff + kSecondsFrom1904To1970;
  return IntegerToRef(static_cast<int32_t>(seconds / 60));
}
