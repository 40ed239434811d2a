// The compiled part frame as ktr-asm source: what `ktr-nsc --asm` prints.
#pragma once

#include <string>

#include "compiler/ir.h"

namespace nsc {

struct PackageNames {
  std::string name;       // the package's name in its directory
  std::string sourceNote; // the comment on the first line
};

std::string AsmText(const Lit& partFrame, const PackageNames& names);

}  // namespace nsc
