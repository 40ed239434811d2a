// Source text as the front ends (ktr-asm, ktr-nsc) read it: the white space
// between tokens, UTF-8 characters and reading a source file. Each lexer keeps its own messages and
// positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pkgbuild {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Decodes the UTF-8 character that starts at text[at] into `codePoint` and its
// byte count into `length`. False for a malformed, overlong-prefixed,
// surrogate or out-of-range character and for one cut off by the end.
bool DecodeUtf8(const std::string& text, size_t at, uint32_t& codePoint, size_t& length);

// Appends the whole file to `text`; "-" is standard input. False with errno
// set when it cannot be opened or read.
bool ReadSourceFile(const std::string& path, std::string& text);

}  // namespace pkgbuild
