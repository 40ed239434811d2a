/*
 * Gathers what must still be said when the process ends. When ExplainOutOfHeap has set its hook, a
 * fatal error's text goes through OutOfHeapNote into pendingNote, and ExitProgram prints that note
 * before it checks standard output for write errors. An exit without such an error leaves
 * pendingNote empty, and the note is skipped.
 */
#include "host/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/interrupt.h"
#include "host/output_stream.h"
#include "objects/fatal.h"
#include "objects/machine.h"

namespace {

const char* outputName = nullptr;
std::string pendingNote;

void RememberOutOfHeap(const std::string& text) { pendingNote = OutOfHeapNote(text); }

}  // namespace

void ExitProgram(int code) {
  if (!pendingNote.empty()) std::fputs(pendingNote.c_str(), stderr);
  if (int error = StreamWriteError(stdout)) {
    std::fprintf(stderr, "ExitProgram: write error on %s: %s\n", outputName != nullptr ? outputName : "standard output",
                 std::strerror(error));
    code = 1;
  }
  std::fflush(stderr);
  BlockInterrupts();  // nothing more is printed
  // The arena is left to the process's end, which unmaps it anyway: giving
  // its pages back first cost a few tenths of a millisecond.
  std::exit(code);
}

void InstallProgramExit() { SetProgramExit(ExitProgram); }

void SetOutputName(const char* name) { outputName = name; }

void ExplainOutOfHeap() { SetFatalErrorHook(RememberOutOfHeap); }

std::string OutOfHeapNote(const std::string& fatalText) {
  // Only the first line is compared; with no line feed lineEnd is npos and the whole text is
  // taken.
  size_t lineEnd = fatalText.find('\n');
  if (fatalText.compare(0, lineEnd, "AllocateObject: GC done, still not enough memory") != 0 &&
      fatalText.compare(0, lineEnd, "ResizeObject: GC done, still not enough memory") != 0)
    return {};
  // A full heap of 8192 bytes suggests /H 16384.
  unsigned long size = machine.heapEnd - machine.heapStart;
  char line[160];
  std::snprintf(line, sizeof line, "The heap of %lu bytes is full: /H heapSize gives a bigger one (/H %lu).\n", size,
                size * 2);
  return line;
}
