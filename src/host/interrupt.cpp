// The console interrupt. Once scripts run, the first signal only sets a
// flag, so that the run ends through FatalError and nothing written to
// standard output is lost. A signal before that, a second signal, or one that
// arrives while native code runs (which never looks at the flag), ends the
// process at once from the handler, after writing what it safely can of the
// standard output buffer; everything on that path is async-signal-safe.
#include "host/interrupt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "native/native.h"
#include "objects/ref.h"
#include "objects/stacks.h"

namespace {

volatile sig_atomic_t scriptsRunning = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kMessage[] = "Win32CtrlHandler: quitting on user's request\n";

char dumpBuffer[1024];
size_t dumpLength;

void Flush() {
  for (size_t done = 0; done < dumpLength;) {
    ssize_t n = write(2, dumpBuffer + done, dumpLength - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  dumpLength = 0;
}

// Buffered, so the text leaves in few writes; a name longer than the buffer
// goes out in pieces.
void Append(const char* text, size_t n) {
  while (n > 0) {
    if (dumpLength == sizeof dumpBuffer) Flush();
    size_t part = n < sizeof dumpBuffer - dumpLength ? n : sizeof dumpBuffer - dumpLength;
    std::memcpy(dumpBuffer + dumpLength, text, part);
    dumpLength += part;
    text += part;
    n -= part;
  }
}

void AppendText(const char* text) { Append(text, std::strlen(text)); }

void AppendNumber(uint32_t value, uint32_t base) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  while (n > 0) Append(&digits[--n], 1);
}

// Whether [o, o + size) lies in the heap or in a package block: the handler
// may catch the interpreter halfway through anything, so a name Ref is only
// followed into memory known to be mapped.
bool InsideObjectMemory(Offset o, uint32_t size) {
  uint64_t end = uint64_t{o} + size;
  if (o >= machine.heapStart && end <= machine.heapFrontier) return true;
  int count = machine.packageCount;
  for (int i = 0; i < count && i < kMaxPackages; i++) {
    const PackageEntry& p = machine.PackageTable[i];
    if (o >= p.block && end <= uint64_t{p.block} + p.blockSize) return true;
  }
  return false;
}

void AppendName(Ref name) {
  constexpr uint32_t kSymbolNameStart = kHeaderSize + 4;  // after the hash word
  if (IsPointer(name) && InsideObjectMemory(ObjectAddress(name), kSymbolNameStart)) {
    Offset o = ObjectAddress(name);
    if (ClassWord(o) == kSymbolClass && ObjectSize(o) >= kSymbolNameStart &&
        InsideObjectMemory(o, ObjectSize(o))) {
      const char* text = reinterpret_cast<const char*>(ArenaPointer(o + kSymbolNameStart));
      uint32_t limit = ObjectSize(o) - kSymbolNameStart;
      uint32_t n = 0;
      while (n < limit && text[n] != 0) n++;
      Append(text, n);
      return;
    }
  }
  AppendText("function name unknown");
}

// What standard output holds and has not written yet, written to descriptor 1
// in pieces while it takes them at once: a reader that has stopped reading
// must not keep the process from ending. The buffer is read without its
// lock (the handler may have cut into a write to it), so the last piece may
// come out short, or twice if the cut fell inside the stream's own write.
// Only this C library's stream layout is known; elsewhere nothing is written.
void WritePendingOutput() {
#ifdef __GLIBC__
  const char* from = stdout->_IO_write_base;
  const char* to = stdout->_IO_write_ptr;
  if (from == nullptr || to <= from || from < stdout->_IO_buf_base || to > stdout->_IO_buf_end) return;
  while (from < to) {
    struct pollfd ready = {1, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
    size_t piece = static_cast<size_t>(to - from) < 4096 ? static_cast<size_t>(to - from) : 4096;
    ssize_t n = write(1, from, piece);
    if (n <= 0) return;
    from += n;
  }
#endif
}

// The same text FatalError writes, built by hand: no stdio, no allocation.
void WriteMessageAndDump() {
  dumpLength = 0;
  Append(kMessage, sizeof kMessage - 1);
  int top = machine.functionStackTop;
  if (top >= kFunctionStackSize) top = kFunctionStackSize - 1;
  if (top >= 0) AppendText("\nFunction stack:\n");
  for (int i = 0; i <= top; i++) {
    const FunctionStackEntry& e = machine.functionStack[i];
    AppendNumber(static_cast<uint32_t>(i), 10);
    AppendText(": ");
    if (e.name == NILREF)
      AppendText("function name unknown");
    else
      AppendName(e.name);
    AppendText(" (next PC = 0x");
    AppendNumber(e.pc, 16);
    AppendText(")\n");
  }
  Flush();
}

void Win32CtrlHandler(int) {
  if (interruptRequested || nativeCallActive || !scriptsRunning) {
    WritePendingOutput();
    WriteMessageAndDump();
    _exit(1);
  }
  interruptRequested = 1;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = Win32CtrlHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  scriptsRunning = 0;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

void ScriptsBegin() { scriptsRunning = 1; }

void BlockInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}
