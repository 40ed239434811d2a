// Internals of ktr-asm: tokens and the parser, which builds the package
// through the package-building library. Assemble() in assembler.h is the one
// face the rest of the system uses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pkgbuild/pkgbuild.h"

namespace ktrasm {

// The first error ends the assembly; it carries its position in the text.
using Pos = pkgbuild::SourcePos;
using AsmError = pkgbuild::BuildError;
using pkgbuild::Fail;
using pkgbuild::Nil;
using pkgbuild::QuietNaN;
using pkgbuild::Value;

// ---- Tokens ----------------------------------------------------------------

enum class Tok : uint8_t {
  kEnd,        // end of the text
  kIdent,      // bare name: letters, digits, '_' and '-' (not first)
  kInt,        // 42, -7, 0x1F (magnitude and sign, up to 64 bits)
  kReal,       // 1.5, 1e6, -inf (inf and nan alone are identifiers)
  kChar,       // $a
  kString,     // "text", as UTF-16 units
  kSymbol,     // 'foo, '|odd name|
  kMagic,      // @12
  kRawWord,    // #0x55552
  kRawOperand, // !9
  kHexBytes,   // x"0102FF"
  kDirective,  // .name
  kPunct,      // one of [ ] { } ( ) , : | =
};

struct Token {
  Tok kind = Tok::kEnd;
  Pos pos;
  std::string text;            // identifier, directive or symbol name; the punctuation character
  uint64_t magnitude = 0;      // kInt, kMagic, kRawWord, kRawOperand
  bool negative = false;
  double real = 0;             // kReal
  uint32_t code = 0;           // kChar
  std::vector<uint16_t> units; // kString
  std::vector<uint8_t> bytes;  // kHexBytes
};

std::vector<Token> Tokenize(const std::string& text);

// Reads the whole text into the package (the part frame and the package
// directives); returns the position of the part frame.
Pos Parse(const std::string& text, pkgbuild::Package& pkg);

}  // namespace ktrasm
