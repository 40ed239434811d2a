// Source text as the front ends (ktr-asm, ktr-nsc) read it: the white space
// between tokens, hex digits, UTF-8 characters and their UTF-16 form, and
// reading a source file. Each lexer keeps its own messages and positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pkgbuild {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// 0-15, or -1 for a character that is no hex digit.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the `count` hex digits at text[at]; false if any is missing.
bool HexDigitsAt(const std::string& text, size_t at, int count, uint32_t& value);

// Decodes the UTF-8 character that starts at text[at] into `codePoint` and
// returns its length in bytes; 0 for a malformed, surrogate or out-of-range
// character and for one cut off by the end.
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t& codePoint);

// Appends a code point as one UTF-16 unit or a surrogate pair.
void AppendUtf16(std::vector<uint16_t>& units, uint32_t codePoint);

// Appends the whole file to `text`; "-" is standard input. False with errno
// set when it cannot be opened or read.
bool ReadSourceFile(const std::string& path, std::string& text);

}  // namespace pkgbuild
