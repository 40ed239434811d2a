/*
 * Decides whether typed text is ready to run and turns it into package bytes. ClassifyInput only
 * tokenizes and parses, discarding both results; CompileInput starts again from the text and
 * gathers warnings and errors as diagnostics. Neither lets a compile error escape as an exception.
 */
#include "host/prompt_input.h"

#include <cstring>
#include <utility>
#include <vector>

#include "compiler/codegen.h"
#include "compiler/lexer.h"
#include "compiler/package_writer.h"
#include "compiler/parser.h"
#include "compiler/positions.h"
#include "pkgbuild/pkgbuild.h"

namespace {

// Lexer errors of a text that is cut off rather than wrong.
bool IsOpenAtEnd(const std::string& message) {
  // Compared whole, so these must match the lexer's wording exactly, or an open string would be
  // compiled at once instead of read on.
  for (const char* open : {"unterminated comment", "unterminated string", "unterminated escape",
                           "\\u run not ended by \\u"})
    if (message == open) return true;
  return false;
}

bool EndsWith(const std::string& text, const char* end) {
  size_t n = std::strlen(end);
  // The size test comes first because the unsigned subtraction would wrap for a shorter text.
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

}  // namespace

InputState ClassifyInput(const std::string& text) {
  std::vector<nsc::Token> tokens;
  try {
    tokens = nsc::Tokenize(text, 0);
  } catch (const nsc::CompileError& e) {
    return IsOpenAtEnd(e.message) ? InputState::kIncomplete : InputState::kReady;
  }
  // The end token alone counts as one.
  if (tokens.size() <= 1) return InputState::kEmpty;
  const nsc::Pos end = tokens.back().pos;
  try {
    nsc::Parse(tokens);
  } catch (const nsc::CompileError& e) {
    // With the end token at 2:1, an error at 2:1 asks for more lines; one at 1:4 falls through to
    // kReady.
    if (e.pos.line == end.line && e.pos.column == end.column) return InputState::kIncomplete;
  }
  return InputState::kReady;
}

NsCompileResult CompileInput(const std::string& text, const std::string& name, bool* hasValue) {
  NsCompileResult result;
  std::vector<nsc::SourceFile> files = {{name, text}};
  try {
    std::vector<nsc::Unit> units;
    units.push_back(nsc::Parse(nsc::Tokenize(text, 0)));
    // If parsing throws, `hasValue` keeps the caller's value.
    nsc::Unit& unit = units.back();
    if (unit.partFrame) unit.statements.push_back(std::move(unit.partFrame));
    *hasValue = !unit.statements.empty();
    // The last statement's value is shown, so it is not "without effect".
    nsc::Pos last = *hasValue ? unit.statements.back()->pos : nsc::Pos{0, 1 << 30, 0};
    // For a last statement starting at 3:5, 3:9 and 4:1 are inside, 3:2 is not.
    auto inLast = [&](const nsc::Pos& p) { return p.line > last.line || (p.line == last.line && p.column >= last.column); };
    nsc::Program program = nsc::Generate(units, [&](const nsc::Warning& w) {
      if (w.message == "has no effect" && inLast(w.pos)) return;
      if (!EndsWith(w.message, "' makes it a global"))
        result.diagnostics += nsc::FormatDiagnostic(files, w.pos, "warning", w.message);
    });
    nsc::RecordPositions(*program.partFrame, files);
    result.package = nsc::BuildPackage(*program.partFrame, name);
  } catch (const nsc::CompileError& e) {
    result.diagnostics += nsc::FormatDiagnostic(files, e.pos, "error", e.message);
    return result;
  } catch (const pkgbuild::BuildError& e) {
    result.diagnostics += name + ": error: " + e.message + "\n";
    return result;
  }
  // Warnings alone don't prevent this.
  result.ok = true;
  return result;
}
