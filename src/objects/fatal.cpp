#include "objects/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "objects/machine.h"

namespace {

FatalErrorHook fatalErrorHook = nullptr;

void ExitAfterFlush(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

ProgramExit programExit = ExitAfterFlush;

// The dump: "\nFunction stack:\n" then one line per entry, outermost first.
std::string FunctionStackDump() {
  std::string out;
  if (machine.functionStackTop < 0) return out;
  out += "\nFunction stack:\n";
  char number[32];
  for (int i = 0; i <= machine.functionStackTop && i < kFunctionStackSize; i++) {
    const FunctionStackEntry& e = machine.functionStack[i];
    const char* name = "function name unknown";
    if (e.name != NILREF && IsSymbol(e.name)) name = SymbolName(e.name);
    // "%d: %s (next PC = 0x%hX)\n", with the name whole however long it is.
    std::snprintf(number, sizeof number, "%d: ", i);
    out += number;
    out += name;
    std::snprintf(number, sizeof number, " (next PC = 0x%hX)\n", static_cast<unsigned short>(e.pc));
    out += number;
  }
  return out;
}

[[noreturn]] void Finish(const std::string& text) {
  if (fatalErrorHook != nullptr) fatalErrorHook(text);
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  programExit(1);
  std::abort();  // a ProgramExit that returned
}

}  // namespace

std::string FatalErrorText(const char* message) {
  std::string text;
  if (message != nullptr) {
    text += message;
    text += '\n';
  }
  return text + FunctionStackDump();
}

void SetProgramExit(ProgramExit exit) { programExit = exit; }

void SetFatalErrorHook(FatalErrorHook hook) { fatalErrorHook = hook; }

void FatalError(const char* message) { Finish(FatalErrorText(message)); }

void FatalErrorWithName(const char* prefix, const char* name) {
  std::string text = prefix;
  text += name;
  text += '\n';
  Finish(text + FunctionStackDump());
}

void FatalErrorFormatted(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Finish(std::string(buffer) + FunctionStackDump());
}
