// The parser: assembler text to the objects of a package, functions to
// CodeBlocks, all made through the package-building library.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>

#include "asm/asm_internal.h"
#include "objects/ref.h"
#include "objects/symbols.h"

namespace ktrasm {

namespace {

// Words with a meaning of their own where a value or an instruction is read;
// they cannot name labels (slot names may still use them).
const char* const kReserved[] = {"nil",   "true",  "inf",   "nan",    "func",   "end",    "map",  "frame",
                                 "array", "binary", "object", "real", "string", "locals", "long", "bytes"};

// The deepest chain of values inside values that is read: each level is a recursion through
// ParseValue, so without a bound the input would decide how much stack is used. Level 500 passes,
// level 501 fails.
constexpr int kMaxNesting = 500;

// The match is exact and case-sensitive, so a label may be called Nil or End.
bool IsReserved(const std::string& name) {
  for (const char* r : kReserved)
    if (name == r) return true;
  return false;
}

std::string PosText(Pos p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

// A recursive-descent reader over the finished token list. Objects go into the package as they are
// read, while two things wait until the whole text is known: value labels, which may be used
// before they are defined, and the finishing of functions. The code after a Fail call counts on
// its not returning.
class Parser {
 public:
  Parser(std::vector<Token> tokens, pkgbuild::Package& pkg)
      : t_(std::move(tokens)), pkg_(pkg), info_(pkg.info) {}

  // The order matters. Directives come first because frames and maps take info_.mapClass as their
  // default class. Labels are checked before the functions are finished, so an undefined label is
  // reported at the place that uses it. Functions are finished in the order they began, an outer
  // one before those nested in it. The result is the position of the part frame.
  Pos Run() {
    ParseDirectives();
    Pos where = Peek().pos;
    if (Peek().kind == Tok::kEnd) Fail(where, "expected the part frame");
    Value top = ParseValue();
    pkg_.SetPartFrame(top);
    if (Peek().kind != Tok::kEnd) Fail(Peek().pos, "expected end of file after the part frame, found " + Describe(Peek()));
    CheckLabels();
    for (pkgbuild::Function* f : functions_) pkg_.Finish(*f);
    return where;
  }

 private:
  // ---- tokens ----
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  // At the last token i_ stays where it is, so reading on gives that token again instead of
  // running off the vector. The reference stays good over later calls because t_ does not change
  // once the parser is built.
  const Token& Next() {
    const Token& t = t_[i_];
    if (i_ + 1 < t_.size()) i_++;
    return t;
  }
  bool IsPunct(const Token& t, char c) const { return t.kind == Tok::kPunct && t.text[0] == c; }
  bool IsIdent(const Token& t, const char* name) const { return t.kind == Tok::kIdent && t.text == name; }
  bool Accept(char c) {
    if (!IsPunct(Peek(), c)) return false;
    Next();
    return true;
  }
  static std::string Article(const std::string& noun) {
    return std::strchr("aeiou", noun[0]) ? "an " : "a ";
  }
  // After an element: the separator, or the closing bracket (left in place).
  void ExpectSeparator(char close, char other = 0) {
    // The closing bracket and `other` are only looked at, since the caller's loop has to see them;
    // the comma alone is consumed. A comma before the bracket is therefore allowed: in [1, 2,] the
    // loop finds ']' right after it and ends.
    if (IsPunct(Peek(), close) || (other && IsPunct(Peek(), other)) || Accept(',')) return;
    std::string options = std::string("',' or '") + close + "'";
    if (other) options = std::string("',', '") + other + "' or '" + close + "'";
    Fail(Peek().pos, "expected " + options + ", found " + Describe(Peek()));
  }
  void Expect(char c) {
    if (!Accept(c)) Fail(Peek().pos, std::string("expected '") + c + "', found " + Describe(Peek()));
  }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd: return "end of file";
      case Tok::kIdent: return "'" + t.text + "'";
      case Tok::kPunct: return "'" + t.text + "'";
      case Tok::kDirective: return "'." + t.text + "'";
      case Tok::kInt: return "a number";
      case Tok::kReal: return "a real";
      case Tok::kString: return "a string";
      case Tok::kChar: return "a character";
      case Tok::kSymbol: return "'" + std::string("'") + t.text + "'";
      case Tok::kMagic: return "a magic pointer";
      case Tok::kRawWord: return "a raw word";
      case Tok::kRawOperand: return "a raw operand";
      case Tok::kHexBytes: return "hex bytes";
    }
    return "?";
  }

  // ---- numbers ----
  // `prefixed`: the number of an @, # or ! token rather than a plain number.
  int64_t SignedValue(const Token& t, int64_t low, int64_t high, const std::string& what, bool prefixed = false) {
    if (t.kind != Tok::kInt && !prefixed) Fail(t.pos, "expected " + Article(what) + what + ", found " + Describe(t));
    // Sign and magnitude are compared separately, so a full 64-bit magnitude cannot wrap before
    // the test. With low = -32768 the text -32768 has magnitude 32768 and passes, -32769 does not.
    // `low` has to be zero or negative: a positive lower bound would not be enforced.
    bool tooBig = t.negative ? t.magnitude > static_cast<uint64_t>(-low) : t.magnitude > static_cast<uint64_t>(high);
    if (tooBig || (t.negative && low == 0 && t.magnitude != 0))
      Fail(t.pos, what + " out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    return t.negative ? -static_cast<int64_t>(t.magnitude) : static_cast<int64_t>(t.magnitude);
  }
  // Consumes one token. A negative value comes back as its two's complement, so where `low` allows
  // it -1 and 0xFFFFFFFF mean the same word.
  uint32_t Number(int64_t low, int64_t high, const std::string& what, bool prefixed = false) {
    return static_cast<uint32_t>(SignedValue(Next(), low, high, what, prefixed));
  }
  // The class word of a map is an integer Ref.
  int32_t MapClassValue() {
    // The bounds are those of a signed 30-bit number, -536870912 to 536870911. The plain integer
    // is returned here, while IntegerWord turns the same range into a Ref.
    return static_cast<int32_t>(SignedValue(Next(), -(int64_t{1} << 29), (int64_t{1} << 29) - 1, "map class"));
  }
  Ref IntegerWord(const Token& t) {
    return IntegerToRef(static_cast<int32_t>(SignedValue(t, -(int64_t{1} << 29), (int64_t{1} << 29) - 1, "integer")));
  }

  // ---- package directives ----
  void ParseDirectives() {
    // Directives may come in any order, and one given again replaces the earlier value. The first
    // token of another kind ends them; a directive after the part frame is refused by Run.
    while (Peek().kind == Tok::kDirective) {
      const Token& d = Next();
      if (d.text == "name" || d.text == "copyright") {
        const Token& s = Next();
        if (s.kind != Tok::kString) Fail(s.pos, "expected a string after ." + d.text);
        if (s.units.size() > 32000) Fail(s.pos, "." + d.text + " too long");
        (d.text == "name" ? info_.name : info_.copyright) = s.units;
      } else if (d.text == "flags") {
        info_.flags = Number(INT32_MIN, UINT32_MAX, "package flags");
      } else if (d.text == "part-flags") {
        info_.partFlags = Number(INT32_MIN, UINT32_MAX, "part flags");
      } else if (d.text == "part-type") {
        const Token& s = Next();
        if (s.kind != Tok::kString || s.units.size() != 4 ||
            std::any_of(s.units.begin(), s.units.end(), [](uint16_t u) { return u > 0xFF; }))
          Fail(s.pos, "expected a string of four 8-bit characters after .part-type");
        // The test above limits each unit to 0xFF, so the narrowing drops no bits.
        for (int k = 0; k < 4; k++) info_.partType[k] = static_cast<char>(s.units[k]);
      } else if (d.text == "map-class") {
        info_.mapClass = MapClassValue();
      } else if (d.text == "version") {
        info_.version = Number(0, UINT32_MAX, "version");
      } else if (d.text == "created") {
        const Token& s = Next();
        if (s.kind != Tok::kString) Fail(s.pos, "expected a date string after .created");
        info_.created = NewtonDate(s);
      } else if (d.text == "part-info" || d.text == "directory-extra") {
        (d.text == "part-info" ? info_.partInfo : info_.directoryExtra) = DirectoryBytes(Next(), d.text);
      } else {
        Fail(d.pos, "unknown package directive '." + d.text + "'");
      }
    }
  }

  // A string of 8-bit characters or x"..." bytes, for the directory.
  std::vector<uint8_t> DirectoryBytes(const Token& s, const std::string& directive) {
    // Hex bytes are taken as they are; a string gives one byte for each character, with no
    // terminator added.
    if (s.kind == Tok::kHexBytes) return s.bytes;
    if (s.kind != Tok::kString || std::any_of(s.units.begin(), s.units.end(), [](uint16_t u) { return u > 0xFF; }))
      Fail(s.pos, "expected a string of 8-bit characters or x\"...\" bytes after ." + directive);
    return std::vector<uint8_t>(s.units.begin(), s.units.end());
  }

  // "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", either with " UTC" after it: the
  // seconds since 1904-01-01 00:00:00 UTC, which must fit in 32 bits.
  static uint32_t NewtonDate(const Token& s) {
    std::string text(s.units.begin(), s.units.end());
    // The copy above keeps only the low byte of each unit, so U+0130 would pass for the digit '0'
    // (0x30). Clearing the text makes the length test below fail.
    if (std::any_of(s.units.begin(), s.units.end(), [](uint16_t u) { return u > 0x7F; })) text.clear();
    if (text.size() > 4 && text.compare(text.size() - 4, 4, " UTC") == 0) text.resize(text.size() - 4);
    int field[6] = {0, 0, 0, 0, 0, 0};
    // The length picks the shape: 10 characters mean a date alone, with the time left at 00:00:00,
    // and any other length has to match the long form.
    const char* shape = text.size() == 10 ? "dddd-dd-dd" : "dddd-dd-dd dd:dd:dd";
    bool ok = text.size() == std::strlen(shape);
    // Each digit extends the current field and each separator moves on to the next. "2000-01-02"
    // gives 2000, 1, 2 and three zeros. The long shape has five separators, so f stays within the
    // six fields.
    for (size_t k = 0, f = 0; ok && k < text.size(); k++) {
      if (shape[k] != 'd') {
        ok = text[k] == shape[k];
        f++;
      } else {
        ok = text[k] >= '0' && text[k] <= '9';
        field[f] = field[f] * 10 + (text[k] - '0');
      }
    }
    int year = field[0], month = field[1], day = field[2], hour = field[3], minute = field[4], second = field[5];
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested before the day because it indexes kDays; the && keeps month 0 or 13 from
    // reading outside the table.
    ok = ok && month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] + (month == 2 && leap) &&
         hour < 24 && minute < 60 && second < 60;
    if (!ok) Fail(s.pos, "expected a date \"YYYY-MM-DD HH:MM:SS\" (UTC) after .created");
    // Days from 1904-01-01: whole years, then the months of this one.
    int64_t days = 0;
    for (int y = 1904; y < year; y++) days += ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365;
    for (int m = 1; m < month; m++) days += kDays[m - 1] + (m == 2 && leap);
    // Counted in 64 bits so that the range test below sees the true value before it is narrowed.
    // For 1904-03-01 the months give 31 + 29 = 60 days, hence 60 * 86400 = 5184000 seconds. A year
    // before 1904 adds no days in the loop above and is caught by its own test.
    int64_t seconds = ((days + day - 1) * 24 + hour) * 3600 + minute * 60 + second;
    if (year < 1904 || seconds > int64_t{UINT32_MAX})
      Fail(s.pos, "date out of range (1904-01-01 00:00:00 to 2040-02-06 06:28:15)");
    return static_cast<uint32_t>(seconds);
  }

  // ---- objects ----
  Value SymbolVal(const std::string& name) { return pkg_.Symbol(name); }

  // A slot name: a bare name (any word, keywords included) or a quoted symbol.
  bool AtSlotName() const {
    // Looks two tokens ahead, because only the ':' tells a slot or class name from a label or
    // another value that begins with the same word.
    return (Peek().kind == Tok::kIdent || Peek().kind == Tok::kSymbol) && IsPunct(Peek(1), ':');
  }
  std::string SlotName() {
    const Token& t = Next();
    if (t.kind != Tok::kIdent && t.kind != Tok::kSymbol) Fail(t.pos, "expected a slot name, found " + Describe(t));
    return t.text;
  }

  // Names are compared with NamesEqual rather than ==, so two spellings that it takes as equal
  // also clash. A new name is added to `seen` with its position, which a later clash quotes.
  void CheckDuplicate(std::vector<std::pair<std::string, Pos>>& seen, const std::string& name, Pos pos,
                      const char* what) {
    for (const auto& [other, at] : seen)
      if (NamesEqual(other.c_str(), name.c_str()))
        Fail(pos, std::string("duplicate ") + what + " '" + name + "' (first at " + PosText(at) + ")");
    seen.emplace_back(name, pos);
  }

  // ---- values ----
  Value ParseValue() {
    // Nested values come back through here, including the literals and directive values inside
    // functions, so depth_ counts all the levels now open.
    if (++depth_ > kMaxNesting) Fail(Peek().pos, "values nested too deeply");
    Value v = ParseValueInner();
    depth_--;
    return v;
  }

  // Only looks at the first token; each case consumes it. A punctuation mark that opens neither an
  // array nor a frame drops out of the switch to the error at the end.
  Value ParseValueInner() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::kInt: return Value::Word(IntegerWord(Next()));
      case Tok::kReal: return pkg_.Real(Next().real);
      case Tok::kChar: return Value::Word(MakeCharacter(Next().code));
      case Tok::kString: return pkg_.String(Next().units);
      case Tok::kSymbol: return SymbolVal(Next().text);
      case Tok::kMagic: {
        // The index has to stay below 2^30 so that the shift by two loses no bits. The low two
        // bits are then set to 3: index 5 gives 5 * 4 + 3 = 23. `prefixed` is true because the
        // token is not a kInt.
        uint32_t n = Number(0, (int64_t{1} << 30) - 1, "magic pointer index", true);
        return Value::Word((n << 2) | 3u);
      }
      // The word is stored exactly as written, with no tag bits added.
      case Tok::kRawWord: return Value::Word(Number(INT32_MIN, UINT32_MAX, "raw word", true));
      case Tok::kPunct:
        if (IsPunct(t, '[')) return ParseArray();
        if (IsPunct(t, '{')) return ParseFrame();
        break;
      case Tok::kIdent: return ParseNamed();
      default: break;
    }
    Fail(t.pos, "expected a value, found " + Describe(t));
  }

  Value ParseNamed() {
    const Token& t = Next();
    const std::string& w = t.text;
    // Tested before the keywords, so that `nil = 1` is refused as a label name instead of being
    // read as nil with a stray '=' after it.
    if (IsPunct(Peek(), '=')) return ParseLabelDefinition(t);
    if (w == "nil") return Nil();
    if (w == "true") return Value::Word(TRUEREF);
    if (w == "inf") return pkg_.Real(HUGE_VAL);
    if (w == "nan") return pkg_.Real(pkgbuild::QuietNaN());
    if (w == "func") return ParseFunction(t.pos);
    if (w == "map" || w == "frame" || w == "array" || w == "binary" || w == "object" || w == "real" ||
        w == "string") {
      // Both parentheses are handled here. The ParseRaw functions and ParseClassedString start
      // after the '(' and have to leave the ')' in place for Expect below.
      if (!IsPunct(Peek(), '(')) Fail(Peek().pos, "expected '(' after " + w);
      Next();
      Value v = w == "map"     ? ParseRawMap()
              : w == "frame" ? ParseRawFrame()
              : w == "array" ? ParseRawArray()
              : w == "real"  ? ParseRawReal()
              : w == "string" ? ParseClassedString()
                             : ParseRawBinary(w == "object");
      Expect(')');
      return v;
    }
    // The words still left at this point are end, locals, long and bytes, which mean something
    // only in a function.
    if (IsReserved(w)) Fail(t.pos, "'" + w + "' cannot be used here");
    // The label may be defined further on, so the use is only noted with its position; CheckLabels
    // looks for the definition once everything has been read.
    labelUses_.emplace_back(w, t.pos);
    return Value::Alias(w, t.pos);
  }

  // `name = value` labels the value; the result refers through the label so
  // that every use of the name, this one included, is the same value.
  Value ParseLabelDefinition(const Token& name) {
    if (IsReserved(name.text)) Fail(name.pos, "'" + name.text + "' cannot name a label");
    auto it = labelPositions_.find(name.text);
    if (it != labelPositions_.end())
      Fail(name.pos, "label '" + name.text + "' defined twice (first at " + PosText(it->second) + ")");
    // Recorded before the value is read, so that a second definition of the same name inside that
    // value is caught as well. The value may also mention its own label, as in a = [a], since a
    // use is only a name until the end.
    labelPositions_[name.text] = name.pos;
    Next();  // '='
    Value v = ParseValue();
    pkg_.DefineAlias(name.text, v);
    return Value::Alias(name.text, name.pos);
  }

  // The class is optional: [point: 1, 2] has the symbol point as its class, and [1, 2] has nil.
  // Any other value before a ':' is also taken as the class.
  Value ParseArray() {
    Next();  // '['
    Value cls = Nil();
    std::vector<Value> elements;
    // Has to come before ParseValue, which would take the bare name for a label use and later
    // report it as undefined.
    if (AtSlotName()) {
      cls = SymbolVal(SlotName());
      Next();  // ':'
    } else if (!IsPunct(Peek(), ']')) {
      // Whether this is the class or the first element shows only at the token after it.
      Value first = ParseValue();
      if (Accept(':')) {
        cls = first;
      } else {
        elements.push_back(first);
        ExpectSeparator(']');
      }
    }
    // The array is made once its class is known, so objects within the class or the first element
    // are made before it, and those of later elements after it.
    int a = pkg_.NewObject(kArrayKind, cls);
    for (const Value& e : elements) pkg_.AppendRef(a, e);
    while (!Accept(']')) {
      pkg_.AppendRef(a, ParseValue());
      ExpectSeparator(']');
    }
    return Value::Object(a);
  }

  // {a: 1, b: 2 | c: 3}: each '|' closes a group of names that goes into the
  // supermap of the names after it. `.map-class N` at the start of a group
  // gives the class of that group's map and of the maps after it, down to the
  // frame's own map; before it the class is that of the file.
  Value ParseFrame() {
    Next();  // '{'
    // The frame is made before its values and has nil for its map until all the names are known;
    // SetClass then fills it in.
    int f = pkg_.NewObject(kFrameKind, Nil());
    struct Group {
      int32_t mapClass;
      std::vector<std::string> names;
    };
    // There is at least one group, so `{}` still gets a map, one without names. In {a: 1, b: 2 |
    // c: 3} the groups become [a, b] and [c], while the values 1, 2, 3 are appended to the one
    // frame in text order, which is the order of the names from the outermost supermap down.
    std::vector<Group> groups{{info_.mapClass, {}}};
    // groupStart goes false at the first slot of a group and stays true after a .map-class;
    // classGiven is what catches a second directive there.
    bool groupStart = true, classGiven = false;
    // Covers the whole frame and not one group, because a name in a supermap would clash with the
    // same name in a map below it.
    std::vector<std::pair<std::string, Pos>> seen;
    while (!Accept('}')) {
      if (Accept('|')) {
        // The new group inherits the class of the one before it, until a .map-class of its own
        // replaces it.
        groups.push_back({groups.back().mapClass, {}});
        groupStart = true;
        classGiven = false;
        continue;
      }
      Pos at = Peek().pos;
      if (Peek().kind == Tok::kDirective) {
        const Token& d = Next();
        if (d.text != "map-class") Fail(at, "unknown frame directive '." + d.text + "' (only .map-class)");
        if (classGiven) Fail(at, ".map-class given twice for one map");
        if (!groupStart) Fail(at, ".map-class goes before the slots of its map: first in the frame or after '|'");
        groups.back().mapClass = MapClassValue();
        classGiven = true;
        ExpectSeparator('}', '|');
        continue;
      }
      groupStart = false;
      if (!AtSlotName()) Fail(at, "expected a slot name and ':', found " + Describe(Peek()));
      std::string name = SlotName();
      Next();  // ':'
      CheckDuplicate(seen, name, at, "slot name");
      groups.back().names.push_back(name);
      pkg_.AppendRef(f, ParseValue());
      ExpectSeparator('}', '|');
    }
    Value map = Nil();
    // Each map becomes the supermap of the next. For the groups [a, b] and [c] the first round
    // makes a map of a and b over nil, the second a map of c over that one, and the second is the
    // frame's map.
    for (const Group& group : groups) map = pkg_.Map(map, group.names, group.mapClass);
    pkg_.SetClass(f, map);
    return Value::Object(f);
  }

  // Reads map(class: N, super: M, names...), where both prefixes are optional but have to come in
  // this order.
  Value ParseRawMap() {
    int32_t mapClass = info_.mapClass;
    // The ':' is needed to take the word as a prefix, so map(class, super) is a map with two slots
    // of those names.
    if (IsIdent(Peek(), "class") && IsPunct(Peek(1), ':')) {
      Next();
      Next();
      mapClass = MapClassValue();
      ExpectSeparator(')');
    }
    Value super = Nil();
    if (IsIdent(Peek(), "super") && IsPunct(Peek(1), ':')) {
      Next();
      Next();
      super = ParseValue();
      ExpectSeparator(')');
    }
    std::vector<std::string> names;
    while (!IsPunct(Peek(), ')')) {
      names.push_back(SlotName());
      ExpectSeparator(')');
    }
    return pkg_.Map(super, names, mapClass);
  }

  // frame(M, v...) and array(C, v...): the first value is the class/map word.
  Value ParseRawSlots(uint8_t kind) {
    // Made with a nil class first, so that the object comes before whatever its class or map value
    // creates.
    int o = pkg_.NewObject(kind, Nil());
    pkg_.SetClass(o, ParseValue());
    while (Accept(',')) {
      // Allows a comma before the ')', which is left for ParseNamed.
      if (IsPunct(Peek(), ')')) break;
      pkg_.AppendRef(o, ParseValue());
    }
    return Value::Object(o);
  }
  Value ParseRawFrame() { return ParseRawSlots(kFrameKind); }
  Value ParseRawArray() { return ParseRawSlots(kArrayKind); }

  Value ParseRawReal() {
    const Token& t = Next();
    // The number is the bit pattern and not the value: real(1) has only the lowest bit set and is
    // not 1.0. All 64 bits may be used, hence no sign.
    if (t.kind != Tok::kInt || t.negative) Fail(t.pos, "expected the 64 bits of a real");
    return pkg_.RealBits(t.magnitude);
  }

  // string(C, "text"): the bytes of "text" (UTF-16 big-endian, 0 unit
  // last) under the class C, for strings whose class is spelt 'string.
  Value ParseClassedString() {
    int o = pkg_.NewObject(kBinaryKind, Nil());
    pkg_.SetClass(o, ParseValue());
    Expect(',');
    const Token& t = Next();
    if (t.kind != Tok::kString) Fail(t.pos, "expected the text of string(...), found " + Describe(t));
    pkg_.AppendBytes(o, pkgbuild::StringPayload(t.units));
    Accept(',');
    return Value::Object(o);
  }

  // binary(C, pieces...) and object(flags, C, pieces...). A piece is x"..."
  // bytes or a value, which takes one Ref word.
  Value ParseRawBinary(bool anyKind) {
    // binary(...) has its flag byte fixed here, whereas object(...) reads one from the text and so
    // can give the object any kind.
    uint8_t flags = kBinaryKind;
    if (anyKind) {
      flags = static_cast<uint8_t>(Number(0, 255, "flag byte"));
      Expect(',');
    }
    int o = pkg_.NewObject(flags, Nil());
    pkg_.SetClass(o, ParseValue());
    while (Accept(',')) {
      if (IsPunct(Peek(), ')')) break;
      if (Peek().kind == Tok::kHexBytes) {
        pkg_.AppendBytes(o, Next().bytes);
      } else {
        pkg_.AppendRef(o, ParseValue());
      }
    }
    return Value::Object(o);
  }

  // ---- functions ----
  // A function under construction and its branch labels by name.
  struct FunctionScope {
    pkgbuild::Function& f;
    // The position stays empty while a label has only been mentioned by an instruction; a position
    // here means that it is bound. These names belong to one function and are separate from the
    // value labels in labelPositions_.
    std::map<std::string, std::pair<pkgbuild::Label, std::optional<Pos>>> labels;  // where bound
  };

  // Reads the arguments, then the locals, then the body. The CodeBlock it returns can be placed in
  // other objects at once, though Run completes the function only after the whole text is read.
  Value ParseFunction(Pos at) {
    pkgbuild::Function& f = pkg_.BeginFunction(at);
    // The pointer is used again at the end of Run, so the package must keep the function at this
    // address when more functions begin.
    functions_.push_back(&f);
    std::vector<std::pair<std::string, Pos>> seen;
    // The slots that a function has from the start count as taken, so no argument or local can
    // repeat one; such a clash quotes the position of the func.
    for (const std::string& fixed : f.slotNames()) seen.emplace_back(fixed, at);
    Expect('(');
    while (!Accept(')')) {
      Pos p = Peek().pos;
      std::string name = SlotName();
      CheckDuplicate(seen, name, p, "argument or local");
      f.AddArgument(name);
      ExpectSeparator(')');
    }
    // Several locals lists may follow each other. Each needs at least one name, and a comma has to
    // be followed by another.
    while (IsIdent(Peek(), "locals")) {
      Next();
      do {
        Pos p = Peek().pos;
        std::string name = SlotName();
        CheckDuplicate(seen, name, p, "argument or local");
        f.AddLocal(name);
      } while (Accept(','));
    }
    FunctionScope scope{f, {}};
    ParseBody(scope);
    return f.codeBlock();
  }

  // The first mention creates the label, be it a branch or the binding. For `branch done` ahead of
  // `done:` the branch makes the label, and the binding later finds the same one, which is how
  // forward jumps work.
  pkgbuild::Label LabelNamed(FunctionScope& scope, const std::string& name) {
    auto it = scope.labels.find(name);
    if (it == scope.labels.end())
      it = scope.labels.emplace(name, std::make_pair(scope.f.NewLabel(name), std::optional<Pos>())).first;
    return it->second.first;
  }

  void ParseBody(FunctionScope& scope) {
    for (;;) {
      const Token& t = Peek();
      // Reported at the func, since the end of the file would not show which function is open.
      if (t.kind == Tok::kEnd) Fail(scope.f.pos(), "func without 'end'");
      if (IsIdent(t, "end")) {
        Next();
        return;
      }
      if (t.kind == Tok::kDirective) {
        ParseFunctionDirective(scope.f);
        continue;
      }
      if (t.kind != Tok::kIdent) Fail(t.pos, "expected an instruction, found " + Describe(t));
      // Tested before the instruction is read, so a mnemonic followed by ':' is a label.
      if (IsPunct(Peek(1), ':')) {
        if (IsReserved(t.text)) Fail(t.pos, "'" + t.text + "' cannot name a label");
        pkgbuild::Label label = LabelNamed(scope, t.text);
        // LabelNamed has just made sure of this entry, so the lookup does not insert an empty one.
        std::optional<Pos>& bound = scope.labels[t.text].second;
        if (bound) Fail(t.pos, "branch label '" + t.text + "' defined twice (first at " + PosText(*bound) + ")");
        bound = t.pos;
        scope.f.Bind(label);
        Next();
        Next();
        continue;
      }
      ParseInstruction(scope);
    }
  }

  // Finds the optional field of the function that the directive sets. Directives may stand between
  // instructions as well as before them.
  void ParseFunctionDirective(pkgbuild::Function& f) {
    const Token& d = Next();
    std::optional<Value>* slot = d.text == "numArgs"        ? &f.numArgsOverride
                                 : d.text == "argFrame"     ? &f.argFrameOverride
                                 : d.text == "literals"     ? &f.literalsOverride
                                 : d.text == "class"        ? &f.classOverride
                                 : d.text == "nextArgFrame" ? &f.nextArgFrame
                                 : d.text == "debuggerInfo" ? &f.debuggerInfo
                                 : d.text == "positions"    ? &f.positions
                                                            : nullptr;
    if (!slot) Fail(d.pos, "unknown function directive '." + d.text + "'");
    // The test is whether a value was given and not what it is, so an explicit nil counts and a
    // second directive is still refused.
    if (slot->has_value()) Fail(d.pos, "." + d.text + " given twice");
    *slot = ParseValue();
  }

  void ParseInstruction(FunctionScope& scope) {
    Pos at = Peek().pos;
    if (IsIdent(Peek(), "bytes")) {
      // Line ends are not tokens, so the line number is what ends the list: numbers and hex bytes
      // are taken only while they stand on the line of the word `bytes`.
      int line = Next().pos.line;
      std::vector<uint8_t> raw;
      while (Peek().pos.line == line && (Peek().kind == Tok::kInt || Peek().kind == Tok::kHexBytes)) {
        if (Peek().kind == Tok::kHexBytes) {
          const auto& b = Next().bytes;
          raw.insert(raw.end(), b.begin(), b.end());
        } else {
          raw.push_back(static_cast<uint8_t>(Number(0, 255, "byte")));
        }
      }
      if (raw.empty()) Fail(at, "expected bytes after 'bytes'");
      scope.f.EmitBytes(std::move(raw), at);
      return;
    }
    bool forceLong = false;
    if (IsIdent(Peek(), "long")) {
      Next();
      forceLong = true;
      if (Peek().kind != Tok::kIdent) Fail(Peek().pos, "expected a mnemonic after 'long', found " + Describe(Peek()));
    }
    const Token& mt = Next();
    const pkgbuild::Mnemonic* m = pkgbuild::FindMnemonic(mt.text);
    if (!m) Fail(mt.pos, "unknown mnemonic '" + mt.text + "'");
    // A simple instruction has its selector as the operand, taken from the table, so nothing more
    // is read from the text.
    if (m->simple) {
      scope.f.Emit(m->opcode, m->selector, at, forceLong);
      return;
    }
    if (Peek().kind == Tok::kRawOperand) {
      // A raw operand goes in without the checks ParseOperand makes for the mnemonic's kind. The
      // mask keeps 16 bits, so -1 and 65535 give the same 0xFFFF.
      scope.f.Emit(m->opcode, Number(-32768, 65535, "raw operand", true) & 0xFFFFu, at, forceLong);
      return;
    }
    ParseOperand(scope, *m, at, forceLong);
  }

  void ParseOperand(FunctionScope& scope, const pkgbuild::Mnemonic& m, Pos at, bool forceLong) {
    pkgbuild::Function& f = scope.f;
    const Token& t = Peek();
    auto emit = [&](uint32_t b) { f.Emit(m.opcode, b, at, forceLong); };
    switch (m.operand) {
      case Operand::kNone: emit(0); return;
      case Operand::kLiteral:
        // push takes any value as its literal, even a nested function; the other instructions of
        // this kind take just a name, which becomes a symbol.
        if (m.opcode == kOpPush) {
          f.EmitLiteral(m.opcode, ParseValue(), at, forceLong);
        } else {
          // find-var x and find-var 'x both name the variable.
          if (t.kind != Tok::kIdent && t.kind != Tok::kSymbol)
            Fail(t.pos, std::string(m.name) + " takes a variable name, found " + Describe(t));
          f.EmitLiteral(m.opcode, SymbolVal(Next().text), at, forceLong);
        }
        return;
      case Operand::kSigned: {
        Ref word;
        if (t.kind == Tok::kInt) {
          word = IntegerWord(t);
        } else if (t.kind == Tok::kChar) {
          word = MakeCharacter(t.code);
        } else if (IsIdent(t, "nil") || IsIdent(t, "true")) {
          // nil and true are identifiers too, so they have to be sorted out before the
          // branch-label case below.
          word = t.text == "nil" ? NILREF : TRUEREF;
        } else if (t.kind == Tok::kIdent) {
          // A branch label: its offset as an integer (a handler's pc).
          f.EmitOffsetConstant(LabelNamed(scope, Next().text), at);
          return;
        } else {
          Fail(t.pos, "push-constant takes an integer, nil, true, a character or a label, found " + Describe(t));
        }
        int32_t s = static_cast<int32_t>(word);
        // The limit applies to the Ref and not to the number written. An integer Ref is four times
        // its number, so 8191 gives 32764 and fits, while 8192 gives 32768 and does not.
        if (s < -32768 || s > 32767) Fail(t.pos, "push-constant value does not fit in 16 bits");
        // The cases that get here have only looked at the token; the label case consumed its own
        // and returned.
        Next();
        emit(word & 0xFFFFu);
        return;
      }
      case Operand::kCount: emit(Number(0, 65535, "count")); return;
      case Operand::kTarget:
        if (t.kind == Tok::kIdent) {
          f.EmitBranch(m.opcode, LabelNamed(scope, Next().text), at, forceLong);
        } else {
          // A number is encoded as written and is not tied to a label.
          emit(Number(0, 65535, "branch target"));
        }
        return;
      case Operand::kSlot:
        emit(NamedOperand([&f](const std::string& n) { return f.SlotIndex(n); },
                          [](const std::string& n) { return "'" + n + "' is not an argument or local"; },
                          "slot index"));
        return;
      case Operand::kFlag: emit(Number(0, 1, "path flag")); return;
      case Operand::kPrimitive:
        emit(NamedOperand(pkgbuild::FindPrimitive,
                          [](const std::string& n) { return "unknown primitive function '" + n + "'"; },
                          "primitive function index"));
        return;
    }
  }

  // An operand given by a name (`index` gives its number, or -1 for an
  // unknown name) or as a number.
  template <typename Index, typename Unknown>
  uint32_t NamedOperand(Index index, Unknown unknown, const std::string& what) {
    const Token& t = Peek();
    // A number skips the lookup and is held only to 16 bits, so an index without a name can still
    // be written.
    if (t.kind != Tok::kIdent) return Number(0, 65535, what);
    int k = index(t.text);
    if (k < 0) Fail(t.pos, unknown(t.text));
    Next();
    return static_cast<uint32_t>(k);
  }

  // ---- after the whole text is read ----
  void CheckLabels() {
    // The uses are kept in text order, so the first undefined one is reported.
    for (const auto& [name, pos] : labelUses_)
      if (!pkg_.IsAliasDefined(name)) Fail(pos, "undefined label '" + name + "'");
    // Goes through the defined labels in name order, including those that nothing uses.
    for (const auto& [name, pos] : labelPositions_) pkg_.Resolve(Value::Alias(name, pos));
  }

  std::vector<Token> t_;
  // The next token to read; it stays at or below the index of the last one.
  size_t i_ = 0;
  pkgbuild::Package& pkg_;
  // Refers to pkg_.info, so the directives write straight into the package.
  pkgbuild::PackageInfo& info_;
  int depth_ = 0;
  std::vector<pkgbuild::Function*> functions_;                // in the order they begin
  std::map<std::string, Pos> labelPositions_;                 // where each label is defined
  std::vector<std::pair<std::string, Pos>> labelUses_;        // in text order
};

}  // namespace

// The text is split into tokens in full before parsing starts, so an error from Tokenize comes
// ahead of any parse error.
Pos Parse(const std::string& text, pkgbuild::Package& pkg) { return Parser(Tokenize(text), pkg).Run(); }

}  // namespace ktrasm
