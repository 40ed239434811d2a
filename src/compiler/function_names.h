// The names the dump gives functions that are invoked, not called or sent
// by name: a func stored in a local, a constant, a global or a slot (of a
// frame constructor or through an assignment) is named after it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compiler/ast.h"

namespace nsc {

// Each such func node of the files with its name; other funcs are anonymous.
std::map<const Node*, std::string> FunctionNames(const std::vector<Unit>& units);

}  // namespace nsc
