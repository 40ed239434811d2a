// The value printer of both views. The person view and the ktr-asm source
// share the value syntax; they differ in functions (a listing with offsets
// and comments, or re-assemblable mnemonics), in the abbreviation of long
// binary objects, and in comments.
//
// Objects reached twice are written once as `objN = value` and then as
// `objN`. A first pass walks the value exactly as the printing pass will and
// counts the visits; the printing pass labels what was visited more than once.
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "dump/dump.h"
#include "formats/codeblock.h"
#include "objects/source_positions.h"
#include "objects/symbols.h"

namespace ktrdump {

namespace {

// Both limits count objects entered by nested Value calls; immediates and repeated labels do not
// use up depth. Past the limit the person view carries on after the dots, while the source view
// records an error and Run fails.
constexpr int kPersonDepth = 64;   // deeper values are shown as "..."
constexpr int kSourceDepth = 450;  // below the assembler's own nesting limit
// Number of raw payload bytes the person view shows when full is not set.
constexpr uint32_t kShortBinary = 32;
constexpr size_t kLineWidth = 76;
// Above this PlanParts skips its layout search and copies the encoded long forms.
constexpr size_t kMaxLayoutInstructions = 20000;
constexpr size_t kSourcePositionColumn = 34;  // of "; at 3:9" in the source view

// Plain ASCII ranges, so the result does not depend on the locale and a byte above 0x7F is
// rejected whether char is signed or not.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }

bool IsIdentifier(const std::string& s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c)) return false;
  return true;
}

// Words the assembler reads as values or keywords where a name could stand.
bool IsKeyword(const std::string& s) {
  // A hit makes SourceInstruction fall back to a form that cannot be misread: a symbol gets its
  // quote mark, an argument-frame slot its number.
  static const char* const kWords[] = {"nil",   "true",   "inf",    "nan",  "func",   "end",  "map",  "frame",
                                       "array", "binary", "object", "real", "locals", "long", "bytes"};
  for (const char* w : kWords)
    if (s == w) return true;
  return false;
}

// The quote argument is the delimiter around the text, or 0 for a character that stands alone. A
// space is kept inside quotes, but with quote 0 it falls through to \x20, because a bare space
// would not show as part of the character.
std::string CharEscape(uint32_t code, char quote) {
  if ((quote != 0 && code == static_cast<uint32_t>(quote)) || code == '\\') return std::string("\\") + static_cast<char>(code);
  if (code >= 0x20 && code < 0x7F && code != ' ') return std::string(1, static_cast<char>(code));
  if (code == ' ' && quote != 0) return " ";
  // Code 13, not 10, is written as \n; a line feed comes out as \x0A.
  if (code == 13) return "\\n";
  if (code == 9) return "\\t";
  if (code < 0x100) return "\\x" + Hex(code, 2);
  return "\\u" + Hex(code, 4);
}

// Takes the bit pattern rather than a double so that a NaN with a sign or payload keeps its exact
// bits.
std::string RealText(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  if (bits == 0x7FF8000000000000ull) return "nan";
  // Hex takes 32 bits, so the pattern is written in two halves of eight digits.
  if (std::isnan(d)) return "real(0x" + Hex(static_cast<uint32_t>(bits >> 32), 8) + Hex(static_cast<uint32_t>(bits), 8) + ")";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char text[64];
  // Seventeen significant digits identify any double, but fewer often do. 0.1 stops at precision
  // 15 as "0.1", while 0.1 + 0.2 reads back differently until 17, which gives 0.30000000000000004.
  for (int precision = 15; precision <= 17; precision++) {
    std::snprintf(text, sizeof text, "%.*g", precision, d);
    if (std::strtod(text, nullptr) == d) break;
  }
  std::string s = text;
  // A whole number prints without a point, so 3 becomes "3.0" and cannot be read as an integer.
  // Text with an exponent, such as 1e+20, is already distinct.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Builds the value from eight big-endian bytes, so neither host byte order nor alignment matters.
// The caller must have eight bytes there.
uint64_t RealBits(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = (bits << 8) | p[i];
  return bits;
}

// A negative count gives an empty string; cast directly to size_t it would become a huge length.
std::string Spaces(int n) { return std::string(static_cast<size_t>(n > 0 ? n : 0), ' '); }

// Text already at or past the width is returned unchanged, so callers that need a gap must add
// their own space.
std::string PadTo(std::string s, size_t width) {
  if (s.size() < width) s += std::string(width - s.size(), ' ');
  return s;
}

// Joins rendered items on one line when they are short and flat.
bool FitsOnOneLine(const std::vector<std::string>& items, size_t extra) {
  // The extra argument is the width already taken by indentation and brackets. Each item costs its
  // length plus 2 for a separator: three items of 10 characters with extra 6 make 42.
  size_t total = extra;
  for (const std::string& s : items) {
    // An item that was itself broken over lines forces its container to break too.
    if (s.find('\n') != std::string::npos) return false;
    total += s.size() + 2;
  }
  return total <= kLineWidth && items.size() <= 8;
}

}  // namespace

// The digits argument is a minimum width, so wider values are not cut: Hex(10, 2) is "0A" and
// Hex(0x123, 2) is "123".
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// A name that is not an identifier goes between bars, with bars and backslashes escaped: a b
// becomes '|a b| and an empty name becomes '||. The cast to uint8_t keeps bytes above 0x7F from
// being sign-extended into large codes.
std::string SymbolLiteral(const std::string& name) {
  if (IsIdentifier(name)) return "'" + name;
  std::string s = "'|";
  for (char c : name) s += CharEscape(static_cast<uint8_t>(c), '|');
  return s + "|";
}

// Keywords are not quoted here; operand positions, where they matter, are checked in
// SourceInstruction.
std::string SlotNameText(const std::string& name) { return IsIdentifier(name) ? name : SymbolLiteral(name); }

std::string StringLiteral(const std::vector<uint16_t>& units) {
  std::string s = "\"";
  for (uint16_t u : units) s += CharEscape(u, '"');
  return s + "\"";
}

// Covers words that are not pointers to objects. The tests run from specific to general, and the
// last line writes the raw word, so an unrecognised pattern still shows all its bits.
std::string ImmediateText(Ref r) {
  if (IsInteger(r)) return std::to_string(RefToInteger(r));
  if (r == NILREF) return "nil";
  if (r == TRUEREF) return "true";
  // The mask requires low nibble 6 and zero top twelve bits, leaving bits 4 to 19 for a 16-bit
  // code. For example, 0x00000416 passes with 0x41 in that field.
  if ((r & 0xFFF0000Fu) == 6u) return "$" + CharEscape(CharacterCode(r), 0);
  if (IsMagicPointer(r)) return "@" + std::to_string(r >> 2);
  return "#0x" + Hex(r, 8);
}

namespace {

// How a CodeBlock is written as `func ... end` in the source view.
struct FuncPlan {
  // While false, the remaining fields are not filled in and Object writes the CodeBlock in one of
  // the frame forms.
  bool asFunc = false;
  Ref cls = NILREF, instructions = NILREF, literals = NILREF, argFrame = NILREF, numArgs = NILREF;
  // Each flag means the assembler would rebuild the same value from the func text alone;
  // SourceFunc writes an override line where one is false.
  bool classDerived = false, argFrameDerived = false, numArgsDerived = false, literalsDerived = false;
  Ref nextArgFrame = NILREF;  // slot 0 of a derived argument frame
  bool hasDebuggerInfo = false;
  Ref debuggerInfo = NILREF;
  bool hasPositions = false;  // the last slot, ktrPositions
  Ref positions = NILREF;
  // The names after the three fixed slots, split by numArgs: those before the split are args, the
  // rest locals.
  std::vector<std::string> args, locals;
  std::vector<std::string> slotNames;  // of the argument frame, for get-var comments and operands
  std::vector<Instruction> code;
  std::vector<bool> forceLong;  // label branches that must say `long`
};

// Holds the state of one print. visits_ and labels_ are not reset between runs, so an instance
// serves a single Run.
class ValuePrinter {
 public:
  ValuePrinter(const Model& model, bool asSource, bool full) : m_(model), source_(asSource), full_(full) {}

  // Both passes must take the same path through the value, otherwise an object could be labelled
  // without being repeated or repeated without a label. On error nothing is appended to out.
  bool Run(Ref top, int indent, std::string& out, std::string& error) {
    counting_ = true;
    Value(top, indent);
    counting_ = false;
    // The counting pass builds text as well, since layout code runs in both passes; that text is
    // dropped here.
    out_.clear();
    depth_ = 0;
    Value(top, indent);
    if (!error_.empty()) {
      error = error_;
      return false;
    }
    out += out_;
    return true;
  }

 private:
  // ---- dispatch ----
  bool Labelable(Ref r) const {
    // Symbols are written by name and derived maps in full wherever they occur, so they are
    // neither counted nor labelled. The person view treats plain maps the same way.
    return !m_.IsSymbolValue(r) && !m_.IsDerivedMap(r) && (source_ || !m_.IsPlainMap(r));
  }

  // Entry point for each nested value. Code that prints a child must go through here (or Render),
  // or sharing, cycles and depth are missed.
  void Value(Ref r, int indent) {
    if (!IsPointer(r)) {
      out_ += ImmediateText(r);
      return;
    }
    if (!m_.InPart(r)) {  // never happens after the loader's checks
      out_ += "#0x" + Hex(r, 8);
      return;
    }
    Offset o = ObjectAddress(r);
    if (Labelable(r)) {
      if (counting_) {
        // Stopping at the second visit ends cycles and keeps children of a shared object from
        // being counted again through it. An array holding one frame twice gives that frame a
        // count of 2 and prints as [obj1 = {...}, obj1].
        if (++visits_[o] > 1) return;
      } else if (visits_[o] > 1) {
        auto it = labels_.find(o);
        if (it != labels_.end()) {
          out_ += it->second;
          return;
        }
        std::string name = "obj" + std::to_string(labels_.size() + 1);
        // The label is stored before the body is printed, so a reference from inside the object
        // back to itself finds the name instead of recursing.
        labels_[o] = name;
        out_ += name + " = ";
      }
    }
    if (++depth_ > (source_ ? kSourceDepth : kPersonDepth)) {
      // The first error is kept. The walk still finishes, and Run reports the failure afterwards.
      if (source_ && error_.empty()) error_ = "values nested too deeply for ktr-asm";
      out_ += "...";
    } else {
      Object(r, indent);
    }
    // Undoes the increment made in the condition above, which took place on both branches.
    depth_--;
  }

  // Renders a value into its own string, for layout decisions.
  std::string Render(Ref r, int indent) {
    // Swaps the output buffer for an empty one and back. Rendering counts visits and hands out
    // labels, so a value must be rendered once per pass and in the order its text will appear;
    // rendering it twice would turn the second copy into a bare label.
    std::string saved;
    saved.swap(out_);
    Value(r, indent);
    saved.swap(out_);
    return saved;
  }

  void Object(Ref r, int indent) {
    Offset o = ObjectAddress(r);
    // The tests below compare the whole flag byte, so a byte with further bits set falls through
    // to the object(0x...) form, which writes it out.
    uint8_t flags = FlagByte(o);
    // The looser reading comes first in the person view; what it declines has written nothing and
    // goes through the exact tests below.
    if (!source_ && PersonObject(r, indent)) return;
    if (m_.IsSymbolValue(r)) {
      out_ += SymbolLiteral(m_.SymbolText(r));
    } else if (m_.IsStringValue(r)) {
      std::vector<uint16_t> units;
      // Units are big-endian pairs, and the last one, the terminator, is left out: a payload of 6
      // bytes gives two units, one of 2 bytes an empty string.
      for (uint32_t i = 0; i + 2 < PayloadSize(o); i += 2)
        units.push_back(static_cast<uint16_t>((Payload(o)[i] << 8) | Payload(o)[i + 1]));
      if (m_.IsClassSymbol(ClassWord(o), "String")) {
        out_ += StringLiteral(units);
      } else {
        // A string of another class needs the class written beside its text, or the literal would
        // read back as a plain String.
        out_ += "string(" + SymbolLiteral(m_.SymbolText(ClassWord(o))) + ", " + StringLiteral(units) + ")";
      }
    } else if (m_.IsRealValue(r)) {
      out_ += RealText(RealBits(Payload(o)));
    } else if (m_.IsDerivedMap(r)) {
      Map(o, indent);
    } else if (flags == kFrameKind && PayloadSize(o) % 4 == 0 && m_.IsCodeBlock(r) && (!source_ || PlanFunc(r).asFunc)) {
      // PlanFunc is cached, so asking again after the condition costs only a copy.
      if (source_) {
        SourceFunc(PlanFunc(r), indent);
      } else {
        PersonFunc(r, indent);
      }
    } else if (flags == kFrameKind && PayloadSize(o) % 4 == 0 && m_.IsFrameLiteral(r)) {
      // In the source view a CodeBlock that cannot be written as func also ends up here or in the
      // frame(...) form below.
      FrameLiteral(r, indent);
    } else if (flags == kFrameKind && PayloadSize(o) % 4 == 0) {
      // Here the map cannot be expressed by slot names, so it is printed as a value ahead of the
      // slots.
      Slots("frame(", ClassWord(o), o, indent);
    } else if (flags == kArrayKind && PayloadSize(o) % 4 == 0) {
      Array(o, indent);
    } else if (flags == kBinaryKind) {
      Binary("binary(", o, indent);
    } else {
      Binary("object(0x" + Hex(flags, 2) + ", ", o, indent);
    }
  }

  // The person view reads strings, reals, maps and frames as the VM does,
  // whatever the exact class names, map flags and sharing of the objects.
  bool PersonObject(Ref r, int indent) {
    // Returns false before writing anything, which lets Object try its exact tests on the same
    // object.
    Offset o = ObjectAddress(r);
    if (m_.IsSymbolValue(r)) return false;
    // An odd payload cannot be a row of 16-bit units, so such an object is left to the later
    // tests.
    if (IsString(r) && PayloadSize(o) % 2 == 0) {
      std::vector<uint16_t> units;
      for (uint32_t i = 0; i < StringLength(r); i++) units.push_back(static_cast<uint16_t>(StringUnit(r, i)));
      out_ += StringLiteral(units);
    } else if (IsReal(r)) {
      out_ += RealText(RealBits(Payload(o)));
    } else if (m_.IsPlainMap(r)) {
      Map(o, indent);
    } else if (ObjectKind(o) == kFrameKind && PayloadSize(o) % 4 == 0 && m_.IsCodeBlock(r)) {
      PersonFunc(r, indent);
    } else if (m_.IsPlainFrame(r)) {
      FrameLiteral(r, indent);
    } else {
      return false;
    }
    return true;
  }

  // ---- frames, maps, arrays ----
  void Map(Offset o, int indent) {
    // Slot 0 is the supermap and the names start at slot 1. The class word is mentioned only when
    // it differs from the model's usual map class.
    std::vector<std::string> items;
    if (ClassWord(o) != IntegerToRef(m_.MapClass())) items.push_back("class: " + ImmediateText(ClassWord(o)));
    if (Slot(o, 0) != NILREF) items.push_back("super: " + Render(Slot(o, 0), indent + 2));
    for (uint32_t i = 1, n = SlotCount(o); i < n; i++) items.push_back(SlotNameText(SymbolName(Slot(o, i))));
    List("map(", items, ")", indent);
  }

  void FrameLiteral(Ref r, int indent) {
    Offset o = ObjectAddress(r);
    std::vector<std::string> names = m_.SlotNames(r);
    std::vector<std::string> items;  // "|" stands for a group boundary
    // Runs on across all maps of the chain, because the frame's values are one flat row. With maps
    // of two and one names the groups take slots 0 and 1, then slot 2.
    uint32_t slot = 0;
    bool first = true;
    Ref mapClass = IntegerToRef(m_.MapClass());  // the class in force, as the assembler reads it
    for (Offset m : m_.MapChain(r)) {
      if (!first) items.push_back("|");
      first = false;
      // A directive is written only where the class changes from the one in force, so a chain in
      // the usual class has none.
      if (source_ && ClassWord(m) != mapClass) {
        mapClass = ClassWord(m);
        items.push_back(".map-class " + ImmediateText(mapClass));
      }
      for (uint32_t i = 1, n = SlotCount(m); i < n; i++, slot++)
        items.push_back(SlotNameText(names[slot]) + ": " + Render(Slot(o, slot), indent + 2));
    }
    // The bars are left out of the width test, since they are not comma-separated items; the 2
    // added below is for the braces.
    std::vector<std::string> flat;
    for (const std::string& s : items)
      if (s != "|") flat.push_back(s);
    if (FitsOnOneLine(flat, 2 + static_cast<size_t>(indent))) {
      std::string line;
      bool groupStart = true;
      for (const std::string& s : items) {
        if (s == "|") {
          line += " |";
          groupStart = true;
          continue;
        }
        // The first item of a group takes no comma: items a, b, bar, c give {a: 1, b: 2 | c: 3}.
        // An empty frame gives {}.
        line += groupStart ? (line.empty() ? "" : " ") : ", ";
        line += s;
        groupStart = false;
      }
      out_ += "{" + line + "}";
      return;
    }
    out_ += "{\n";
    for (size_t k = 0; k < items.size(); k++) {
      out_ += Spaces(indent + 2) + items[k];
      if (items[k] != "|" && k + 1 < items.size()) out_ += ",";
      out_ += "\n";
    }
    out_ += Spaces(indent) + "}";
  }

  // The bracket forms exist only for a nil or symbol class; any other class is written as a value
  // in the array(C, ...) form.
  void Array(Offset o, int indent) {
    Ref cls = ClassWord(o);
    std::string open;
    if (cls == NILREF) {
      open = "[";
    } else if (m_.IsSymbolValue(cls)) {
      open = "[" + SlotNameText(m_.SymbolText(cls)) + ": ";
    } else {
      Slots("array(", cls, o, indent);
      return;
    }
    std::vector<std::string> items;
    for (uint32_t i = 0, n = SlotCount(o); i < n; i++) items.push_back(Render(Slot(o, i), indent + 2));
    List(open, items, "]", indent);
  }

  // frame(M, v...) and array(C, v...): the class/map word, then the slots.
  void Slots(const std::string& open, Ref cls, Offset o, int indent) {
    // The class is rendered first because it is printed first, which keeps label numbers in
    // reading order.
    std::vector<std::string> items{Render(cls, indent + 2)};
    for (uint32_t i = 0, n = SlotCount(o); i < n; i++) items.push_back(Render(Slot(o, i), indent + 2));
    List(open, items, ")", indent);
  }

  // Takes items already rendered at indent + 2, so breaking the list needs no second rendering.
  // The closing bracket returns to the caller's indent.
  void List(const std::string& open, const std::vector<std::string>& items, const std::string& close, int indent) {
    if (FitsOnOneLine(items, open.size() + static_cast<size_t>(indent))) {
      out_ += open;
      for (size_t k = 0; k < items.size(); k++) out_ += (k ? ", " : "") + items[k];
      out_ += close;
      return;
    }
    // "[cls: " keeps its class on the opening line.
    std::string head = open;
    while (!head.empty() && head.back() == ' ') head.pop_back();
    out_ += head + "\n";
    for (size_t k = 0; k < items.size(); k++)
      out_ += Spaces(indent + 2) + items[k] + (k + 1 < items.size() ? ",\n" : "\n");
    out_ += Spaces(indent) + close;
  }

  // ---- binary and other objects ----
  // Payload bytes as the file holds them (the loader turned a symbol's hash
  // into host order).
  std::vector<uint8_t> FileBytes(Offset o) const {
    // Works on a copy, so the loaded part is not changed.
    std::vector<uint8_t> bytes(Payload(o), Payload(o) + PayloadSize(o));
    if (ClassWord(o) == kSymbolClass && bytes.size() >= 4 && ObjectKind(o) == kBinaryKind) {
      uint32_t h = SymbolHashWord(PointerRef(o));
      // Puts the high byte first: a hash word 0x11223344 becomes 11 22 33 44.
      for (int k = 0; k < 4; k++) bytes[k] = static_cast<uint8_t>(h >> (24 - 8 * k));
    }
    return bytes;
  }

  void Binary(const std::string& open, Offset o, int indent) {
    uint8_t kind = ObjectKind(o);
    // Only for these three kinds is the class word a Ref in host order that can be rendered as a
    // value.
    bool known = kind == kBinaryKind || kind == kArrayKind || kind == kFrameKind;
    std::vector<std::string> items;
    if (known) {
      items.push_back(Render(ClassWord(o), indent + 2));
    } else {
      // Swapping the four bytes brings the word back to the order in which the file's digits read.
      items.push_back("#0x" + Hex(__builtin_bswap32(ClassWord(o)), 8));  // left as stored
    }
    std::vector<uint8_t> bytes = FileBytes(o);
    size_t from = 0;
    if (kind == kArrayKind || kind == kFrameKind) {  // Ref words, relocated by the loader
      for (uint32_t i = 0, n = SlotCount(o); i < n; i++) items.push_back(Render(Slot(o, i), indent + 2));
      // The slots have been written as values, so hex output begins after them and covers only
      // leftover bytes.
      from = SlotCount(o) * 4u;
    }
    size_t shown = bytes.size();
    // Only the person view shortens, and only without full; the source view must keep each byte to
    // be assembled again.
    if (!source_ && !full_ && bytes.size() - from > kShortBinary) shown = from + kShortBinary;
    for (size_t at = from; at < shown; at += 32) {
      std::string piece = "x\"";
      for (size_t k = at; k < shown && k < at + 32; k++) piece += Hex(bytes[k], 2);
      items.push_back(piece + "\"");
    }
    // Shortening leaves at least one hex piece, so back() is that piece and not the class. A
    // 100-byte binary shows 32 bytes followed by "... 100 bytes".
    if (shown < bytes.size()) items.back() += " ... " + std::to_string(bytes.size() - from) + " bytes";
    List(open, items, ")", indent);
  }

  // ---- functions: the person view ----
  std::string ShortText(Ref r) {
    // Gives a one-line description for listing comments. It does not go through Value, so it
    // neither counts visits nor creates labels and cannot upset the agreement of the two passes.
    if (!IsPointer(r)) return ImmediateText(r);
    if (!m_.InPart(r)) return "#0x" + Hex(r, 8);
    Offset o = ObjectAddress(r);
    // An object that already has a label is named by it; PersonFunc prints the literals before the
    // listing, so their labels exist by then.
    auto it = labels_.find(o);
    if (it != labels_.end()) return it->second;
    if (m_.IsSymbolValue(r)) return SymbolLiteral(m_.SymbolText(r));
    if (m_.IsRealValue(r)) return RealText(RealBits(Payload(o)));
    if (IsString(r) && PayloadSize(o) % 2 == 0) {
      std::vector<uint16_t> units;
      // At most 40 units are copied; a longer string gets dots after its closing quote.
      for (uint32_t i = 0; i < StringLength(r) && units.size() < 40; i++)
        units.push_back(static_cast<uint16_t>(StringUnit(r, i)));
      std::string s = StringLiteral(units);
      return StringLength(r) > 40 ? s + "..." : s;
    }
    if (m_.IsDerivedMap(r) || m_.IsPlainMap(r)) {
      std::string names;
      // Stops adding names once the text has reached 40 characters.
      for (uint32_t i = 1, n = SlotCount(o); i < n && names.size() < 40; i++)
        names += (i > 1 ? ", " : "") + SlotNameText(SymbolName(Slot(o, i)));
      return (Slot(o, 0) == NILREF ? "map(" : "map(super: ..., ") + names + ")";
    }
    if (ObjectKind(o) == kFrameKind) return m_.IsCodeBlock(r) ? "<function>" : "<frame>";
    if (ObjectKind(o) == kArrayKind) return "<array>";
    return "<binary object>";
  }

  std::string Comment(const Instruction& in, Ref literals, const std::vector<std::string>& slotNames,
                      const std::set<uint32_t>& starts, uint32_t codeSize) {
    switch (in.operand) {
      case Operand::kLiteral:
        // The literals slot can hold anything and the operand any index, so both are checked
        // before the slot is read.
        if (IsPointer(literals) && m_.InPart(literals) && ObjectKind(ObjectAddress(literals)) == kArrayKind &&
            in.b < SlotCount(ObjectAddress(literals)))
          return ShortText(Slot(ObjectAddress(literals), in.b));
        return "no literal " + std::to_string(in.b);
      // The 16-bit operand is sign-extended to a full word before it is read as an immediate:
      // 0xFFFC becomes 0xFFFFFFFC.
      case Operand::kSigned: return ImmediateText(static_cast<Ref>(static_cast<int32_t>(static_cast<int16_t>(in.b))));
      case Operand::kSlot:
        if (in.b < slotNames.size() && !slotNames[in.b].empty()) return slotNames[in.b];
        return "no slot " + std::to_string(in.b);
      case Operand::kTarget:
        // A branch to just past the last byte is named separately, because no instruction starts
        // there and the next test would misreport it.
        if (in.b == codeSize) return "-> " + Hex(in.b, 4) + " (the end)";
        if (!starts.count(in.b)) return "-> " + Hex(in.b, 4) + " (not an instruction start)";
        return "-> " + Hex(in.b, 4);
      case Operand::kPrimitive: {
        const char* name = PrimitiveName(in.b);
        return name ? name : "no primitive " + std::to_string(in.b);
      }
      case Operand::kCount:
        return in.opcode == kOpMakeArray && in.b == kSizedArray ? "sized" : "";
      default: return "";
    }
  }

  // A ktrPositions slot's table, when it is one.
  bool ReadTable(Ref r, PositionTable* table) const {
    // False also covers a slot that holds no binary object; the callers then treat the slot as an
    // ordinary value.
    if (!m_.InPart(r) || ObjectKind(ObjectAddress(r)) != kBinaryKind) return false;
    Offset o = ObjectAddress(r);
    return ReadPositionTable(Payload(o), PayloadSize(o), table);
  }

  // The listing; with a position table, each instruction that starts a new
  // source position says it at the end of its line (with the file when it
  // is not the function's own).
  void Listing(Offset code, Ref literals, const std::vector<std::string>& slotNames, const PositionTable* table,
               int indent) {
    std::vector<Instruction> insns = Decode(Payload(code), PayloadSize(code));
    std::optional<PositionListing> positions;
    if (table != nullptr) positions.emplace(*table);
    // Lets Comment tell a branch to a real instruction from one into the middle of an instruction.
    std::set<uint32_t> starts;
    for (const Instruction& in : insns) starts.insert(in.at);
    out_ += Spaces(indent) + "code, " + std::to_string(PayloadSize(code)) + (PayloadSize(code) == 1 ? " byte:\n" : " bytes:\n");
    for (const Instruction& in : insns) {
      std::string bytes;
      for (uint32_t k = 0; k < in.length; k++) bytes += (k ? " " : "") + Hex(Payload(code)[in.at + k], 2);
      std::string text;
      std::string comment;
      switch (in.status) {
        case Instruction::Status::kTruncated: text = "(truncated instruction)"; break;
        case Instruction::Status::kInvalidOpcode: text = "invalid opcode " + std::to_string(in.opcode); break;
        case Instruction::Status::kInvalidSimple: text = "invalid simple instruction " + std::to_string(in.b); break;
        case Instruction::Status::kOk:
          text = in.mnemonic;
          if (in.opcode != kOpSimple && in.operand != Operand::kNone) {
            bool hex = in.operand == Operand::kSigned || in.operand == Operand::kTarget;
            text += " " + (hex ? "0x" + Hex(in.b, 4) : std::to_string(in.b));
          } else if (in.opcode != kOpSimple && in.b != 0) {
            text += " " + std::to_string(in.b);
          }
          comment = Comment(in, literals, slotNames, starts, PayloadSize(code));
          break;
      }
      std::string line = Spaces(indent + 2) + Hex(in.at, 4) + "  " + PadTo(bytes, 10) + text;
      if (!comment.empty()) line = PadTo(line, static_cast<size_t>(indent) + 46) + "; " + comment;
      if (positions) {
        // The index comes from the element's address, so the loop must iterate by reference over
        // insns itself; a copy would make the subtraction meaningless.
        std::string at = positions->Beside(static_cast<uint32_t>(&in - insns.data()));
        // The space added before padding keeps a gap even when the line has already passed the
        // column.
        if (!at.empty()) line = PadTo(line + " ", static_cast<size_t>(indent) + 78) + "at " + at;
      }
      out_ += line + "\n";
    }
  }

  // Finds the slots by name, not by position, so a CodeBlock with reordered, missing or extra
  // slots can still be listed. What does not fit the func form is collected in others and printed
  // under the header.
  void PersonFunc(Ref r, int indent) {
    Offset o = ObjectAddress(r);
    std::vector<std::string> names = m_.SlotNames(r);
    Ref slot[kCodeBlockSlotCount] = {NILREF, NILREF, NILREF, NILREF, NILREF};
    bool has[kCodeBlockSlotCount] = {false, false, false, false, false};
    std::vector<std::pair<std::string, Ref>> others;
    PositionTable table;
    bool hasTable = false;
    for (uint32_t i = 0; i < names.size(); i++) {
      // The table is taken out only when it is the last slot and can be read; otherwise it stays
      // visible as an ordinary slot.
      if (i + 1 == names.size() && names[i] == kPositionsSlotName && ReadTable(Slot(o, i), &table)) {
        hasTable = true;
        continue;
      }
      int which = -1;
      // The first slot with a given name wins; a later duplicate finds has[k] set and goes to
      // others.
      for (uint32_t k = 0; k < kCodeBlockSlotCount; k++)
        if (!has[k] && !names[i].empty() && NamesEqual(names[i].c_str(), kCodeBlockSlotNames[k])) which = k;
      if (which < 0) {
        // A slot without a name is shown by its index, for example ?2.
        others.emplace_back(names[i].empty() ? "?" + std::to_string(i) : SlotNameText(names[i]), Slot(o, i));
      } else {
        has[which] = true;
        slot[which] = Slot(o, i);
      }
    }
    Ref cls = slot[kCodeBlockClassSlot], instructions = slot[kInstructionsSlot], literals = slot[kLiteralsSlot],
        argFrame = slot[kArgFrameSlot], numArgs = slot[kNumArgsSlot];
    // Written first, and also when the class slot is absent, in which case it shows as nil.
    if (!(has[kCodeBlockClassSlot] && m_.IsClassSymbol(cls, "CodeBlock"))) others.insert(others.begin(), {"class", cls});

    // The argument frame gives the names; it is shown whole only when it holds more than names.
    std::vector<std::string> argNames;
    bool plainArgFrame = has[kArgFrameSlot] && m_.InPart(argFrame) && ObjectKind(ObjectAddress(argFrame)) == kFrameKind;
    if (plainArgFrame) {
      argNames = m_.SlotNames(argFrame);
      // Starts at 1 because slot 0 is reported on its own below; any other value that is not nil
      // makes the whole frame worth showing.
      for (uint32_t i = 1; i < SlotCount(ObjectAddress(argFrame)); i++)
        if (Slot(ObjectAddress(argFrame), i) != NILREF) plainArgFrame = false;
      for (int k = 0; k < 3; k++)
        if (argNames.size() < 3 || !NamesEqual(argNames[static_cast<size_t>(k)].c_str(), kArgFrameFixedNames[k]))
          plainArgFrame = false;
    }
    if (has[kArgFrameSlot] && !plainArgFrame) others.emplace_back("argFrame", argFrame);
    if (plainArgFrame && Slot(ObjectAddress(argFrame), 0) != NILREF)
      others.emplace_back("argFrame._nextArgFrame", Slot(ObjectAddress(argFrame), 0));
    // With -1 no name counts as an argument and all of them are listed as locals.
    int32_t n = IsInteger(numArgs) && has[kNumArgsSlot] ? RefToInteger(numArgs) : -1;
    if (has[kNumArgsSlot] && !IsInteger(numArgs)) others.emplace_back("numArgs", numArgs);

    std::string header = "func(";
    std::string locals;
    // The first three names are the fixed slots. With a, b and c after them and numArgs 2, the
    // header reads func(a, b) locals c.
    for (size_t k = 3; k < argNames.size(); k++) {
      const std::string name = argNames[k].empty() ? "?" : SlotNameText(argNames[k]);
      if (static_cast<int32_t>(k - 3) < n) {
        header += (k > 3 ? ", " : "") + name;
      } else {
        locals += (locals.empty() ? " locals " : ", ") + name;
      }
    }
    header += ")" + locals;
    if (has[kNumArgsSlot] && IsInteger(numArgs)) header = PadTo(header, 40) + "  ; numArgs " + std::to_string(n);
    out_ += header + "\n";
    if (hasTable) {
      out_ += Spaces(indent + 2) + "source: " + PositionText(table, table.function, true);
      // The name is taken by its length, not up to a zero byte.
      if (table.nameLength > 0) out_ += ", name " + std::string(reinterpret_cast<const char*>(table.name), table.nameLength);
      out_ += "\n";
    }

    for (const auto& [name, value] : others) {
      out_ += Spaces(indent + 2) + name + ": ";
      Value(value, indent + 2);
      out_ += "\n";
    }
    bool literalArray = has[kLiteralsSlot] && m_.InPart(literals) && ObjectKind(ObjectAddress(literals)) == kArrayKind;
    if (has[kLiteralsSlot] && !literalArray) {
      out_ += Spaces(indent + 2) + "literals: ";
      Value(literals, indent + 2);
      out_ += "\n";
    } else if (literalArray) {
      Offset lo = ObjectAddress(literals);
      Ref lcls = ClassWord(lo);
      out_ += Spaces(indent + 2) + "literals" + (m_.IsClassSymbol(lcls, "literals") ? "" : " (class " + Render(lcls, indent) + ")") +
              (SlotCount(lo) == 0 ? ": none\n" : ":\n");
      // The literals are printed in full before the code so that the listing's comments can refer
      // to labels given here.
      for (uint32_t i = 0, count = SlotCount(lo); i < count; i++) {
        out_ += Spaces(indent + 4) + PadTo(std::to_string(i), 4);
        Value(Slot(lo, i), indent + 8);
        out_ += "\n";
      }
    }
    bool codeBinary = has[kInstructionsSlot] && m_.InPart(instructions) && ObjectKind(ObjectAddress(instructions)) == kBinaryKind;
    if (codeBinary) {
      // The instructions binary is decoded directly and not passed to Value, so this use of it is
      // not counted as a visit.
      Listing(ObjectAddress(instructions), literals, argNames, hasTable ? &table : nullptr, indent + 2);
    } else {
      out_ += Spaces(indent + 2) + "instructions: ";
      Value(instructions, indent + 2);
      out_ += "\n";
    }
    out_ += Spaces(indent) + "end";
  }

  // ---- functions: the source view ----
  // The literal key of the assembler: the same object (symbols by name) is
  // one literal; immediates are never shared.
  std::string LiteralKey(Ref r) const {
    // An empty key marks a value that must not be shared. The prefixes keep a symbol named 12
    // apart from an object at offset 12.
    if (!IsPointer(r)) return "";
    if (m_.IsSymbolValue(r)) return "s" + m_.SymbolText(r);
    return "o" + std::to_string(ObjectAddress(r));
  }

  bool SlotsAre(Ref frame, const char* const* expected, size_t count) const {
    // Only the leading names are compared, and exactly; a frame may have more after them.
    std::vector<std::string> names = m_.SlotNames(frame);
    if (names.size() < count) return false;
    for (size_t k = 0; k < count; k++)
      if (names[k] != expected[k]) return false;
    return true;
  }

  // The plan depends on the model alone, so one cached by the counting pass is valid in the
  // printing pass and both walk the function alike.
  FuncPlan PlanFunc(Ref r) {
    auto cached = plans_.find(r);
    if (cached != plans_.end()) return cached->second;
    FuncPlan p;
    Offset o = ObjectAddress(r);
    if (FuncFrame(r)) {
      p.asFunc = true;
      p.cls = Slot(o, kCodeBlockClassSlot);
      p.instructions = Slot(o, kInstructionsSlot);
      p.literals = Slot(o, kLiteralsSlot);
      p.argFrame = Slot(o, kArgFrameSlot);
      p.numArgs = Slot(o, kNumArgsSlot);
      uint32_t slots = SlotCount(o);
      // FuncFrame has established that the map holds one word more than the frame, so the word at
      // index slots is the name of the frame's last slot.
      Ref last = Slot(ObjectAddress(ClassWord(o)), slots);  // the map's names follow its supermap
      p.hasPositions = m_.IsSymbolValue(last) && m_.SymbolText(last) == kPositionsSlotName;
      // The decrement also takes the positions slot out of the count, so the debugger-info test
      // below looks only at what remains.
      if (p.hasPositions) p.positions = Slot(o, --slots);
      p.hasDebuggerInfo = slots == kCodeBlockSlotCount + 1;
      if (p.hasDebuggerInfo) p.debuggerInfo = Slot(o, kDebuggerInfoSlot);
      PlanParts(p);
    }
    plans_[r] = p;
    return p;
  }

  // The frame, taken alone, is one `func` makes: the map of a CodeBlock,
  // and instructions of class 'instructions that nothing else holds.
  bool FuncFrame(Ref r) const {
    Offset o = ObjectAddress(r);
    Ref map = ClassWord(o);
    // The map must hold one word more than the frame has slots: the supermap word plus a name for
    // each slot.
    if (FlagByte(o) != kFrameKind || PayloadSize(o) % 4 != 0 || !m_.IsCodeBlockMap(map) ||
        SlotCount(o) + 1 != SlotCount(ObjectAddress(map)))
      return false;
    Ref instructions = Slot(o, kInstructionsSlot);
    // Instructions held from elsewhere too cannot be written as func lines, because the assembler
    // would make a separate object and lose the sharing.
    return m_.InPart(instructions) && FlagByte(ObjectAddress(instructions)) == kBinaryKind &&
           m_.IsClassSymbol(ClassWord(ObjectAddress(instructions)), "instructions") &&
           m_.RefCount(ObjectAddress(instructions)) == 1;
  }

  // Needs a frame that passed FuncFrame, since it decodes the instructions without checking them
  // again.
  void PlanParts(FuncPlan& p) {
    Offset code = ObjectAddress(p.instructions);
    p.code = Decode(Payload(code), PayloadSize(code));
    p.classDerived = m_.IsClassSymbol(p.cls, "CodeBlock");

    Ref af = p.argFrame;
    // The header can stand for the argument frame only if it has a single map of the usual class,
    // starts with the fixed names and is held by nothing else; shared frames need an explicit
    // value to keep their identity.
    p.argFrameDerived = m_.IsFrameLiteral(af) && m_.MapChain(af).size() == 1 &&
                        ClassWord(ObjectAddress(ClassWord(ObjectAddress(af)))) == IntegerToRef(m_.MapClass()) &&
                        SlotsAre(af, kArgFrameFixedNames, kFirstArgument) && m_.RefCount(ObjectAddress(af)) == 1;
    if (p.argFrameDerived)  // .nextArgFrame gives slot 0; the others are nil
      for (uint32_t i = 1; i < SlotCount(ObjectAddress(af)); i++)
        if (Slot(ObjectAddress(af), i) != NILREF) p.argFrameDerived = false;
    if (p.argFrameDerived) p.nextArgFrame = Slot(ObjectAddress(af), 0);
    if (p.argFrameDerived) {
      p.slotNames = m_.SlotNames(af);
      std::vector<std::string> rest(p.slotNames.begin() + 3, p.slotNames.end());
      int32_t n = IsInteger(p.numArgs) ? RefToInteger(p.numArgs) : -1;
      // The count must fall within the names available. With four names after the fixed three, 0
      // to 4 can be derived; a 5 puts all names under locals and calls for a .numArgs line.
      p.numArgsDerived = n >= 0 && static_cast<size_t>(n) <= rest.size();
      size_t split = p.numArgsDerived ? static_cast<size_t>(n) : 0;
      p.args.assign(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(split));
      p.locals.assign(rest.begin() + static_cast<ptrdiff_t>(split), rest.end());
    } else {
      // Without a derived frame the header has no names and reads func(), which implies zero
      // arguments.
      p.numArgsDerived = p.numArgs == IntegerToRef(0);
    }

    // Literals are derived when the assembler, reading the operands in order,
    // would make exactly this array.
    Ref lits = p.literals;
    p.literalsDerived = m_.InPart(lits) && FlagByte(ObjectAddress(lits)) == kArrayKind &&
                        PayloadSize(ObjectAddress(lits)) % 4 == 0 &&
                        m_.IsClassSymbol(ClassWord(ObjectAddress(lits)), "literals") &&
                        m_.RefCount(ObjectAddress(lits)) == 1;
    if (p.literalsDerived) {
      Offset lo = ObjectAddress(lits);
      std::vector<std::string> keys;
      // Replays how the literal array would grow. Pushes of 'a, 'b, 'a need operands 0, 1, 0; the
      // operands 1, 0 for 'a, 'b would already fail at the first.
      for (const Instruction& in : p.code) {
        if (in.status != Instruction::Status::kOk || in.operand != Operand::kLiteral) continue;
        if (in.b >= SlotCount(lo)) {
          p.literalsDerived = false;
          break;
        }
        Ref v = Slot(lo, in.b);
        // Instructions other than push write their literal as a name, so only a symbol can stand
        // there.
        if (in.opcode != kOpPush && !m_.IsSymbolValue(v)) {
          p.literalsDerived = false;
          break;
        }
        std::string key = LiteralKey(v);
        // Starts as the next free index and stays so for a new object or an immediate, whose empty
        // key skips the search.
        size_t index = keys.size();
        if (!key.empty())
          for (size_t k = 0; k < keys.size(); k++)
            if (keys[k] == key) index = k;
        if (in.b != index) {
          p.literalsDerived = false;
          break;
        }
        if (index == keys.size()) keys.push_back(key);
      }
      // Catches literals at the end of the array that no instruction uses, which the assembler
      // would not create.
      if (keys.size() != SlotCount(lo)) p.literalsDerived = false;
    }

    // Branches to labels start short in the assembler and grow; those it
    // would leave short but that are long here must say `long`.
    std::map<uint32_t, size_t> indexAt;
    for (size_t k = 0; k < p.code.size(); k++) indexAt[p.code[k].at] = k;
    // The end of the code counts as an instruction start, so a branch there can use a label.
    indexAt[PayloadSize(code)] = p.code.size();
    p.forceLong.assign(p.code.size(), false);
    if (p.code.size() > kMaxLayoutInstructions) {  // the layout search is quadratic; say `long` everywhere
      for (size_t k = 0; k < p.code.size(); k++) p.forceLong[k] = p.code[k].longForm;
      return;
    }
    // Forcing one branch long moves what follows it, which can make others grow or stop matching,
    // so the simulated layout is repeated until it agrees with the encoded forms.
    for (int round = 0; round < 64; round++) {
      std::vector<bool> isLong(p.code.size());
      std::vector<uint32_t> offsets(p.code.size() + 1, 0);
      for (size_t k = 0; k < p.code.size(); k++)
        isLong[k] = IsLabelBranch(p.code[k], indexAt) ? p.forceLong[k] : p.code[k].longForm;
      // Branches only grow within a round, so this loop ends after at most one change per branch.
      // A decoded instruction takes 1 byte when short and 3 when long; undecodable ones keep their
      // length.
      for (bool changed = true; changed;) {
        changed = false;
        for (size_t k = 0; k < p.code.size(); k++)
          offsets[k + 1] = offsets[k] + (p.code[k].status != Instruction::Status::kOk ? p.code[k].length : isLong[k] ? 3 : 1);
        for (size_t k = 0; k < p.code.size(); k++) {
          if (!IsLabelBranch(p.code[k], indexAt) || isLong[k]) continue;
          if (offsets[indexAt[p.code[k].b]] >= kLongOperand) {
            isLong[k] = true;
            changed = true;
          }
        }
      }
      bool same = true;
      for (size_t k = 0; k < p.code.size(); k++) {
        if (IsLabelBranch(p.code[k], indexAt) && isLong[k] != p.code[k].longForm) {
          p.forceLong[k] = true;
          same = false;
        }
      }
      if (same) break;
      // With no agreement in the last round, the encoded form of each branch decides.
      if (round == 63)
        for (size_t k = 0; k < p.code.size(); k++) p.forceLong[k] = p.code[k].longForm;
    }
  }

  static bool IsLabelBranch(const Instruction& in, const std::map<uint32_t, size_t>& indexAt) {
    // A target inside an instruction has no line to carry a label, so such a branch is written
    // with a plain number.
    return in.status == Instruction::Status::kOk && in.operand == Operand::kTarget && indexAt.count(in.b);
  }

  void SourceFunc(const FuncPlan& p, int indent) {
    out_ += "func(";
    for (size_t k = 0; k < p.args.size(); k++) out_ += (k ? ", " : "") + SlotNameText(p.args[k]);
    out_ += ")";
    for (size_t k = 0; k < p.locals.size(); k++) out_ += (k ? ", " : " locals ") + SlotNameText(p.locals[k]);
    out_ += "\n";
    std::string in2 = Spaces(indent + 2);
    // An override line for each slot the assembler would not derive alike.
    auto override = [&](bool needed, const char* directive, Ref value) {
      // Override values go through Value, so objects shared with the code or with other functions
      // get their labels here.
      if (!needed) return;
      out_ += in2 + directive + " ";
      Value(value, indent + 2);
      out_ += "\n";
    };
    override(!p.classDerived, ".class", p.cls);
    override(!p.argFrameDerived, ".argFrame", p.argFrame);
    // Stays nil unless the argument frame is derived, so this line and .argFrame do not occur
    // together.
    override(p.nextArgFrame != NILREF, ".nextArgFrame", p.nextArgFrame);
    override(!p.numArgsDerived, ".numArgs", p.numArgs);
    override(!p.literalsDerived, ".literals", p.literals);
    override(p.hasDebuggerInfo, ".debuggerInfo", p.debuggerInfo);
    override(p.hasPositions, ".positions", p.positions);
    Offset code = ObjectAddress(p.instructions);
    uint32_t size = PayloadSize(code);
    // The positions as comments, where the table is one.
    PositionTable table;
    std::optional<PositionListing> positions;
    if (p.hasPositions && ReadTable(p.positions, &table)) positions.emplace(table);
    std::map<uint32_t, size_t> indexAt;
    for (size_t k = 0; k < p.code.size(); k++) indexAt[p.code[k].at] = k;
    indexAt[size] = p.code.size();
    std::set<uint32_t> targets;
    for (const Instruction& in : p.code)
      if (IsLabelBranch(in, indexAt)) targets.insert(in.b);
    // Takes one turn more than there are instructions, so that a label at the end of the code is
    // written before the loop stops.
    for (size_t k = 0; k <= p.code.size(); k++) {
      uint32_t at = k < p.code.size() ? p.code[k].at : size;
      // Labels are named by the offset in the existing code, so offset 28 gives L001C; only
      // targets that are branched to get one.
      if (targets.count(at)) out_ += Spaces(indent + 1) + "L" + Hex(at, 4) + ":\n";
      if (k == p.code.size()) break;
      size_t start = out_.size();
      out_ += in2;
      SourceInstruction(p, p.code[k], k, indexAt, Payload(code), indent + 2);
      // The start of the line within out_ is passed along so that the comment can be aligned to a
      // column.
      if (positions)
        positions->Comment(static_cast<uint32_t>(k), out_, start, static_cast<size_t>(indent) + kSourcePositionColumn);
      out_ += "\n";
    }
    out_ += Spaces(indent) + "end";
  }

  void SourceInstruction(const FuncPlan& p, const Instruction& in, size_t k,
                         const std::map<uint32_t, size_t>& indexAt, const uint8_t* bytes, int indent) {
    if (in.status != Instruction::Status::kOk) {
      // Undecodable bytes are written out one by one, which keeps them in place and the offsets
      // after them unchanged.
      out_ += "bytes";
      for (uint32_t b = 0; b < in.length; b++) out_ += " 0x" + Hex(bytes[in.at + b], 2);
      return;
    }
    bool label = IsLabelBranch(in, indexAt);
    // A label branch follows the layout search. Other instructions need the word only when they
    // are long although their operand would fit the short form; larger operands imply it.
    bool sayLong = label ? p.forceLong[k] : in.longForm && in.b < kLongOperand;
    if (sayLong) out_ += "long ";
    out_ += in.mnemonic;
    if (in.opcode == kOpSimple) return;
    out_ += " ";
    // The exclamation mark gives the operand as a plain number, for cases where no readable form
    // would stand for the same operand.
    std::string raw = "!" + std::to_string(in.b);
    switch (in.operand) {
      case Operand::kNone:
        // Removes the space added after the mnemonic, as no operand follows.
        if (in.b == 0) out_.pop_back();
        else out_ += raw;
        return;
      case Operand::kLiteral: {
        // With an explicit .literals line the array is fixed, so the operand must be the index
        // into it and not a value.
        if (!p.literalsDerived) {
          out_ += raw;
          return;
        }
        Ref v = Slot(ObjectAddress(p.literals), in.b);
        if (in.opcode == kOpPush) {
          // The value is written in place of its index, so derived literals are visited through
          // their operands and the array itself is not. A value spanning several lines is indented
          // from this instruction.
          Value(v, indent);
        } else {
          std::string name = m_.SymbolText(v);
          out_ += IsIdentifier(name) && !IsKeyword(name) ? name : SymbolLiteral(name);
        }
        return;
      }
      case Operand::kSigned: {
        Ref word = static_cast<Ref>(static_cast<int32_t>(static_cast<int16_t>(in.b)));
        // Only words with a clear literal form are written as values; the rest, magic pointers
        // included, fall to the raw number.
        if (IsInteger(word) || word == NILREF || word == TRUEREF) {
          out_ += ImmediateText(word);
        } else if ((word & 0xFFF0000Fu) == 6u) {
          out_ += ImmediateText(word);
        } else {
          out_ += raw;
        }
        return;
      }
      case Operand::kSlot:
        // The name can be used only when the assembler will know it from the func header;
        // otherwise the slot number is written.
        if (p.argFrameDerived && in.b < p.slotNames.size() && IsIdentifier(p.slotNames[in.b]) &&
            !IsKeyword(p.slotNames[in.b])) {
          out_ += p.slotNames[in.b];
        } else {
          out_ += std::to_string(in.b);
        }
        return;
      case Operand::kTarget:
        out_ += label ? "L" + Hex(in.b, 4) : std::to_string(in.b);
        return;
      case Operand::kFlag: out_ += in.b <= 1 ? std::to_string(in.b) : raw; return;
      case Operand::kPrimitive: {
        const char* name = PrimitiveName(in.b);
        // A primitive without a known name is written by its number.
        out_ += name ? name : std::to_string(in.b);
        return;
      }
      case Operand::kCount: out_ += std::to_string(in.b); return;
    }
  }

  const Model& m_;
  bool source_, full_;
  // True during the first pass, in which Value counts visits instead of writing labels.
  bool counting_ = false;
  int depth_ = 0;
  std::string out_, error_;
  std::unordered_map<Offset, uint32_t> visits_;
  // Filled in the printing pass only; its size gives the next label number.
  std::unordered_map<Offset, std::string> labels_;
  std::map<Ref, FuncPlan> plans_;
};

}  // namespace

// Each call uses a new printer, so labels start again at obj1. The first line is written without
// indentation, as indent applies to the lines after it, and out is left untouched when false is
// returned.
bool PrintValue(const Model& model, Ref value, bool asSource, bool full, int indent, std::string& out,
                std::string& error) {
  return ValuePrinter(model, asSource, full).Run(value, indent, out, error);
}

}  // namespace ktrdump
