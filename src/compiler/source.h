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
std::string FormatDiagnostic(const std::vector<SourceFile>& files, Pos pos, const std::string& kind,
                             const std::string& message);

}  // namespace nsc
