// Each compiled function's source position table: its files, its name and
// where each of its instructions came from, for the function-stack dump.
#pragma once

#include <vector>

#include "compiler/ir.h"

namespace nsc {

// Fills `positions` of every function reachable from `root`.
void RecordPositions(const Lit& root, const std::vector<SourceFile>& files);

}  // namespace nsc
