// The NewtonScript lexer: UTF-8 text in, tokens out. Keywords are
// case-insensitive; strings and characters become UTF-16 units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/source.h"

namespace nsc {

enum class Tok : uint8_t {
  kEnd,
  kIdent,    // name or |any text|; `text` holds it
  kKeyword,  // `text` holds it in lower case
  kInt,      // `integer` (magnitude up to 2^29; the sign is an operator)
  kReal,
  kChar,     // `code`
  kString,   // `units`
  kSymbol,   // 'name or '|odd name|; `text`; 'a.b is a quoted path: `path`
  kMagic,    // @N; `integer`
  kPunct,    // `text`: ( ) [ ] { } , ; : :? . := + - * / & && < > <= >= = <> << >> '
};

struct Token {
  Tok kind = Tok::kEnd;
  Pos pos;
  std::string text;
  int64_t integer = 0;
  double real = 0;
  uint32_t code = 0;
  std::vector<uint16_t> units;
  std::vector<std::string> path;  // kSymbol 'a.b: every name ('a.b.c has three)
};

std::vector<Token> Tokenize(const std::string& text, int file);

bool IsKeyword(const std::string& lowerName);

}  // namespace nsc
