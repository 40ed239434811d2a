/*
 * Throws compile errors and renders a position as text for the reader. FormatDiagnostic gets the
 * line from SourceLine, turns the column, counted in characters, into a byte offset, and uses that
 * offset to place both the quoted window and the caret.
 */
#include "compiler/source.h"

#include <algorithm>

namespace nsc {

void Fail(Pos pos, const std::string& message) { throw CompileError{pos, message}; }

namespace {

// Line `line` (from 1) of the text; CR, LF and CRLF all end a line.
std::string SourceLine(const std::string& text, int line) {
  size_t at = 0;
  // A line number past the end of the text gives an empty string.
  for (int k = 1; k < line && at < text.size(); k++) {
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') at++;
    // Steps onto the LF of a CRLF, so the pair counts as one line end.
    if (at < text.size() && text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') at++;
    if (at < text.size()) at++;
  }
  size_t end = at;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r') end++;
  return text.substr(at, end - at);
}

}  // namespace

std::string FormatDiagnostic(const std::vector<SourceFile>& files, Pos pos, const std::string& kind,
                             const std::string& message) {
  const SourceFile* f = pos.file >= 0 && pos.file < static_cast<int>(files.size()) ? &files[pos.file] : nullptr;
  std::string out = (f ? f->name : std::string("<source>")) + ":" + std::to_string(pos.line) + ":" +
                    std::to_string(pos.column) + ": " + kind + ": " + message + "\n";
  if (!f) return out;
  std::string line = SourceLine(f->text, pos.line);
  // The byte where the column's character starts.
  size_t at = 0;
  // UTF-8 continuation bytes are not counted: in "éab" column 3 is byte 3. A column past the end
  // leaves `at` at the line's size.
  for (int column = 1; at < line.size(); at++) {
    if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
    if (column++ == pos.column) break;
  }
  size_t from = 0, to = line.size();
  if (line.size() > kQuotedLineLimit) {
    // In a line of 300 bytes with the column at byte 100, this quotes bytes 30 up to 170.
    from = at > kQuoteWindow ? at - kQuoteWindow : 0;
    to = std::min(line.size(), at + kQuoteWindow);
    // Whole characters only.
    while (from > 0 && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) from--;
    while (to < line.size() && (static_cast<unsigned char>(line[to]) & 0xC0) == 0x80) to++;
  }
  std::string head = from > 0 ? "..." : "";
  out += "  " + head + line.substr(from, to - from) + (to < line.size() ? "..." : "") + "\n  ";
  // The caret goes under the column's character; tabs are kept so it lines up.
  out.append(head.size(), ' ');
  // Adds one blank per character, not per byte.
  for (size_t k = from; k < at && k < to; k++) {
    unsigned char c = static_cast<unsigned char>(line[k]);
    if ((c & 0xC0) == 0x80) continue;
    out += c == '\t' ? '\t' : ' ';
  }
  out += "^\n";
  return out;
}

}  // namespace nsc
