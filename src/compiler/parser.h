// The recursive-descent parser: tokens of one file to its Unit.
#pragma once

#include "compiler/ast.h"
#include "compiler/lexer.h"

namespace nsc {

Unit Parse(const std::vector<Token>& tokens);

}  // namespace nsc
