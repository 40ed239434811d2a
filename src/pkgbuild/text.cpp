#include "pkgbuild/text.h"

#include <cstdio>

namespace pkgbuild {

bool DecodeUtf8(const std::string& text, size_t at, uint32_t& codePoint, size_t& length) {
  if (at >= text.size()) return false;
  uint8_t c = static_cast<uint8_t>(text[at]);
  length = 1;
  if (c < 0x80) {
    codePoint = c;
    return true;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || c >= 0xF8) return false;
  uint32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; k++) {
    if (at + k >= text.size()) return false;
    uint8_t d = static_cast<uint8_t>(text[at + k]);
    if ((d & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  codePoint = cp;
  length = static_cast<size_t>(extra) + 1;
  return true;
}

bool ReadSourceFile(const std::string& path, std::string& text) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

}  // namespace pkgbuild
