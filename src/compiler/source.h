// Source files, positions and the diagnostics of the NewtonScript compiler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nsc {

struct Pos {
  int file = 0;  // index into the compilation's files
  int line = 1;
  int column = 1;
};

struct SourceFile {
  std::string name;
  std::string text;
};

// The first error ends the compilation; it carries its position.
struct CompileError {
  Pos pos;
  std::string message;
};

[[noreturn]] void Fail(Pos pos, const std::string& message);

// "file:line:column: message", the source line and a caret under the column.
// Of a long line only a window around the column is quoted, so that a
// diagnostic costs about the same whatever the line.
std::string FormatDiagnostic(const std::vector<SourceFile>& files, Pos pos, const std::string& kind,
                             const std::string& message);

inline constexpr size_t kQuotedLineLimit = 160;  // bytes of a line quoted whole
inline constexpr size_t kQuoteWindow = 70;       // bytes quoted on each side of the column beyond it

}  // namespace nsc
