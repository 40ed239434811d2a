// The compiled part frame as a package, built through the package-building
// library. Objects are made in the order ktr-asm makes them from the text of
// asm_text.h, so `ktr-nsc --asm` re-assembles to the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/ir.h"

namespace nsc {

std::vector<uint8_t> BuildPackage(const Lit& partFrame, const std::string& packageName);

}  // namespace nsc
