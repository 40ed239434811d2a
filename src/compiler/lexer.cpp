/*
 * Cuts UTF-8 source text into a flat list of tokens that ends in a kEnd token. Tokenize runs a
 * Lexer over the text: its loop skips blanks and comments, stamps the position on a new token and
 * lets Lex choose a reader by the first character. The readers share one byte index and one line
 * and column, which move together through Next, so errors and later syntax checks can rely on
 * token positions. Malformed text ends the run through Fail, which does not return. Signs stay
 * separate tokens, so numbers are magnitudes here and the parser settles their final range.
 */
#include "compiler/lexer.h"

#include <cmath>
#include <cstdlib>

#include "pkgbuild/text.h"

namespace nsc {

namespace {

// Spelled in lower case because IsKeyword compares exactly; a word added with a capital would
// never match.
const char* const kKeywords[] = {
    "and",     "begin", "break",   "by",     "call",   "collect", "constant", "deeply", "div",
    "do",      "else",  "end",     "exists", "for",    "foreach", "func",     "global", "if",
    "in",      "inherited", "local", "loop", "mod",    "nil",     "not",      "onexception",
    "or",      "repeat", "return", "self",   "then",   "to",      "true",     "try",    "until",
    "while",   "with",
};

// Plain ASCII ranges, so the bytes of a multi-byte UTF-8 character never count as part of a name.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
using pkgbuild::HexValue;
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

constexpr int64_t kIntegerLimit = int64_t{1} << 29;  // 30-bit: -2^29 .. 2^29 - 1

class Lexer {
 public:
  // Keeps a reference to the text, so the string must outlive the lexer. A leading byte order mark
  // is stepped over without Next, so it takes up no column.
  Lexer(const std::string& text, int file) : s_(text) {
    pos_.file = file;
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) i_ = 3;
  }

  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      SkipSpace();
      Token t;
      t.pos = pos_;
      // The end token keeps the default kind kEnd and the position of the end of the text. The
      // parser needs it: its Peek answers with the last token when asked beyond the list.
      if (AtEnd()) {
        out.push_back(t);
        return out;
      }
      // Whether the token before ended a value decides what a point followed by a digit means, so
      // the last token goes along.
      Lex(t, !out.empty() && EndsValue(out.back()));
      out.push_back(std::move(t));
    }
  }

 private:
  // Past the end this gives a zero character, which matches none of the character tests, so
  // lookahead needs no bounds check of its own.
  char Peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool AtEnd() const { return i_ >= s_.size(); }

  // CR, LF and CRLF each end one line; columns count characters.
  char Next() {
    // Reads without a bounds check: the caller must know that a character is left.
    char c = s_[i_++];
    // In CRLF the CR changes nothing and the LF counts the line. UTF-8 continuation bytes
    // (10xxxxxx) add no column, so a two-byte letter moves it by one.
    if (c == '\n' || (c == '\r' && Peek() != '\n')) {
      pos_.line++;
      pos_.column = 1;
    } else if (c != '\r' && (static_cast<uint8_t>(c) & 0xC0) != 0x80) {
      pos_.column++;
    }
    return c;
  }

  // Tells whether a token can be the last of an operand. After one, ".5" is not read as a number:
  // the point is left to the parser as punctuation.
  static bool EndsValue(const Token& t) {
    switch (t.kind) {
      case Tok::kIdent: case Tok::kInt: case Tok::kReal: case Tok::kChar: case Tok::kString:
      case Tok::kSymbol: case Tok::kMagic:
        return true;
      case Tok::kKeyword: return t.text == "nil" || t.text == "true" || t.text == "self" || t.text == "end";
      case Tok::kPunct: return t.text == ")" || t.text == "]" || t.text == "}";
      default: return false;
    }
  }

  void SkipSpace() {
    while (!AtEnd()) {
      char c = Peek();
      if (c == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n' && Peek() != '\r') Next();
      } else if (c == '/' && Peek(1) == '*') {
        Pos at = pos_;
        Next();
        Next();
        while (!(Peek() == '*' && Peek(1) == '/')) {
          if (AtEnd()) Fail(at, "unterminated comment");
          Next();
        }
        Next();
        Next();
      } else if (pkgbuild::IsSpace(c)) {
        Next();
      } else {
        return;
      }
    }
  }

  // One UTF-8 encoded character (the BMP and beyond) as a code point.
  uint32_t NextCodePoint() {
    // Moves over the bytes through Skip, and so Next, which keeps the column in step.
    uint32_t cp = 0;
    size_t length = pkgbuild::DecodeUtf8(s_, i_, cp);
    if (length == 0) Fail(pos_, "invalid UTF-8 text");
    Skip(length);
    return cp;
  }

  void Skip(size_t bytes) {
    while (bytes-- > 0) Next();
  }

  // Takes exactly `count` digits or fails; `at` is the start of the whole construct, where the
  // error is reported.
  uint32_t HexDigits(int count, Pos at, const char* what) {
    uint32_t v = 0;
    if (!pkgbuild::HexDigitsAt(s_, i_, count, v))
      Fail(at, std::string("expected ") + std::to_string(count) + " hex digits in " + what);
    Skip(static_cast<size_t>(count));
    return v;
  }

  void Lex(Token& t, bool afterValue) {
    char c = Peek();
    if (IsIdentStart(c)) {
      size_t start = i_;
      while (IsIdentChar(Peek())) Next();
      std::string name = s_.substr(start, i_ - start);
      std::string lower = Lower(name);
      // The lowered spelling is kept only for keywords. A name keeps the case it was written in.
      if (IsKeyword(lower)) {
        t.kind = Tok::kKeyword;
        t.text = lower;
      } else {
        t.kind = Tok::kIdent;
        t.text = name;
      }
      return;
    }
    // A barred name skips the keyword test, so |if| is an ordinary identifier.
    if (c == '|') {
      t.kind = Tok::kIdent;
      t.text = BarName(t.pos);
      return;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)) && !afterValue)) {
      Number(t);
      return;
    }
    if (c == '"') {
      String(t);
      return;
    }
    if (c == '$') {
      Next();
      Character(t);
      return;
    }
    if (c == '@') {
      Next();
      if (!IsDigit(Peek())) Fail(t.pos, "expected a number after '@'");
      Number(t);
      // Number also reads reals, and lets 2^29 through for a later minus. Neither fits here:
      // "@1.5" and "@536870912" both fail, while "@0x10" gives 16.
      if (t.kind != Tok::kInt || t.integer >= (int64_t{1} << 29)) Fail(t.pos, "magic pointer out of range");
      t.kind = Tok::kMagic;
      return;
    }
    if (c == '\'') {
      Next();
      // A quote before anything but a name is handed over as punctuation; the parser then expects
      // an array or a frame.
      if (!IsIdentStart(Peek()) && Peek() != '|') {
        t.kind = Tok::kPunct;
        t.text = "'";
        return;
      }
      t.kind = Tok::kSymbol;
      t.text = QuotedName(t.pos);
      // 'a.b is a quoted path expression, not a read of the symbol's slot b.
      if (Peek() == '.' && (IsIdentStart(Peek(1)) || Peek(1) == '|')) {
        // The path repeats the first name: 'a.b has text "a" and path a, b. For a plain symbol the
        // path stays empty, which is how the parser tells them apart.
        t.path.push_back(t.text);
        while (Peek() == '.' && (IsIdentStart(Peek(1)) || Peek(1) == '|')) {
          Next();
          t.path.push_back(QuotedName(pos_));
        }
      }
      return;
    }
    // Pairs are tried before single characters; otherwise ":=" would come out as ":" and "=".
    static const char* const kTwo[] = {":=", ":?", "&&", "<=", ">=", "<>", "<<", ">>"};
    for (const char* two : kTwo)
      if (c == two[0] && Peek(1) == two[1]) {
        Next();
        Next();
        t.kind = Tok::kPunct;
        t.text = two;
        return;
      }
    if (std::string("()[]{},;:.+-*/&<>=").find(c) != std::string::npos) {
      Next();
      t.kind = Tok::kPunct;
      t.text = std::string(1, c);
      return;
    }
    if (static_cast<uint8_t>(c) >= 0x80) {
      // Decoding first lets broken UTF-8 be reported as such, before the character itself is
      // refused.
      NextCodePoint();
      Fail(t.pos, "unexpected character");
    }
    Fail(t.pos, std::string("unexpected character '") + c + "'");
  }

  // A name after a quote: letters and digits, or |any text|.
  std::string QuotedName(Pos at) {
    if (Peek() == '|') return BarName(at);
    size_t start = i_;
    while (IsIdentChar(Peek())) Next();
    return s_.substr(start, i_ - start);
  }

  // |any text| up to the next bar; a bar inside is written \|.
  std::string BarName(Pos at) {
    Next();
    std::string name;
    for (;;) {
      if (AtEnd() || Peek() == '\n' || Peek() == '\r') Fail(at, "unterminated |name|");
      char c = Next();
      if (c == '|') break;
      // Only a bar or another backslash is escaped; before other characters the backslash stays in
      // the name, so |a\b| keeps all three characters.
      if (c == '\\' && (Peek() == '|' || Peek() == '\\')) c = Next();
      name += c;
    }
    if (name.empty()) Fail(at, "empty |name|");
    for (unsigned char u : name)
      if (u >= 0x80) Fail(at, "names are 8-bit text: no characters beyond ASCII");
    return name;
  }

  void Number(Token& t) {
    size_t start = i_;
    if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      Next();
      Next();
      if (HexValue(Peek()) < 0) Fail(t.pos, "expected hex digits after 0x");
      uint64_t v = 0;
      while (HexValue(Peek()) >= 0) {
        v = v * 16 + static_cast<uint64_t>(HexValue(Next()));
        // Holding the value at 2^40 keeps the next multiplication by 16 within 64 bits however
        // many digits follow, and the held value still fails the limit below.
        if (v > uint64_t{1} << 40) v = uint64_t{1} << 40;
      }
      if (IsIdentChar(Peek())) Fail(t.pos, "malformed number");
      t.kind = Tok::kInt;
      t.integer = static_cast<int64_t>(v);
      // The limit itself passes: 536870912 is valid after a minus. The parser refuses it where no
      // minus was folded in.
      if (t.integer > kIntegerLimit) Fail(t.pos, "integer out of the 30-bit range");
      return;
    }
    bool real = false;
    while (IsDigit(Peek())) Next();
    // A point belongs to the number unless a name, "(" or "|" follows it. So "1.5" and "1." are
    // reals, but "1.x" is the integer 1, a point and a name.
    if (Peek() == '.' && IsDigit(Peek(1))) {
      real = true;
      Next();
      while (IsDigit(Peek())) Next();
    } else if (Peek() == '.' && !IsIdentStart(Peek(1)) && Peek(1) != '(' && Peek(1) != '|') {
      real = true;  // "1." is a real, "x.1" aside
      Next();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      size_t save = i_;
      Pos savePos = pos_;
      Next();
      if (Peek() == '+' || Peek() == '-') Next();
      if (IsDigit(Peek())) {
        real = true;
        while (IsDigit(Peek())) Next();
      } else {
        // An "e" without digits is given back, index and position together. The check below then
        // finds a letter right after the number and rejects "1e+" as malformed.
        i_ = save;
        pos_ = savePos;
      }
    }
    if (IsIdentChar(Peek())) Fail(t.pos, "malformed number");
    std::string digits = s_.substr(start, i_ - start);
    if (real) {
      t.kind = Tok::kReal;
      t.real = std::strtod(digits.c_str(), nullptr);
      // Too large an exponent, as in 1e999, makes strtod return infinity, which is caught here.
      if (!std::isfinite(t.real)) Fail(t.pos, "real number out of range");
      return;
    }
    uint64_t v = 0;
    for (char d : digits) {
      v = v * 10 + static_cast<uint64_t>(d - '0');
      if (v > uint64_t{1} << 40) v = uint64_t{1} << 40;
    }
    t.kind = Tok::kInt;
    t.integer = static_cast<int64_t>(v);
    if (t.integer > kIntegerLimit) Fail(t.pos, "integer out of the 30-bit range");
  }

  // After the backslash: the escapes of strings and characters. \n is 13,
  // the line end of Newton text.
  uint32_t Escape(Pos at) {
    if (AtEnd()) Fail(at, "unterminated escape");
    char c = Next();
    switch (c) {
      case 'n': return 13;
      case 't': return 9;
      case '\\': return '\\';
      case '"': return '"';
      default: Fail(at, std::string("unknown escape '\\") + c + "'");
    }
  }

  // A string left open makes every later quote open or close the wrong
  // string, so the one the file ends in is seldom the one left open. The
  // error names the first of the strings since the last one that stayed on
  // its line: those are the ones a missing quote runs together.
  void String(Token& t) {
    Next();
    t.kind = Tok::kString;
    int firstLine = t.pos.line;
    for (;;) {
      if (AtEnd()) Fail(spanningSince_ && pos_.line != firstLine ? spanningFrom_ : t.pos, "unterminated string");
      Pos at = pos_;
      char c = Peek();
      if (c == '"') {
        Next();
        // A string closed on its own line shows that the quotes pair up again, so the record is
        // dropped. Otherwise only the first of a run is recorded.
        if (pos_.line == firstLine) {
          spanningSince_ = false;
        } else if (!spanningSince_) {
          spanningSince_ = true;
          spanningFrom_ = t.pos;
        }
        return;
      }
      if (c == '\r' || c == '\n') {
        // A line end inside a string is one Newton line end.
        if (Next() == '\r' && Peek() == '\n') Next();
        t.units.push_back(13);
        continue;
      }
      if (c == '\\') {
        Next();
        if (Peek() == 'u') {
          Next();
          // \u runs of four-digit codes, ended by the next \u.
          for (;;) {
            if (Peek() == '\\' && Peek(1) == 'u') {
              Next();
              Next();
              break;
            }
            if (AtEnd() || Peek() == '"') Fail(at, "\\u run not ended by \\u");
            t.units.push_back(static_cast<uint16_t>(HexDigits(4, at, "a \\u run")));
          }
          continue;
        }
        t.units.push_back(static_cast<uint16_t>(Escape(at)));
        continue;
      }
      pkgbuild::AppendUtf16(t.units, NextCodePoint());
    }
  }

  void Character(Token& t) {
    t.kind = Tok::kChar;
    if (AtEnd() || Peek() == '\n' || Peek() == '\r') Fail(t.pos, "expected a character after '$'");
    if (Peek() != '\\') {
      uint32_t cp = NextCodePoint();
      // A character constant is one 16-bit unit, so a character that needs two is refused. In a
      // string it is allowed.
      if (cp > 0xFFFF) Fail(t.pos, "character beyond 16 bits");
      t.code = cp;
      return;
    }
    Next();
    if (Peek() == 'u') {
      Next();
      t.code = HexDigits(4, t.pos, "$\\u");
      return;
    }
    // Two hex digits are tried before the named escapes: $\0D is 13.
    if (HexValue(Peek()) >= 0 && HexValue(Peek(1)) >= 0 && !(Peek() == 't' || Peek() == 'n')) {
      t.code = HexDigits(2, t.pos, "$\\");
      return;
    }
    t.code = Escape(t.pos);
  }

  // Refers to the caller's string, not a copy.
  const std::string& s_;
  size_t i_ = 0;
  Pos pos_;
  bool spanningSince_ = false;  // the strings since the last one-line string all ran over a line end
  Pos spanningFrom_;            // where the first of them opened
};

}  // namespace

// Expects a name already in lower case; "End" is not found.
bool IsKeyword(const std::string& lowerName) {
  for (const char* k : kKeywords)
    if (lowerName == k) return true;
  return false;
}

std::vector<Token> Tokenize(const std::string& text, int file) { return Lexer(text, file).Run(); }

}  // namespace nsc
