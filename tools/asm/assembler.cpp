/*
 * Parses assembler text and writes the package, returning an AsmError from either step as text
 * with its position in the source.
 */
#include "asm/assembler.h"

#include "asm/asm_internal.h"

AssemblyResult Assemble(const std::string& text, const std::string& fileName) {
  try {
    pkgbuild::Package pkg;
    ktrasm::Pos where = ktrasm::Parse(text, pkg);
    return {true, pkg.Write(where), {}};
  } catch (const ktrasm::AsmError& e) {
    return {false, {},
            fileName + ":" + std::to_string(e.pos.line) + ":" + std::to_string(e.pos.column) + ": " + e.message};
  }
}
