#include "objects/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "objects/machine.h"
#include "objects/source_positions.h"

namespace {

FatalErrorHook fatalErrorHook = nullptr;

void ExitAfterFlush(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

ProgramExit programExit = ExitAfterFlush;

void AppendToString(const char* text, size_t length, void* context) {
  static_cast<std::string*>(context)->append(text, length);
}

// The dump: "\nFunction stack:\n" then one line per entry, outermost first.
// A function compiled from source adds where it stood, and a name when the
// entry has none.
std::string FunctionStackDump() {
  std::string out;
  if (machine.functionStackTop < 0) return out;
  out += "\nFunction stack:\n";
  char number[32];
  for (int i = 0; i <= machine.functionStackTop && i < kFunctionStackSize; i++) {
    const FunctionStackEntry& e = machine.functionStack[i];
    // "%d: %s (next PC = 0x%hX)\n", with the name whole however long it is.
    std::snprintf(number, sizeof number, "%d: ", i);
    out += number;
    if (e.name != NILREF && IsSymbol(e.name))
      out += SymbolName(e.name);
    else if (e.name != NILREF || !WriteRecordedName(e, AppendToString, &out))
      out += "function name unknown";
    std::snprintf(number, sizeof number, " (next PC = 0x%hX)", static_cast<unsigned short>(e.pc));
    out += number;
    WriteRunningPosition(e, AppendToString, &out);
    out += '\n';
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
