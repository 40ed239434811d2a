// The code generator: the parsed files of one package to its part frame,
// whose functions are instruction lists (ir.h).
#pragma once

#include <functional>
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

// Takes each warning as the generator finds it.
using WarningSink = std::function<void(const Warning&)>;

struct Program {
  LitP partFrame;
};

// Frame files give the part frame's slots; the statements and global
// definitions of the other files, in file order, become the body of its
// devInstallScript(partFrame, packageFrame).
Program Generate(std::vector<Unit>& units, WarningSink warn);  // takes the statements out of the units

}  // namespace nsc
