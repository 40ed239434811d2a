// ktr-asm: assembler text to package0 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AssemblyResult {
  bool ok;
  std::vector<uint8_t> package;  // the whole package0 file
  std::string error;             // "file:line:column: message" when !ok
};

AssemblyResult Assemble(const std::string& text, const std::string& fileName);
