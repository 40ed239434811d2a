// The parser: assembler text to the object graph, functions to CodeBlock
// frames. Mnemonics and primitive names come from the VM's own tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>

#include "asm/asm_internal.h"
#include "builtins/fqfn_table.h"
#include "interpreter/instructions.h"
#include "objects/ref.h"
#include "objects/symbols.h"

namespace ktrasm {

namespace {

struct Mnemonic {
  const char* name;
  uint8_t opcode;
  bool simple;       // opcode 0: the selector is B
  uint8_t selector;
  Operand operand;
};

const Mnemonic kMnemonics[] = {
#define KTR_ASM_OPCODE(op, name, mnemonic, operand, effect) {mnemonic, op, false, 0, Operand::operand},
    KTR_OPCODES(KTR_ASM_OPCODE)
#undef KTR_ASM_OPCODE
#define KTR_ASM_SIMPLE(b, name, mnemonic, effect) {mnemonic, kOpSimple, true, b, Operand::kNone},
    KTR_SIMPLE_INSTRUCTIONS(KTR_ASM_SIMPLE)
#undef KTR_ASM_SIMPLE
};

const char* const kPrimitiveNames[kFqfnCount] = {
#define KTR_ASM_FQFN(index, name, member, operands) name,
    KTR_FQFN_TABLE(KTR_ASM_FQFN)
#undef KTR_ASM_FQFN
};

// Words with a meaning of their own where a value or an instruction is read;
// they cannot name labels (slot names may still use them).
const char* const kReserved[] = {"nil",   "true",  "inf",   "nan",    "func",   "end",    "map",  "frame",
                                 "array", "binary", "object", "real", "string", "locals", "long", "bytes"};

const char* const kArgFrameFixed[] = {"_nextArgFrame", "_parent", "_implementor"};

constexpr int kMaxNesting = 500;

bool IsReserved(const std::string& name) {
  for (const char* r : kReserved)
    if (name == r) return true;
  return false;
}

const Mnemonic* FindMnemonic(const std::string& name) {
  for (const Mnemonic& m : kMnemonics)
    if (name == m.name) return &m;
  return nullptr;
}

void PutBE32(std::vector<uint8_t>& out, uint32_t w) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
}

std::string PosText(Pos p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

// One instruction, or raw bytes, of a function body.
struct Instr {
  Pos pos;
  bool isRaw = false;
  std::vector<uint8_t> raw;
  uint8_t opcode = 0;
  uint32_t b = 0;
  bool forceLong = false;
  std::string target;      // branch label; B is its offset
  bool hasLiteral = false; // B is the index of `literal` among the literals
  Val literal;
};

struct Function {
  Pos pos;
  int codeBlock = -1, instructions = -1, literals = -1, argFrame = -1;
  std::vector<std::string> slotNames;  // the argument frame's, fixed three first
  size_t numArgs = 0;
  std::vector<Instr> code;
  std::map<std::string, std::pair<size_t, Pos>> labels;  // label -> index of the next instruction
  std::optional<Val> numArgsOverride, argFrameOverride, literalsOverride, classOverride;
  std::optional<Val> nextArgFrame, debuggerInfo;  // slot 0 of the argument frame; a DebuggerInfo slot
};

class Parser {
 public:
  Parser(std::vector<Token> tokens, Graph& graph, PackageInfo& info)
      : t_(std::move(tokens)), g_(graph), info_(info) {}

  Pos Run() {
    ParseDirectives();
    int root = g_.Add(kArrayKind, Val::Word(NILREF));
    Pos where = Peek().pos;
    if (Peek().kind == Tok::kEnd) Fail(where, "expected the part frame");
    Val top = ParseValue();
    g_.AddRef(root, top);
    if (Peek().kind != Tok::kEnd) Fail(Peek().pos, "expected end of file after the part frame, found " + Describe(Peek()));
    CheckLabels();
    for (Function& f : functions_) Finish(f);
    return where;
  }

 private:
  // ---- tokens ----
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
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
    bool tooBig = t.negative ? t.magnitude > static_cast<uint64_t>(-low) : t.magnitude > static_cast<uint64_t>(high);
    if (tooBig || (t.negative && low == 0 && t.magnitude != 0))
      Fail(t.pos, what + " out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    return t.negative ? -static_cast<int64_t>(t.magnitude) : static_cast<int64_t>(t.magnitude);
  }
  uint32_t Number(int64_t low, int64_t high, const std::string& what, bool prefixed = false) {
    return static_cast<uint32_t>(SignedValue(Next(), low, high, what, prefixed));
  }
  // The class word of a map is an integer Ref.
  int32_t MapClassValue() {
    return static_cast<int32_t>(SignedValue(Next(), -(int64_t{1} << 29), (int64_t{1} << 29) - 1, "map class"));
  }
  Ref IntegerWord(const Token& t) {
    return IntegerToRef(static_cast<int32_t>(SignedValue(t, -(int64_t{1} << 29), (int64_t{1} << 29) - 1, "integer")));
  }

  // ---- package directives ----
  void ParseDirectives() {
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
    if (s.kind == Tok::kHexBytes) return s.bytes;
    if (s.kind != Tok::kString || std::any_of(s.units.begin(), s.units.end(), [](uint16_t u) { return u > 0xFF; }))
      Fail(s.pos, "expected a string of 8-bit characters or x\"...\" bytes after ." + directive);
    return std::vector<uint8_t>(s.units.begin(), s.units.end());
  }

  // "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", either with " UTC" after it: the
  // seconds since 1904-01-01 00:00:00 UTC, which must fit in 32 bits.
  static uint32_t NewtonDate(const Token& s) {
    std::string text(s.units.begin(), s.units.end());
    if (std::any_of(s.units.begin(), s.units.end(), [](uint16_t u) { return u > 0x7F; })) text.clear();
    if (text.size() > 4 && text.compare(text.size() - 4, 4, " UTC") == 0) text.resize(text.size() - 4);
    int field[6] = {0, 0, 0, 0, 0, 0};
    const char* shape = text.size() == 10 ? "dddd-dd-dd" : "dddd-dd-dd dd:dd:dd";
    bool ok = text.size() == std::strlen(shape);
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
    ok = ok && month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] + (month == 2 && leap) &&
         hour < 24 && minute < 60 && second < 60;
    if (!ok) Fail(s.pos, "expected a date \"YYYY-MM-DD HH:MM:SS\" (UTC) after .created");
    // Days from 1904-01-01: whole years, then the months of this one.
    int64_t days = 0;
    for (int y = 1904; y < year; y++) days += ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365;
    for (int m = 1; m < month; m++) days += kDays[m - 1] + (m == 2 && leap);
    int64_t seconds = ((days + day - 1) * 24 + hour) * 3600 + minute * 60 + second;
    if (year < 1904 || seconds > int64_t{UINT32_MAX})
      Fail(s.pos, "date out of range (1904-01-01 00:00:00 to 2040-02-06 06:28:15)");
    return static_cast<uint32_t>(seconds);
  }

  // ---- objects ----
  int Symbol(const std::string& name) {
    auto it = symbols_.find(name);
    if (it != symbols_.end()) return it->second;
    int s = g_.Add(kBinaryKind, Val::Word(kSymbolClass));
    Piece p;
    PutBE32(p.bytes, SymbolHash(name.c_str()));
    p.bytes.insert(p.bytes.end(), name.begin(), name.end());
    p.bytes.push_back(0);
    g_.objects[s].payload.push_back(std::move(p));
    symbols_[name] = s;
    return s;
  }
  Val SymbolVal(const std::string& name) { return Val::Object(Symbol(name)); }

  int BinaryOf(const std::string& className, std::vector<uint8_t> bytes) {
    Val cls = SymbolVal(className);
    int o = g_.Add(kBinaryKind, cls);
    Piece p;
    p.bytes = std::move(bytes);
    g_.objects[o].payload.push_back(std::move(p));
    return o;
  }

  static std::vector<uint8_t> StringBytes(const std::vector<uint16_t>& units) {
    std::vector<uint8_t> bytes;
    for (uint16_t u : units) {
      bytes.push_back(static_cast<uint8_t>(u >> 8));
      bytes.push_back(static_cast<uint8_t>(u));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }
  int StringObject(const std::vector<uint16_t>& units) { return BinaryOf("String", StringBytes(units)); }

  int RealObject(uint64_t bits) {
    std::vector<uint8_t> bytes;
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
    return BinaryOf("Real", std::move(bytes));
  }
  int RealObject(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return RealObject(bits);
  }

  // A frame map: the class of .map-class (0 unless given), the supermap, the
  // slot names. Maps with the same class, supermap object (or nil) and names
  // are one object. CodeBlock frames ask for class 0 whatever .map-class says.
  int Map(int superObject, const std::vector<std::string>& names) { return Map(superObject, names, info_.mapClass); }
  int Map(int superObject, const std::vector<std::string>& names, int32_t mapClass) {
    auto key = std::make_tuple(mapClass, superObject, names);
    auto it = maps_.find(key);
    if (it != maps_.end()) return it->second;
    int m = g_.Add(kArrayKind, Val::Word(IntegerToRef(mapClass)));
    maps_[key] = m;
    g_.AddRef(m, superObject < 0 ? Val::Word(NILREF) : Val::Object(superObject));
    for (const std::string& n : names) g_.AddRef(m, SymbolVal(n));
    return m;
  }

  // A slot name: a bare name (any word, keywords included) or a quoted symbol.
  bool AtSlotName() const {
    return (Peek().kind == Tok::kIdent || Peek().kind == Tok::kSymbol) && IsPunct(Peek(1), ':');
  }
  std::string SlotName() {
    const Token& t = Next();
    if (t.kind != Tok::kIdent && t.kind != Tok::kSymbol) Fail(t.pos, "expected a slot name, found " + Describe(t));
    return t.text;
  }

  void CheckDuplicate(std::vector<std::pair<std::string, Pos>>& seen, const std::string& name, Pos pos,
                      const char* what) {
    for (const auto& [other, at] : seen)
      if (NamesEqual(other.c_str(), name.c_str()))
        Fail(pos, std::string("duplicate ") + what + " '" + name + "' (first at " + PosText(at) + ")");
    seen.emplace_back(name, pos);
  }

  // ---- values ----
  Val ParseValue() {
    if (++depth_ > kMaxNesting) Fail(Peek().pos, "values nested too deeply");
    Val v = ParseValueInner();
    depth_--;
    return v;
  }

  Val ParseValueInner() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::kInt: return Val::Word(IntegerWord(Next()));
      case Tok::kReal: return Val::Object(RealObject(Next().real));
      case Tok::kChar: return Val::Word(MakeCharacter(Next().code));
      case Tok::kString: return Val::Object(StringObject(Next().units));
      case Tok::kSymbol: return SymbolVal(Next().text);
      case Tok::kMagic: {
        uint32_t n = Number(0, (int64_t{1} << 30) - 1, "magic pointer index", true);
        return Val::Word((n << 2) | 3u);
      }
      case Tok::kRawWord: return Val::Word(Number(INT32_MIN, UINT32_MAX, "raw word", true));
      case Tok::kPunct:
        if (IsPunct(t, '[')) return ParseArray();
        if (IsPunct(t, '{')) return ParseFrame();
        break;
      case Tok::kIdent: return ParseNamed();
      default: break;
    }
    Fail(t.pos, "expected a value, found " + Describe(t));
  }

  Val ParseNamed() {
    const Token& t = Next();
    const std::string& w = t.text;
    if (IsPunct(Peek(), '=')) return ParseLabelDefinition(t);
    if (w == "nil") return Val::Word(NILREF);
    if (w == "true") return Val::Word(TRUEREF);
    if (w == "inf") return Val::Object(RealObject(HUGE_VAL));
    if (w == "nan") return Val::Object(RealObject(QuietNaN()));
    if (w == "func") return ParseFunction(t.pos);
    if (w == "map" || w == "frame" || w == "array" || w == "binary" || w == "object" || w == "real" ||
        w == "string") {
      if (!IsPunct(Peek(), '(')) Fail(Peek().pos, "expected '(' after " + w);
      Next();
      Val v = w == "map"     ? ParseRawMap()
              : w == "frame" ? ParseRawFrame()
              : w == "array" ? ParseRawArray()
              : w == "real"  ? ParseRawReal()
              : w == "string" ? ParseClassedString()
                             : ParseRawBinary(w == "object");
      Expect(')');
      return v;
    }
    if (IsReserved(w)) Fail(t.pos, "'" + w + "' cannot be used here");
    Val ref;
    ref.kind = Val::kLabel;
    ref.label = w;
    ref.pos = t.pos;
    g_.labelUses.emplace_back(w, t.pos);
    return ref;
  }

  // `name = value` labels the value; the result refers through the label so
  // that every use of the name, this one included, is the same value.
  Val ParseLabelDefinition(const Token& name) {
    if (IsReserved(name.text)) Fail(name.pos, "'" + name.text + "' cannot name a label");
    auto it = g_.labelPositions.find(name.text);
    if (it != g_.labelPositions.end())
      Fail(name.pos, "label '" + name.text + "' defined twice (first at " + PosText(it->second) + ")");
    g_.labelPositions[name.text] = name.pos;
    Next();  // '='
    Val v = ParseValue();
    g_.labels[name.text] = v;
    Val ref;
    ref.kind = Val::kLabel;
    ref.label = name.text;
    ref.pos = name.pos;
    return ref;
  }

  Val ParseArray() {
    Next();  // '['
    Val cls = Val::Word(NILREF);
    std::vector<Val> elements;
    if (AtSlotName()) {
      cls = SymbolVal(SlotName());
      Next();  // ':'
    } else if (!IsPunct(Peek(), ']')) {
      Val first = ParseValue();
      if (Accept(':')) {
        cls = first;
      } else {
        elements.push_back(first);
        ExpectSeparator(']');
      }
    }
    int a = g_.Add(kArrayKind, cls);
    for (const Val& e : elements) g_.AddRef(a, e);
    while (!Accept(']')) {
      g_.AddRef(a, ParseValue());
      ExpectSeparator(']');
    }
    return Val::Object(a);
  }

  // {a: 1, b: 2 | c: 3}: each '|' closes a group of names that goes into the
  // supermap of the names after it. `.map-class N` at the start of a group
  // gives the class of that group's map and of the maps after it, down to the
  // frame's own map; before it the class is that of the file.
  Val ParseFrame() {
    Next();  // '{'
    int f = g_.Add(kFrameKind, Val::Word(NILREF));
    struct Group {
      int32_t mapClass;
      std::vector<std::string> names;
    };
    std::vector<Group> groups{{info_.mapClass, {}}};
    bool groupStart = true, classGiven = false;
    std::vector<std::pair<std::string, Pos>> seen;
    while (!Accept('}')) {
      if (Accept('|')) {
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
      g_.AddRef(f, ParseValue());
      ExpectSeparator('}', '|');
    }
    int map = -1;
    for (const Group& group : groups) map = Map(map, group.names, group.mapClass);
    g_.objects[f].cls = Val::Object(map);
    return Val::Object(f);
  }

  Val ParseRawMap() {
    int32_t mapClass = info_.mapClass;
    if (IsIdent(Peek(), "class") && IsPunct(Peek(1), ':')) {
      Next();
      Next();
      mapClass = MapClassValue();
      ExpectSeparator(')');
    }
    Val super = Val::Word(NILREF);
    bool explicitSuper = false;
    if (IsIdent(Peek(), "super") && IsPunct(Peek(1), ':')) {
      Next();
      Next();
      super = ParseValue();
      explicitSuper = true;
      ExpectSeparator(')');
    }
    std::vector<std::string> names;
    while (!IsPunct(Peek(), ')')) {
      names.push_back(SlotName());
      ExpectSeparator(')');
    }
    if (!explicitSuper || (super.kind == Val::kWord && super.word == NILREF)) return Val::Object(Map(-1, names, mapClass));
    if (super.kind == Val::kObject) return Val::Object(Map(super.object, names, mapClass));
    int m = g_.Add(kArrayKind, Val::Word(IntegerToRef(mapClass)));
    g_.AddRef(m, super);
    for (const std::string& n : names) g_.AddRef(m, SymbolVal(n));
    return Val::Object(m);
  }

  // frame(M, v...) and array(C, v...): the first value is the class/map word.
  Val ParseRawSlots(uint8_t kind) {
    int o = g_.Add(kind, Val::Word(NILREF));
    g_.objects[o].cls = ParseValue();
    while (Accept(',')) {
      if (IsPunct(Peek(), ')')) break;
      g_.AddRef(o, ParseValue());
    }
    return Val::Object(o);
  }
  Val ParseRawFrame() { return ParseRawSlots(kFrameKind); }
  Val ParseRawArray() { return ParseRawSlots(kArrayKind); }

  Val ParseRawReal() {
    const Token& t = Next();
    if (t.kind != Tok::kInt || t.negative) Fail(t.pos, "expected the 64 bits of a real");
    return Val::Object(RealObject(t.magnitude));
  }

  // string(C, "text"): the bytes of "text" (UTF-16 big-endian, 0 unit
  // last) under the class C, for strings whose class is spelt 'string.
  Val ParseClassedString() {
    int o = g_.Add(kBinaryKind, Val::Word(NILREF));
    g_.objects[o].cls = ParseValue();
    Expect(',');
    const Token& t = Next();
    if (t.kind != Tok::kString) Fail(t.pos, "expected the text of string(...), found " + Describe(t));
    Piece p;
    p.bytes = StringBytes(t.units);
    g_.objects[o].payload.push_back(std::move(p));
    Accept(',');
    return Val::Object(o);
  }

  // binary(C, pieces...) and object(flags, C, pieces...). A piece is x"..."
  // bytes or a value, which takes one Ref word.
  Val ParseRawBinary(bool anyKind) {
    uint8_t flags = kBinaryKind;
    if (anyKind) {
      flags = static_cast<uint8_t>(Number(0, 255, "flag byte"));
      Expect(',');
    }
    int o = g_.Add(flags, Val::Word(NILREF));
    g_.objects[o].cls = ParseValue();
    while (Accept(',')) {
      if (IsPunct(Peek(), ')')) break;
      Piece p;
      if (Peek().kind == Tok::kHexBytes) {
        p.bytes = Next().bytes;
      } else {
        p.isRef = true;
        p.ref = ParseValue();
      }
      g_.objects[o].payload.push_back(std::move(p));
    }
    return Val::Object(o);
  }

  // ---- functions ----
  Val ParseFunction(Pos at) {
    functions_.emplace_back();
    size_t fi = functions_.size() - 1;
    Function f;
    f.pos = at;
    f.codeBlock = g_.Add(kFrameKind, Val::Word(NILREF));
    f.instructions = g_.Add(kBinaryKind, Val::Word(NILREF));
    f.literals = g_.Add(kArrayKind, Val::Word(NILREF));
    f.argFrame = g_.Add(kFrameKind, Val::Word(NILREF));
    std::vector<std::pair<std::string, Pos>> seen;
    for (const char* fixed : kArgFrameFixed) {
      f.slotNames.push_back(fixed);
      seen.emplace_back(fixed, at);
    }
    Expect('(');
    while (!Accept(')')) {
      Pos p = Peek().pos;
      std::string name = SlotName();
      CheckDuplicate(seen, name, p, "argument or local");
      f.slotNames.push_back(name);
      f.numArgs++;
      ExpectSeparator(')');
    }
    while (IsIdent(Peek(), "locals")) {
      Next();
      do {
        Pos p = Peek().pos;
        std::string name = SlotName();
        CheckDuplicate(seen, name, p, "argument or local");
        f.slotNames.push_back(name);
      } while (Accept(','));
    }
    ParseBody(f);
    functions_[fi] = std::move(f);
    return Val::Object(functions_[fi].codeBlock);
  }

  void ParseBody(Function& f) {
    for (;;) {
      const Token& t = Peek();
      if (t.kind == Tok::kEnd) Fail(f.pos, "func without 'end'");
      if (IsIdent(t, "end")) {
        Next();
        return;
      }
      if (t.kind == Tok::kDirective) {
        ParseFunctionDirective(f);
        continue;
      }
      if (t.kind != Tok::kIdent) Fail(t.pos, "expected an instruction, found " + Describe(t));
      if (IsPunct(Peek(1), ':')) {
        if (IsReserved(t.text)) Fail(t.pos, "'" + t.text + "' cannot name a label");
        auto it = f.labels.find(t.text);
        if (it != f.labels.end())
          Fail(t.pos, "branch label '" + t.text + "' defined twice (first at " + PosText(it->second.second) + ")");
        f.labels[t.text] = {f.code.size(), t.pos};
        Next();
        Next();
        continue;
      }
      f.code.push_back(ParseInstruction(f));
    }
  }

  void ParseFunctionDirective(Function& f) {
    const Token& d = Next();
    std::optional<Val>* slot = d.text == "numArgs"    ? &f.numArgsOverride
                               : d.text == "argFrame" ? &f.argFrameOverride
                               : d.text == "literals" ? &f.literalsOverride
                               : d.text == "class"    ? &f.classOverride
                               : d.text == "nextArgFrame" ? &f.nextArgFrame
                               : d.text == "debuggerInfo" ? &f.debuggerInfo
                                                      : nullptr;
    if (!slot) Fail(d.pos, "unknown function directive '." + d.text + "'");
    if (slot->has_value()) Fail(d.pos, "." + d.text + " given twice");
    *slot = ParseValue();
  }

  Instr ParseInstruction(Function& f) {
    Instr in;
    in.pos = Peek().pos;
    if (IsIdent(Peek(), "bytes")) {
      int line = Next().pos.line;
      in.isRaw = true;
      while (Peek().pos.line == line && (Peek().kind == Tok::kInt || Peek().kind == Tok::kHexBytes)) {
        if (Peek().kind == Tok::kHexBytes) {
          const auto& b = Next().bytes;
          in.raw.insert(in.raw.end(), b.begin(), b.end());
        } else {
          in.raw.push_back(static_cast<uint8_t>(Number(0, 255, "byte")));
        }
      }
      if (in.raw.empty()) Fail(in.pos, "expected bytes after 'bytes'");
      return in;
    }
    if (IsIdent(Peek(), "long")) {
      Next();
      in.forceLong = true;
      if (Peek().kind != Tok::kIdent) Fail(Peek().pos, "expected a mnemonic after 'long', found " + Describe(Peek()));
    }
    const Token& mt = Next();
    const Mnemonic* m = FindMnemonic(mt.text);
    if (!m) Fail(mt.pos, "unknown mnemonic '" + mt.text + "'");
    in.opcode = m->opcode;
    if (m->simple) {
      in.b = m->selector;
      return in;
    }
    if (Peek().kind == Tok::kRawOperand) {
      in.b = Number(-32768, 65535, "raw operand", true) & 0xFFFFu;
      return in;
    }
    ParseOperand(f, *m, in);
    return in;
  }

  void ParseOperand(Function& f, const Mnemonic& m, Instr& in) {
    const Token& t = Peek();
    switch (m.operand) {
      case Operand::kNone: return;
      case Operand::kLiteral:
        in.hasLiteral = true;
        if (m.opcode == kOpPush) {
          in.literal = ParseValue();
        } else {
          // find-var x and find-var 'x both name the variable.
          if (t.kind != Tok::kIdent && t.kind != Tok::kSymbol)
            Fail(t.pos, std::string(m.name) + " takes a variable name, found " + Describe(t));
          in.literal = SymbolVal(Next().text);
        }
        return;
      case Operand::kSigned: {
        Ref word;
        if (t.kind == Tok::kInt) {
          word = IntegerWord(t);
        } else if (t.kind == Tok::kChar) {
          word = MakeCharacter(t.code);
        } else if (IsIdent(t, "nil") || IsIdent(t, "true")) {
          word = t.text == "nil" ? NILREF : TRUEREF;
        } else {
          Fail(t.pos, "push-constant takes an integer, nil, true or a character, found " + Describe(t));
        }
        int32_t s = static_cast<int32_t>(word);
        if (s < -32768 || s > 32767) Fail(t.pos, "push-constant value does not fit in 16 bits");
        Next();
        in.b = word & 0xFFFFu;
        return;
      }
      case Operand::kCount: in.b = Number(0, 65535, "count"); return;
      case Operand::kTarget:
        if (t.kind == Tok::kIdent) {
          in.target = Next().text;
        } else {
          in.b = Number(0, 65535, "branch target");
        }
        return;
      case Operand::kSlot:
        if (t.kind == Tok::kIdent) {
          for (size_t k = 0; k < f.slotNames.size(); k++)
            if (NamesEqual(f.slotNames[k].c_str(), t.text.c_str())) {
              Next();
              in.b = static_cast<uint32_t>(k);
              return;
            }
          Fail(t.pos, "'" + t.text + "' is not an argument or local");
        }
        in.b = Number(0, 65535, "slot index");
        return;
      case Operand::kFlag: in.b = Number(0, 1, "path flag"); return;
      case Operand::kPrimitive:
        if (t.kind == Tok::kIdent) {
          for (unsigned k = 0; k < kFqfnCount; k++)
            if (t.text == kPrimitiveNames[k]) {
              Next();
              in.b = k;
              return;
            }
          Fail(t.pos, "unknown primitive function '" + t.text + "'");
        }
        in.b = Number(0, 65535, "primitive function index");
        return;
    }
  }

  // ---- after the whole text is read ----
  void CheckLabels() {
    for (const auto& [name, pos] : g_.labelUses)
      if (!g_.labels.count(name)) Fail(pos, "undefined label '" + name + "'");
    for (const auto& [name, pos] : g_.labelPositions) {
      Val ref;
      ref.kind = Val::kLabel;
      ref.label = name;
      ref.pos = pos;
      g_.Resolve(ref);
    }
  }

  // Literal indices, branch layout and the CodeBlock's slots. Literals are
  // reused when they are the same object (symbols are shared by name) or the
  // same label.
  void Finish(Function& f) {
    std::vector<Val> literals;
    std::map<std::string, size_t> indexOf;
    for (Instr& in : f.code) {
      if (!in.hasLiteral) continue;
      std::string lastLabel;
      Val r = g_.Resolve(in.literal, &lastLabel);
      std::string key = r.kind == Val::kObject ? "o" + std::to_string(r.object)
                        : lastLabel.empty()    ? std::string()
                                               : "l" + lastLabel;
      size_t index = literals.size();
      if (!key.empty()) index = indexOf.emplace(key, index).first->second;
      if (index == literals.size()) literals.push_back(in.literal);
      if (index > 65535) Fail(in.pos, "more than 65536 literals");
      in.b = static_cast<uint32_t>(index);
    }

    std::vector<uint8_t> bytes = LayOut(f);
    Val instructionsClass = SymbolVal("instructions");  // may grow the object list
    Piece code;
    code.bytes = std::move(bytes);
    g_.objects[f.instructions].cls = instructionsClass;
    g_.objects[f.instructions].payload.push_back(std::move(code));

    Val literalsSlot = Val::Object(f.literals);
    if (f.literalsOverride) {
      g_.objects[f.literals].omitted = true;
      literalsSlot = *f.literalsOverride;
    } else {
      g_.objects[f.literals].cls = SymbolVal("literals");
      for (const Val& v : literals) g_.AddRef(f.literals, v);
    }

    Val argFrameSlot = Val::Object(f.argFrame);
    if (f.argFrameOverride && f.nextArgFrame) Fail(f.pos, ".nextArgFrame with .argFrame: the argument frame is given whole");
    if (f.argFrameOverride) {
      g_.objects[f.argFrame].omitted = true;
      argFrameSlot = *f.argFrameOverride;
    } else {
      g_.objects[f.argFrame].cls = Val::Object(Map(-1, f.slotNames));
      g_.AddRef(f.argFrame, f.nextArgFrame ? *f.nextArgFrame : Val::Word(NILREF));
      for (size_t k = 1; k < f.slotNames.size(); k++) g_.AddRef(f.argFrame, Val::Word(NILREF));
    }

    int cb = f.codeBlock;
    std::vector<std::string> cbNames{"class", "instructions", "literals", "argFrame", "numArgs"};
    if (f.debuggerInfo) cbNames.push_back("DebuggerInfo");
    g_.objects[cb].cls = Val::Object(Map(-1, cbNames, 0));
    g_.AddRef(cb, f.classOverride ? *f.classOverride : SymbolVal("CodeBlock"));
    g_.AddRef(cb, Val::Object(f.instructions));
    g_.AddRef(cb, literalsSlot);
    g_.AddRef(cb, argFrameSlot);
    g_.AddRef(cb, f.numArgsOverride ? *f.numArgsOverride : Val::Word(IntegerToRef(static_cast<int32_t>(f.numArgs))));
    if (f.debuggerInfo) g_.AddRef(cb, *f.debuggerInfo);
  }

  // Operands below 7 take the one-byte form. Branches to labels start short
  // and grow until every target is known; offsets only grow, so this ends
  // with every short branch pointing below 7.
  std::vector<uint8_t> LayOut(Function& f) {
    size_t n = f.code.size();
    std::vector<bool> isLong(n);
    for (size_t k = 0; k < n; k++) {
      const Instr& in = f.code[k];
      if (!in.target.empty() && !f.labels.count(in.target))
        Fail(in.pos, "undefined branch label '" + in.target + "'");
      isLong[k] = !in.isRaw && (in.forceLong || (in.target.empty() && in.b >= kLongOperand));
    }
    std::vector<uint32_t> offsets(n + 1);
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t k = 0; k < n; k++) {
        const Instr& in = f.code[k];
        uint32_t size = in.isRaw ? static_cast<uint32_t>(in.raw.size()) : isLong[k] ? 3 : 1;
        offsets[k + 1] = offsets[k] + size;
      }
      for (size_t k = 0; k < n; k++) {
        Instr& in = f.code[k];
        if (in.target.empty()) continue;
        in.b = offsets[f.labels[in.target].first];
        if (in.b > 65535) Fail(in.pos, "branch target beyond offset 65535");
        if (!isLong[k] && in.b >= kLongOperand) {
          isLong[k] = true;
          changed = true;
        }
      }
    }
    std::vector<uint8_t> out;
    for (size_t k = 0; k < n; k++) {
      const Instr& in = f.code[k];
      if (in.isRaw) {
        out.insert(out.end(), in.raw.begin(), in.raw.end());
      } else if (isLong[k]) {
        out.push_back(static_cast<uint8_t>(in.opcode << 3 | kLongOperand));
        out.push_back(static_cast<uint8_t>(in.b >> 8));
        out.push_back(static_cast<uint8_t>(in.b));
      } else {
        out.push_back(static_cast<uint8_t>(in.opcode << 3 | in.b));
      }
    }
    return out;
  }

  std::vector<Token> t_;
  size_t i_ = 0;
  Graph& g_;
  PackageInfo& info_;
  int depth_ = 0;
  std::map<std::string, int> symbols_;  // exact name -> symbol object
  std::map<std::tuple<int32_t, int, std::vector<std::string>>, int> maps_;
  std::vector<Function> functions_;
};

}  // namespace

int Graph::Add(uint8_t flags, Val cls) {
  Obj o;
  o.flags = flags;
  o.cls = cls;
  objects.push_back(std::move(o));
  return static_cast<int>(objects.size() - 1);
}

void Graph::AddRef(int object, Val v) {
  Piece p;
  p.isRef = true;
  p.ref = std::move(v);
  objects[object].payload.push_back(std::move(p));
}

Val Graph::Resolve(const Val& v, std::string* lastLabel) const {
  const Val* cur = &v;
  size_t steps = 0;
  while (cur->kind == Val::kLabel) {
    auto it = labels.find(cur->label);
    if (it == labels.end()) Fail(cur->pos, "undefined label '" + cur->label + "'");
    if (lastLabel) *lastLabel = cur->label;
    if (++steps > labels.size()) Fail(v.pos, "label '" + v.label + "' stands for itself");
    cur = &it->second;
  }
  return *cur;
}

Pos Parse(const std::string& text, Graph& graph, PackageInfo& info) {
  return Parser(Tokenize(text), graph, info).Run();
}

}  // namespace ktrasm
