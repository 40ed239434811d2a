/*
 * Turns a part frame of literals and compiled functions into assembler text. AsmText writes the
 * optional note and name lines, then lets Writer walk the frame. Value picks the form by the
 * literal's kind and hands frames and functions to Frame and Function, while Instruction comes
 * back to Value for a pushed literal, so nesting can go to any depth. Writer appends everything to
 * the one string `out`, so the order of calls is the order of the text. The functions before it
 * format single names, strings, numbers and words and keep no state.
 */
#include "compiler/asm_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/codeblock.h"
#include "formats/fqfn_names.h"
#include "objects/ref.h"

namespace nsc {

namespace {

const char* Mnemonic(uint8_t opcode) {
// Expands to one test per row of the opcode list, so a new row there needs no change here. An
// opcode without a row gives "?".
#define KTR_MNEMONIC(op, name, mnemonic, operand, effect) \
  if (opcode == op) return mnemonic;
  KTR_OPCODES(KTR_MNEMONIC)
#undef KTR_MNEMONIC
  return "?";
}

const char* SimpleMnemonic(uint16_t b) {
#define KTR_SIMPLE_MNEMONIC(sb, name, mnemonic, effect) \
  if (b == sb) return mnemonic;
  KTR_SIMPLE_INSTRUCTIONS(KTR_SIMPLE_MNEMONIC)
#undef KTR_SIMPLE_MNEMONIC
  return "?";
}

const char* PrimitiveName(uint16_t b) { return b < kFqfnCount ? kFqfnNames[b] : "?"; }

// A name ktr-asm reads bare: letters, digits, '_' and '-', not first a digit or '-'.
bool IsBare(const std::string& name) {
  // An empty name is not bare, so it is written in its quoted form, '||.
  if (name.empty()) return false;
  for (size_t k = 0; k < name.size(); k++) {
    char c = name[k];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = (c >= '0' && c <= '9') || c == '-';
    if (!letter && !(digit && k > 0)) return false;
  }
  return true;
}

std::string Quoted(const std::string& name) {
  std::string out = "'|";
  for (char c : name) {
    // Escaped so that a bar inside the name does not end it: a|b becomes '|a\|b|.
    if (c == '|' || c == '\\') out += '\\';
    out += c;
  }
  return out + "|";
}

// A bare symbol value takes a leading quote mark and a bare slot name takes none; quoted names
// look the same in both places.
std::string SymbolText(const std::string& name) { return IsBare(name) ? "'" + name : Quoted(name); }
std::string SlotNameText(const std::string& name) { return IsBare(name) ? name : Quoted(name); }

std::string Hex(uint32_t v, int digits) {
  char buffer[16];
  // `digits` is a minimum that pads with zeros; a wider value is written whole.
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, v);
  return buffer;
}

std::string StringText(const std::vector<uint16_t>& units) {
  std::string out = "\"";
  for (uint16_t u : units) {
    if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u == 13) {
      out += "\\n";
    } else if (u == 9) {
      out += "\\t";
    } else if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      out += "\\u" + Hex(u, 4);
    }
  }
  return out + "\"";
}

std::string CharText(uint32_t code) {
  if (code > 0x20 && code < 0x7F && code != '\\') return std::string("$") + static_cast<char>(code);
  return "$\\u" + Hex(code, 4);
}

std::string WordText(uint32_t word) {
  // Low bits 00 mark an integer in the upper 30 bits: 20 is written as 5, and 0xFFFFFFFC as -1.
  if ((word & 3u) == 0) return std::to_string(static_cast<int32_t>(word) >> 2);
  if (word == NILREF) return "nil";
  if (word == TRUEREF) return "true";
  // Low bits 0110 mark a character with its code above them: 0x416 gives $A.
  if ((word & 0xFu) == 6u) return CharText(word >> 4);
  if ((word & 3u) == 3u) return "@" + std::to_string(word >> 2);
  return "#0x" + Hex(word, 8);
}

std::string RealText(double d) {
  if (std::isfinite(d)) {
    char buffer[40];
    // Takes the fewest digits, from 15 up, that read back as the same value, so 0.1 stays "0.1".
    // 17 digits are enough for any finite double.
    for (int precision = 15; precision <= 17; precision++) {
      std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
      // Negative zero equals zero, so it is turned away here by its sign and written by its bits
      // below, as infinities and NaNs are.
      if (std::strtod(buffer, nullptr) == d && !(d == 0 && std::signbit(d))) {
        std::string s = buffer;
        // 3.0 prints as "3", which would read as an integer without the added ".0".
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
      }
    }
  }
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return "real(0x" + Hex(static_cast<uint32_t>(bits >> 32), 8) + Hex(static_cast<uint32_t>(bits), 8) + ")";
}

class Writer {
 public:
  std::string out;

  void Value(const Lit& l, int indent) {
    switch (l.kind) {
      case Lit::kWord: out += WordText(l.word); return;
      case Lit::kReal: out += RealText(l.real); return;
      case Lit::kString: out += StringText(l.units); return;
      case Lit::kSymbol: out += SymbolText(l.name); return;
      case Lit::kMap: {
        if (l.unshared) {
          // A map object of its own: written out raw, as ktr-dump writes one.
          out += "array(0, nil";
          for (const std::string& name : l.names) out += ", " + SymbolText(name);
          out += ")";
          return;
        }
        out += "map(";
        for (size_t k = 0; k < l.names.size(); k++) out += (k ? ", " : "") + SlotNameText(l.names[k]);
        out += ")";
        return;
      }
      case Lit::kArray: {
        out += "[";
        // A class that is present but not a symbol is written as nil. An array of class foo gives
        // [foo: 1, 2], one without a class [1, 2].
        if (l.cls) out += (l.cls->kind == Lit::kSymbol ? SlotNameText(l.cls->name) : std::string("nil")) + ":";
        for (size_t k = 0; k < l.elems.size(); k++) {
          out += k ? ", " : (l.cls ? " " : "");
          Value(*l.elems[k], indent);
        }
        out += "]";
        return;
      }
      case Lit::kFrame: Frame(l, indent); return;
      case Lit::kFunc: Function(*l.func, indent); return;
    }
  }

  void Frame(const Lit& l, int indent) {
    // Only the direct values are looked at: a function inside an array does not break the frame
    // into lines.
    bool multiline = false;
    for (const LitP& e : l.elems)
      if (e->kind == Lit::kFunc || e->kind == Lit::kFrame) multiline = true;
    if (!multiline) {
      out += "{";
      for (size_t k = 0; k < l.names.size(); k++) {
        out += (k ? ", " : "") + SlotNameText(l.names[k]) + ": ";
        // Names and values are paired by index, so `elems` must be at least as long as `names`.
        Value(*l.elems[k], indent);
      }
      out += "}";
      return;
    }
    out += "{\n";
    for (size_t k = 0; k < l.names.size(); k++) {
      Indent(indent + 2);
      out += SlotNameText(l.names[k]) + ": ";
      Value(*l.elems[k], indent + 2);
      out += k + 1 < l.names.size() ? ",\n" : "\n";
    }
    Indent(indent);
    out += "}";
  }

  void Indent(int n) { out.append(static_cast<size_t>(n), ' '); }

  void Function(const FuncIR& f, int indent) {
    out += "func(";
    // The first numArgs slots are the arguments and the rest are locals: slots a, b, c with
    // numArgs 2 give "func(a, b) locals c".
    for (int k = 0; k < f.numArgs; k++) out += (k ? ", " : "") + SlotNameText(f.slots[static_cast<size_t>(k)]);
    out += ")";
    for (size_t k = static_cast<size_t>(f.numArgs); k < f.slots.size(); k++)
      out += (k == static_cast<size_t>(f.numArgs) ? " locals " : ", ") + SlotNameText(f.slots[k]);
    out += "\n";
    if (f.literals.empty()) {
      Indent(indent + 2);
      out += ".literals nil  ; no literals, as the Newton tools write it\n";
    }
    Indent(indent + 2);
    out += ".nextArgFrame {_nextArgFrame: nil, _parent: nil, _implementor: nil}\n";
    if (!f.positions.empty()) {
      Indent(indent + 2);
      out += ".positions binary('" + std::string(kPositionsSlotName) + ", x\"";
      for (uint8_t b : f.positions) out += Hex(b, 2);
      out += "\")\n";
    }
    // Only labels that an instruction refers to are written.
    std::vector<bool> used(f.labels.size(), false);
    for (const Instr& in : f.code)
      if (in.arg == Instr::kLabel || in.arg == Instr::kLabelValue) used[static_cast<size_t>(in.index)] = true;
    // The extra last entry holds labels that stand after the final instruction. That is why the
    // loop below runs once more and stops only after writing them.
    std::vector<std::vector<size_t>> at(f.code.size() + 1);  // the labels before each instruction
    for (size_t label = 0; label < f.labels.size(); label++)
      if (used[label] && f.labels[label] >= 0) at[static_cast<size_t>(f.labels[label])].push_back(label);
    for (size_t pc = 0; pc <= f.code.size(); pc++) {
      for (size_t label : at[pc]) {
        Indent(indent);
        out += "L" + std::to_string(label) + ":\n";
      }
      if (pc == f.code.size()) break;
      Indent(indent + 2);
      Instruction(f, f.code[pc], indent + 2);
      out += "\n";
    }
    Indent(indent);
    out += "end";
  }

  void Instruction(const FuncIR& f, const Instr& in, int indent) {
    if (in.opcode == kOpSimple) {
      out += SimpleMnemonic(in.b);
      return;
    }
    out += Mnemonic(in.opcode);
    out += " ";
    switch (in.opcode) {
      // The literal may itself be a function, which is then written in full at this deeper indent.
      case kOpPush: Value(*f.literals[static_cast<size_t>(in.index)], indent); return;
      case kOpFindVar:
      case kOpFindAndSetVar: out += SymbolText(f.literals[static_cast<size_t>(in.index)]->name); return;
      case kOpPushConstant: {
        if (in.arg == Instr::kLabelValue) {
          out += "L" + std::to_string(in.index) + "  ; its offset";
          return;
        }
        // The 16-bit operand is sign-extended to a full word: 0xFFFC becomes 0xFFFFFFFC, written
        // as -1.
        uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(in.b)));
        if ((word & 3u) == 3u) {
          // Such a word is written as the raw operand, with its meaning only as a note: 15 gives
          // "!15  ; @3".
          out += "!" + std::to_string(in.b) + "  ; " + WordText(word);
        } else {
          out += WordText(word);
        }
        return;
      }
      case kOpGetVar: case kOpSetVar: case kOpIncrVar: {
        // Variable numbers start at 3, so number 3 is slots[0]; a smaller number must not get
        // here.
        const std::string& name = f.slots[static_cast<size_t>(in.index - 3)];
        if (IsBare(name)) {
          out += name;
        } else {
          // A name that cannot stand bare is replaced by the variable's number and kept as a note.
          out += std::to_string(in.index) + "  ; " + name;
        }
        return;
      }
      case kOpBranch: case kOpBranchIfTrue: case kOpBranchIfFalse: case kOpBranchIfLoopNotDone:
        out += "L" + std::to_string(in.index);
        return;
      case kOpFreqFunc: out += PrimitiveName(in.b); return;
      case kOpNewHandlers: out += "!" + std::to_string(in.b); return;
      case kOpMakeArray:
        out += in.b == kSizedArray ? std::string("0xFFFF") : std::to_string(in.b);
        return;
      default: out += std::to_string(in.b); return;
    }
  }
};

}  // namespace

std::string AsmText(const Lit& partFrame, const PackageNames& names) {
  Writer w;
  if (!names.sourceNote.empty()) w.out += "; " + names.sourceNote + "\n";
  if (!names.name.empty()) {
    std::vector<uint16_t> units;
    for (unsigned char c : names.name) units.push_back(c);
    w.out += ".name " + StringText(units) + "\n";
  }
  w.Frame(partFrame, 0);
  w.out += "\n";
  return w.out;
}

}  // namespace nsc
