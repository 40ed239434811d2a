// The code generator: the parsed files of one package to its part frame,
// whose functions are instruction lists (ir.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "compiler/ast.h"
#include "compiler/ir.h"

namespace nsc {

struct Warning {
  Pos pos;
  std::string message;
};

struct Program {
  LitP partFrame;
  std::vector<Warning> warnings;
};

// Frame files give the part frame's slots; the statements and global
// definitions of the other files, in file order, become the body of its
// devInstallScript(partFrame, packageFrame).
Program Generate(std::vector<Unit>& units);  // takes the statements out of the units

}  // namespace nsc
