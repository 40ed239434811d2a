#include "asm/assembler.h"
AssemblyResult Assemble(const std::string&, const std::string& fileName) {
  return {false, {}, fileName + ":1:1: not built yet"};
}
