/*
 * Turns source bytes into numbers, code points and UTF-16 units; callers hold the position, and
 * failures show in the return value.
 */
#include "pkgbuild/text.h"

#include <cstdio>

namespace pkgbuild {

bool HexDigitsAt(const std::string& text, size_t at, int count, uint32_t& value) {
  uint32_t v = 0;
  for (size_t k = 0; k < static_cast<size_t>(count); k++) {
    int h = at + k < text.size() ? HexValue(text[at + k]) : -1;
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  // Stored only after the last digit, so a failed call leaves the caller's value as it was.
  value = v;
  return true;
}

size_t DecodeUtf8(const std::string& text, size_t at, uint32_t& codePoint) {
  if (at >= text.size()) return 0;
  uint8_t c = static_cast<uint8_t>(text[at]);
  if (c < 0x80) {
    codePoint = c;
    return 1;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || c >= 0xF8) return 0;
  // The mask keeps the lead byte's payload bits: for E2 82 AC, extra is 2 and the mask 0x0F, so cp
  // goes from 2 to 0x82 to 0x20AC.
  uint32_t cp = c & (0x3F >> extra);
  for (size_t k = 1; k <= static_cast<size_t>(extra); k++) {
    if (at + k >= text.size()) return 0;
    uint8_t d = static_cast<uint8_t>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  codePoint = cp;
  return static_cast<size_t>(extra) + 1;
}

void AppendUtf16(std::vector<uint16_t>& units, uint32_t codePoint) {
  if (codePoint >= 0x10000) {
    // 0x1F600 becomes 0xF600 here; its top ten bits give 0xD83D, its low ten 0xDE00.
    codePoint -= 0x10000;
    units.push_back(static_cast<uint16_t>(0xD800 + (codePoint >> 10)));
    units.push_back(static_cast<uint16_t>(0xDC00 + (codePoint & 0x3FF)));
  } else {
    units.push_back(static_cast<uint16_t>(codePoint));
  }
}

bool ReadSourceFile(const std::string& path, std::string& text) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  // A 0 from fread means end or error; ferror tells which, and must be asked before the close.
  bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

}  // namespace pkgbuild
