// Tokenizer of the assembler text: UTF-8 in, positions counted in characters.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "asm/asm_internal.h"
#include "pkgbuild/text.h"

namespace ktrasm {

namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// A minus inside a name belongs to it, so foo-1 is one identifier and not a subtraction.
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
using pkgbuild::HexValue;

// Works in one pass: Run skips blanks and comments, notes the position and lets Lex fill one
// token. The index i_ and the position pos_ move together in Next, so code that looks ahead uses
// its own index and then steps up to it with Next or Skip.
class Lexer {
 public:
  explicit Lexer(const std::string& text) : s_(text) {
    // A byte order mark is stepped over without Next, so the first character still stands in the
    // first column.
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) i_ = 3;
  }

  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      SkipSpace();
      Token t;
      t.pos = pos_;
      // The default kind is kEnd, so the list closes with an end token carrying the end position,
      // even for empty text.
      if (i_ >= s_.size()) {
        out.push_back(t);
        return out;
      }
      Lex(t);
      out.push_back(std::move(t));
    }
  }

 private:
  // Gives 0 past the end, so looking ahead needs no bounds check. A zero byte in the text looks
  // the same, which is why loops also ask AtEnd.
  char Peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool AtEnd() const { return i_ >= s_.size(); }

  // Advances one byte; columns count characters, not UTF-8 continuation bytes.
  char Next() {
    // The caller must know that a byte is left, or i_ would run past the end.
    char c = s_[i_++];
    if (c == '\n') {
      pos_.line++;
      pos_.column = 1;
    } else if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
      // An é is the bytes C3 A9: C3 moves the column, while A9 & C0 is 80 and does not.
      pos_.column++;
    }
    return c;
  }

  void SkipSpace() {
    while (!AtEnd()) {
      char c = Peek();
      // The comment stops before its newline, which the next round takes as space.
      if (c == ';') {
        while (!AtEnd() && Peek() != '\n') Next();
      } else if (pkgbuild::IsSpace(c)) {
        Next();
      } else {
        return;
      }
    }
  }

  // One UTF-8 encoded character (the BMP and beyond) as a code point.
  uint32_t NextCodePoint() {
    uint32_t cp = 0;
    size_t length = pkgbuild::DecodeUtf8(s_, i_, cp);
    // Nothing has been consumed yet, so pos_ still names the start of the bad character.
    if (length == 0) Fail(pos_, "invalid UTF-8 text");
    Skip(length);
    return cp;
  }

  void Skip(size_t bytes) {
    while (bytes-- > 0) Next();
  }

  uint32_t HexDigits(int count, Pos at) {
    uint32_t v = 0;
    if (!pkgbuild::HexDigitsAt(s_, i_, count, v)) Fail(at, "expected " + std::to_string(count) + " hex digits in escape");
    Skip(static_cast<size_t>(count));
    return v;
  }

  // The escapes shared by characters and strings; the backslash is consumed.
  // \n is 13, the line end of Newton text.
  uint32_t Escape(Pos at, char quote) {
    if (AtEnd()) Fail(at, "unterminated escape");
    char c = Next();
    switch (c) {
      case 'n':
      case 'r': return 13;
      case 't': return 9;
      case '\\': return '\\';
      case 'u': return HexDigits(4, at);
      case 'x': return HexDigits(2, at);
      default:
        // LexChar passes 0 as it has no closing quote; the second test keeps a zero byte after the
        // backslash from matching that 0.
        if (c == quote && quote != 0) return static_cast<uint8_t>(c);
        Fail(at, std::string("unknown escape '\\") + c + "'");
    }
  }

  void Lex(Token& t) {
    char c = Peek();
    // Must come before the identifier test, which would take the x as a name.
    if (c == 'x' && Peek(1) == '"') return LexHexBytes(t);
    if (IsIdentStart(c)) {
      t.kind = Tok::kIdent;
      while (!AtEnd() && IsIdentChar(Peek())) t.text += Next();
      return;
    }
    // A minus starts a number only before a digit, inf or nan; any other falls through to the
    // unexpected character error.
    if (IsDigit(c) || (c == '-' && (IsDigit(Peek(1)) || s_.compare(i_, 4, "-inf") == 0 ||
                                    s_.compare(i_, 4, "-nan") == 0)))
      return LexNumber(t);
    switch (c) {
      case '"': return LexString(t);
      case '$': return LexChar(t);
      case '\'': return LexSymbol(t);
      case '@': Next(); t.kind = Tok::kMagic; return LexPrefixedInt(t, "@");
      case '#': Next(); t.kind = Tok::kRawWord; return LexPrefixedInt(t, "#");
      case '!': Next(); t.kind = Tok::kRawOperand; return LexPrefixedInt(t, "!");
      case '.':
        Next();
        if (!IsIdentStart(Peek())) Fail(t.pos, "expected a directive name after '.'");
        t.kind = Tok::kDirective;
        while (!AtEnd() && IsIdentChar(Peek())) t.text += Next();
        return;
      case '[': case ']': case '{': case '}': case '(': case ')':
      case ',': case ':': case '|': case '=':
        t.kind = Tok::kPunct;
        t.text = std::string(1, Next());
        return;
      default: break;
    }
    // Decodes the whole character first, so broken UTF-8 gets its own message and only printable
    // ASCII is quoted.
    uint32_t cp = NextCodePoint();
    Fail(t.pos, cp >= 0x20 && cp < 0x7F ? std::string("unexpected character '") + static_cast<char>(cp) + "'"
                                        : "unexpected character");
  }

  // Integers: decimal or 0x hex, with an optional minus, as magnitude and sign.
  void LexInteger(Token& t, Pos at) {
    if (Peek() == '-') {
      Next();
      t.negative = true;
    }
    bool hex = Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X');
    if (hex) {
      Next();
      Next();
      if (HexValue(Peek()) < 0) Fail(at, "expected hex digits after 0x");
    } else if (!IsDigit(Peek())) {
      Fail(at, "expected a number");
    }
    uint64_t v = 0;
    unsigned base = hex ? 16 : 10;
    while (!AtEnd() && (hex ? HexValue(Peek()) >= 0 : IsDigit(Peek()))) {
      unsigned d = static_cast<unsigned>(HexValue(Next()));
      // Tests before multiplying, so v cannot wrap. In decimal, 1844674407370955161 may still take
      // a 5, which gives UINT64_MAX, but not a 6.
      if (v > (UINT64_MAX - d) / base) Fail(at, "number too large");
      v = v * base + d;
    }
    // The minus counts as a name character, so 1-2 is refused here just as 12ab is.
    if (IsIdentChar(Peek())) Fail(at, "malformed number");
    t.magnitude = v;
  }

  void LexPrefixedInt(Token& t, const char* prefix) {
    // A minus is let through: @-1 gives magnitude 1 with negative set.
    if (!IsDigit(Peek()) && !(Peek() == '-' && IsDigit(Peek(1))))
      Fail(t.pos, std::string("expected a number after '") + prefix + "'");
    LexInteger(t, t.pos);
  }

  // Finds the end of a possible real with k before consuming anything, so that an integer can
  // still be handed whole to LexInteger.
  void LexNumber(Token& t) {
    size_t start = i_;
    size_t j = i_ + (s_[i_] == '-' ? 1 : 0);
    if (s_.compare(j, 3, "inf") == 0 || s_.compare(j, 3, "nan") == 0) {
      if (j + 3 < s_.size() && IsIdentChar(s_[j + 3])) Fail(t.pos, "malformed number");
      bool nan = s_[j] == 'n';
      while (i_ < j + 3) Next();
      t.kind = Tok::kReal;
      // Negated without a test, because Lex sends inf and nan without a minus to the identifiers.
      t.real = -(nan ? QuietNaN() : HUGE_VAL);
      return;
    }
    // A decimal number with a fraction or an exponent is a real.
    bool hex = s_[j] == '0' && j + 1 < s_.size() && (s_[j + 1] == 'x' || s_[j + 1] == 'X');
    if (!hex) {
      size_t k = j;
      while (k < s_.size() && IsDigit(s_[k])) k++;
      bool real = false;
      // The point needs a digit behind it: 1.name is the integer 1 and then a directive.
      if (k < s_.size() && s_[k] == '.' && k + 1 < s_.size() && IsDigit(s_[k + 1])) {
        real = true;
        k++;
        while (k < s_.size() && IsDigit(s_[k])) k++;
      }
      if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
        size_t e = k + 1;
        if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) e++;
        // Without a digit the e is no exponent. So 1e goes on to LexInteger and 1.5e to the check
        // below, and both end as malformed.
        if (e < s_.size() && IsDigit(s_[e])) {
          real = true;
          k = e;
          while (k < s_.size() && IsDigit(s_[k])) k++;
        }
      }
      if (real) {
        if (k < s_.size() && IsIdentChar(s_[k])) Fail(t.pos, "malformed number");
        std::string literal = s_.substr(start, k - start);
        while (i_ < k) Next();
        t.kind = Tok::kReal;
        t.real = std::strtod(literal.c_str(), nullptr);
        return;
      }
    }
    t.kind = Tok::kInt;
    LexInteger(t, t.pos);
  }

  void LexString(Token& t) {
    t.kind = Tok::kString;
    Next();
    for (;;) {
      // A string cannot run over a line end. The error names the opening quote, while a bad escape
      // is reported where it stands.
      if (AtEnd() || Peek() == '\n') Fail(t.pos, "unterminated string");
      Pos at = pos_;
      uint32_t cp;
      if (Peek() == '"') {
        Next();
        return;
      }
      if (Peek() == '\\') {
        Next();
        cp = Escape(at, '"');
      } else {
        cp = NextCodePoint();
      }
      // A code point above 0xFFFF takes two units, so units can be longer than the count of
      // characters.
      pkgbuild::AppendUtf16(t.units, cp);
    }
  }

  void LexChar(Token& t) {
    t.kind = Tok::kChar;
    Next();
    // Apart from a line end, whatever follows is taken: $; is a semicolon and starts no comment.
    if (AtEnd() || Peek() == '\n' || Peek() == '\r') Fail(t.pos, "expected a character after '$'");
    if (Peek() == '\\') {
      Next();
      t.code = Escape(t.pos, 0);
    } else {
      t.code = NextCodePoint();
      if (t.code > 0xFFFF) Fail(t.pos, "character outside 16 bits");
    }
  }

  // Symbol names are 8-bit: characters above 0xFF cannot be written.
  void LexSymbol(Token& t) {
    t.kind = Tok::kSymbol;
    Next();
    if (Peek() == '|') {
      Next();
      for (;;) {
        if (AtEnd() || Peek() == '\n') Fail(t.pos, "unterminated symbol");
        Pos at = pos_;
        // A bare bar closes the name, and one inside it is written \|. Closing at once gives an
        // empty name.
        if (Peek() == '|') {
          Next();
          break;
        }
        uint32_t cp;
        if (Peek() == '\\') {
          Next();
          cp = Escape(at, '|');
        } else {
          cp = NextCodePoint();
        }
        // Each code point becomes one byte of the name: é, two bytes in the source, is stored as
        // E9.
        if (cp == 0 || cp > 0xFF) Fail(at, "symbol names hold 8-bit characters other than 0");
        t.text += static_cast<char>(cp);
      }
      return;
    }
    if (!IsIdentStart(Peek())) Fail(t.pos, "expected a symbol name after '");
    while (!AtEnd() && IsIdentChar(Peek())) t.text += Next();
  }

  void LexHexBytes(Token& t) {
    t.kind = Tok::kHexBytes;
    Next();
    Next();
    // The first digit of a pair waits here, with -1 for none.
    int high = -1;
    for (;;) {
      if (AtEnd() || Peek() == '\n') Fail(t.pos, "unterminated hex bytes");
      char c = Peek();
      if (c == '"') {
        Next();
        break;
      }
      Pos at = pos_;
      Next();
      // Blanks leave high alone, so they may even split a pair: x"0 1" is the one byte 01.
      if (c == ' ' || c == '\t') continue;
      int h = HexValue(c);
      if (h < 0) Fail(at, "expected a hex digit");
      if (high < 0) {
        high = h;
      } else {
        t.bytes.push_back(static_cast<uint8_t>(high * 16 + h));
        high = -1;
      }
    }
    if (high >= 0) Fail(t.pos, "odd number of hex digits");
  }

  // A reference, not a copy: the text must outlive the Lexer.
  const std::string& s_;
  size_t i_ = 0;
  Pos pos_;
};

}  // namespace

std::vector<Token> Tokenize(const std::string& text) { return Lexer(text).Run(); }

}  // namespace ktrasm
