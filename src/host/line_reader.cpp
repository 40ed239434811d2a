#include "host/line_reader.h"

#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>

#include "objects/machine.h"

namespace {

EditLine* editor = nullptr;
History* lineHistory = nullptr;
bool continuing = false;

const char* PromptText(EditLine*) { return continuing ? "...> " : "ktr> "; }

// Waits until standard input has a byte, or an interrupt arrived (false).
// The signals stay blocked but inside ppoll, so that one arriving just
// before the wait still ends it.
bool WaitForInput() {
  sigset_t signals, others;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  sigprocmask(SIG_BLOCK, &signals, &others);
  bool ready = false;
  while (!interruptRequested) {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    int n = ppoll(&input, 1, nullptr, &others);
    if (n > 0 || (n < 0 && errno != EINTR)) {
      ready = true;  // a byte, the end, or an error for read to report
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &others, nullptr);
  return ready;
}

// The editor's input, one character of UTF-8 at a time. An interrupt ends
// the wait at once (el_gets then gives no line), whatever the editor's own
// reading would make of the interrupted read.
int ReadCharacter(EditLine*, wchar_t* c) {
  char bytes[MB_LEN_MAX];
  size_t n = 0;
  for (;;) {
    if (!WaitForInput()) return -1;
    ssize_t got = read(STDIN_FILENO, bytes + n, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0 && n == 0 ? 0 : -1;
    n++;
    std::mbstate_t state{};
    size_t r = std::mbrtowc(c, bytes, n, &state);
    if (r == static_cast<size_t>(-2) && n < sizeof bytes) continue;  // more bytes of the character
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) *c = 0xFFFD;
    return 1;
  }
}

LineStatus ReadEdited(std::string& line) {
  int count = 0;
  errno = 0;
  const char* text = el_gets(editor, &count);
  if (interruptRequested) return LineStatus::kInterrupted;
  if (text == nullptr || count <= 0) return LineStatus::kEnd;
  line.assign(text, static_cast<size_t>(count));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return LineStatus::kLine;
}

// Bytes up to the line feed, as _GetChar reads them, through the same stream.
LineStatus ReadPlain(std::string& line) {
  line.clear();
  for (;;) {
    errno = 0;
    int c = std::getc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin) && errno == EINTR) {
        std::clearerr(stdin);
        if (interruptRequested) return LineStatus::kInterrupted;
        continue;
      }
      return line.empty() ? LineStatus::kEnd : LineStatus::kLine;
    }
    if (c == '\n') return LineStatus::kLine;
    line += static_cast<char>(c);
  }
}

}  // namespace

void OpenLineReader(const char* program) {
  if (!isatty(STDIN_FILENO)) return;
  // The editor works in characters; what is typed is UTF-8, as source is.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // The prompt and the echo go where a person looks: standard error when
  // standard output is taken elsewhere.
  FILE* screen = isatty(STDOUT_FILENO) ? stdout : stderr;
  editor = el_init(program, stdin, screen, stderr);
  if (editor == nullptr) return;
  lineHistory = history_init();
  HistEvent event;
  history(lineHistory, &event, H_SETSIZE, 1000);
  el_set(editor, EL_EDITOR, "emacs");
  el_set(editor, EL_PROMPT, PromptText);
  el_set(editor, EL_GETCFN, ReadCharacter);
  el_set(editor, EL_HIST, history, lineHistory);
}

void CloseLineReader() {
  if (editor != nullptr) el_end(editor);
  if (lineHistory != nullptr) history_end(lineHistory);
  editor = nullptr;
  lineHistory = nullptr;
}

LineStatus ReadInputLine(bool continuation, std::string& line) {
  continuing = continuation;
  if (interruptRequested) return LineStatus::kInterrupted;
  if (editor == nullptr) return ReadPlain(line);
  return ReadEdited(line);
}

void AddToHistory(const std::string& line) {
  if (lineHistory == nullptr || line.empty()) return;
  HistEvent event;
  history(lineHistory, &event, H_ENTER, line.c_str());
}
