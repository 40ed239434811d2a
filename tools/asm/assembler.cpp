#include "asm/assembler.h"

#include "asm/asm_internal.h"

AssemblyResult Assemble(const std::string& text, const std::string& fileName) {
  try {
    ktrasm::Graph graph;
    ktrasm::PackageInfo info;
    ktrasm::Pos where = ktrasm::Parse(text, graph, info);
    return {true, ktrasm::WritePackage(graph, info, where), {}};
  } catch (const ktrasm::AsmError& e) {
    return {false, {},
            fileName + ":" + std::to_string(e.pos.line) + ":" + std::to_string(e.pos.column) + ": " + e.message};
  }
}
