// The package-building library: makes the objects of a package0 file and
// writes the file. ktr-asm is a parser on top of it; any other front end (a
// compiler) builds packages through the same calls.
//
// Using it
// --------
//
//   pkgbuild::Package pkg;                         // object 0: the root array
//   pkgbuild::Value hello = pkg.String(u"Hello");  // or Symbol, Real, Binary, Array, Frame
//   pkgbuild::Function& f = pkg.BeginFunction();   // reserves the CodeBlock's objects
//   f.AddArgument("partFrame");                    // slots after _nextArgFrame, _parent, _implementor
//   f.EmitLiteral(kOpPush, hello);                 // literal pooled into the function's literals
//   f.EmitLiteral(kOpPush, pkg.Symbol("Print"));
//   f.Emit(kOpCall, 1);                            // any opcode with its B operand
//   f.EmitSimple(kSimpleReturn);
//   pkg.Finish(f);                                 // layout, literals, argument frame, CodeBlock
//   pkg.SetPartFrame(pkg.Frame({{"devInstallScript", f.codeBlock()}}));
//   std::vector<uint8_t> file = pkg.Write();       // the whole package0 file
//
// Values. A `Value` is a finished Ref word (Nil(), True(), Integer(),
// Character(), Magic(), Word()), an object of this package, or an alias: a
// name that stands for a value given later (DefineAlias), so that a value can
// be used before it is made and cycles can be written. Aliases are resolved
// when the package is written; Resolve() follows them earlier on demand.
//
// Objects appear in the file in the order they were made, object 0 first.
// Symbols are one object per exact name. Maps are one object per (class,
// supermap, names); the class of the maps made for frames and argument
// frames is `info.mapClass` (set it before making them), the CodeBlock
// frame's own map always has class 0.
//
// Functions. BeginFunction() reserves, in this order, the CodeBlock frame,
// its instructions, its literals and its argument frame, and returns the
// function to fill: argument and local names, instructions in order, labels
// (NewLabel, then Bind where the label stands; branches may point forward),
// raw bytes, and the overrides (numArgs, argFrame, literals, class,
// nextArgFrame, debuggerInfo) that replace a derived slot, and the source
// positions that a compiler adds as the last slot. Finish() then
// lays the code out: operands below 7 take the one-byte form, others and
// `forceLong` the three-byte form, and branches grow until every target
// fits. Literals are shared when they resolve to the same object, or come
// through the same alias; other words get a literal each (a front end that
// wants one literal for a repeated word gives it one alias). A function
// without literals may have nil there instead: literalsOverride = Nil(), as
// the Newton tools write it. Finish() may be called right away or after
// other objects were made; every alias a function uses must be defined by
// then.
//
// Errors. Every failure throws `BuildError` with a message and the position
// the front end gave with the call that caused it (instruction positions for
// code errors, the function's position for function errors, `where` of
// Write() for size errors). The library never prints and never exits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "formats/instructions.h"
#include "objects/ref.h"

namespace pkgbuild {

// A place in the front end's source, carried into errors.
struct SourcePos {
  int line = 1;
  int column = 1;
};

struct BuildError {
  SourcePos pos;
  std::string message;
};

[[noreturn]] void Fail(SourcePos pos, const std::string& message);

// ---- Values ----------------------------------------------------------------

struct Value {
  enum Kind : uint8_t { kWord, kObject, kAlias } kind = kWord;
  uint32_t word = NILREF;
  int object = -1;    // kObject: index in the package's object list
  std::string alias;  // kAlias: the name
  SourcePos pos;      // kAlias: where it was used, for errors

  static Value Word(uint32_t w) { Value v; v.word = w; return v; }
  static Value Object(int index) { Value v; v.kind = kObject; v.object = index; return v; }
  static Value Alias(std::string name, SourcePos at) {
    Value v;
    v.kind = kAlias;
    v.alias = std::move(name);
    v.pos = at;
    return v;
  }
  bool IsNil() const { return kind == kWord && word == NILREF; }
};

inline Value Nil() { return Value::Word(NILREF); }
inline Value True() { return Value::Word(TRUEREF); }
inline Value Integer(int32_t n) { return Value::Word(IntegerToRef(n)); }
inline Value Character(uint32_t code) { return Value::Word(MakeCharacter(code)); }
inline Value Magic(uint32_t index) { return Value::Word(index << 2 | 3u); }

// The quiet NaN 0x7FF8000000000000, the one NaN a front end writes for `nan`.
double QuietNaN();

// A string's payload: the UTF-16 units big-endian, then a 0 unit.
std::vector<uint8_t> StringPayload(const std::vector<uint16_t>& units);

// ---- Objects ---------------------------------------------------------------

// A payload piece: raw bytes, or one Ref word (4 bytes once resolved).
struct Piece {
  bool isRef = false;
  Value ref;
  std::vector<uint8_t> bytes;
};

struct Obj {
  uint8_t flags = kBinaryKind;
  Value cls;
  std::vector<Piece> payload;
  bool omitted = false;  // reserved for a function, then replaced by an override
};

// ---- Package directory -----------------------------------------------------

struct PackageInfo {
  std::vector<uint16_t> name;       // without the terminating 0 unit
  std::vector<uint16_t> copyright;
  uint32_t flags = 0;
  uint32_t version = 0;
  uint32_t created = 0;             // seconds since 1904-01-01 00:00:00 UTC; 0 is "not set"
  uint32_t partFlags = 0x81;        // a NewtonScript form part
  std::vector<uint8_t> partInfo;        // the part entry's info bytes, after the name in the variable data
  std::vector<uint8_t> directoryExtra;  // bytes after them that no field names (a tool's signature)
  char partType[4] = {'f', 'o', 'r', 'm'};
  int32_t mapClass = 0;             // class word (an integer) of the maps made for frames
};

// ---- Functions -------------------------------------------------------------

class Package;

// A branch target inside one function.
struct Label {
  int id = -1;
};

class Function {
 public:
  // The CodeBlock frame: usable as a value at once.
  Value codeBlock() const { return Value::Object(codeBlockObject_); }
  SourcePos pos() const { return pos_; }

  // Slot names of the argument frame: arguments first, then locals. The
  // slot index of a name is what get-var, set-var and incr-var take.
  void AddArgument(const std::string& name);
  void AddLocal(const std::string& name);
  // The index of a slot name (compared as symbols compare), or -1.
  int SlotIndex(const std::string& name) const;
  const std::vector<std::string>& slotNames() const { return slotNames_; }
  size_t numArgs() const { return numArgs_; }

  // Instructions. `b` is the operand as stored (below 65536).
  void Emit(uint8_t opcode, uint32_t b = 0, SourcePos at = {}, bool forceLong = false);
  void EmitSimple(SimpleInstruction s, SourcePos at = {}, bool forceLong = false) {
    Emit(kOpSimple, s, at, forceLong);
  }
  // push, find-var, find-and-set-var: B is the literal's index.
  void EmitLiteral(uint8_t opcode, Value literal, SourcePos at = {}, bool forceLong = false);
  // The branch instructions: B is the label's offset in the instructions.
  void EmitBranch(uint8_t opcode, Label target, SourcePos at = {}, bool forceLong = false);
  // push-constant of the label's offset as an integer (an exception
  // handler's pc for new-handlers), always in the long form, so its size does
  // not depend on the offset; the offset must fit push-constant's 8191.
  void EmitOffsetConstant(Label target, SourcePos at = {});
  // Bytes stored as they are (for code no instruction form writes).
  void EmitBytes(std::vector<uint8_t> bytes, SourcePos at = {});

  // `name` appears in the error for a label that is never bound.
  Label NewLabel(std::string name = {});
  void Bind(Label label);
  bool IsBound(Label label) const { return labels_[label.id].at != kUnbound; }

  // Overrides of derived slots: the value replaces what Finish() would make.
  std::optional<Value> numArgsOverride, argFrameOverride, literalsOverride, classOverride;
  std::optional<Value> nextArgFrame;  // slot 0 of the derived argument frame (default nil)
  std::optional<Value> debuggerInfo;  // adds a DebuggerInfo slot after numArgs
  std::optional<Value> positions;     // adds the ktrPositions slot last (objects/source_positions.h)

 private:
  friend class Package;
  static constexpr size_t kUnbound = SIZE_MAX;

  struct Instr {
    SourcePos pos;
    bool isRaw = false;
    std::vector<uint8_t> raw;
    uint8_t opcode = 0;
    uint32_t b = 0;
    bool forceLong = false;
    int target = -1;          // label id; B is its offset
    bool offsetAsInteger = false;  // with target: B is the offset's integer Ref
    bool hasLiteral = false;  // B is the index of `literal` among the literals
    Value literal;
  };
  struct LabelInfo {
    std::string name;
    size_t at = kUnbound;  // index of the next instruction
  };

  std::vector<uint8_t> LayOut();

  SourcePos pos_;
  int codeBlockObject_ = -1, instructionsObject_ = -1, literalsObject_ = -1, argFrameObject_ = -1;
  std::vector<std::string> slotNames_;
  size_t numArgs_ = 0;
  std::vector<Instr> code_;
  std::vector<LabelInfo> labels_;
  bool finished_ = false;
};

// ---- The package -------------------------------------------------------------

class Package {
 public:
  Package();  // makes object 0, the root array

  PackageInfo info;

  // Symbols: one object per exact name; the hash is the machine's.
  Value Symbol(const std::string& name);
  // Strings: class String, UTF-16 units stored big-endian with a 0 unit.
  Value String(const std::vector<uint16_t>& units);
  Value String(const std::u16string& text) { return String(std::vector<uint16_t>(text.begin(), text.end())); }
  // Reals: class Real, the big-endian double.
  Value Real(double d);
  Value RealBits(uint64_t bits);
  // A binary object of the class named `className`, or of class `cls`.
  Value Binary(const std::string& className, std::vector<uint8_t> bytes);
  Value Binary(Value cls, std::vector<uint8_t> bytes);
  Value Array(Value cls, const std::vector<Value>& elements);
  // A frame map: class, supermap (nil or an object), then the names; shared.
  Value Map(Value superMap, const std::vector<std::string>& names, int32_t mapClass);
  Value Map(Value superMap, const std::vector<std::string>& names) { return Map(superMap, names, info.mapClass); }
  // A frame whose map is made (shared) for these names, of class info.mapClass.
  Value Frame(const std::vector<std::pair<std::string, Value>>& slots);

  // Objects made piece by piece, for what the calls above do not make.
  int NewObject(uint8_t flags, Value cls);
  void SetClass(int object, Value cls) { objects_[object].cls = std::move(cls); }
  void AppendRef(int object, Value v);
  void AppendBytes(int object, std::vector<uint8_t> bytes);
  const Obj& object(int index) const { return objects_[index]; }
  size_t objectCount() const { return objects_.size(); }

  // Aliases: a name for a value given later; uses are Value::Alias(name, pos).
  void DefineAlias(const std::string& name, Value v) { aliases_[name] = std::move(v); }
  bool IsAliasDefined(const std::string& name) const { return aliases_.count(name) != 0; }
  // Follows aliases to a word or an object; `lastAlias` gets the last alias
  // name on the way (empty when none). Fails on an undefined alias and on an
  // alias that stands for itself.
  Value Resolve(const Value& v, std::string* lastAlias = nullptr) const;

  // Functions: see the top of this file.
  Function& BeginFunction(SourcePos at = {});
  void Finish(Function& f);

  // The part frame: element 0 of the root array.
  void SetPartFrame(Value partFrame) { AppendRef(0, std::move(partFrame)); }

  // The whole package0 file: the directory with one part, then every object
  // not omitted, in order, each at the next multiple of 8.
  std::vector<uint8_t> Write(SourcePos where = {}) const;

 private:
  int SymbolObject(const std::string& name);
  int MapObject(int superObject, const std::vector<std::string>& names, int32_t mapClass);

  std::vector<Obj> objects_;
  std::map<std::string, Value> aliases_;
  std::map<std::string, int> symbols_;  // exact name -> symbol object
  std::map<std::tuple<int32_t, int, std::vector<std::string>>, int> maps_;
  std::vector<std::unique_ptr<Function>> functions_;
};

// ---- Instruction and primitive names -----------------------------------------

// One instruction form by its mnemonic, from the machine's instruction table.
struct Mnemonic {
  const char* name;
  uint8_t opcode;
  bool simple;       // opcode 0: the selector is B
  uint8_t selector;
  Operand operand;
};
const Mnemonic* FindMnemonic(const std::string& name);
// The freq-func index of a primitive function's name, or -1.
int FindPrimitive(const std::string& name);

}  // namespace pkgbuild
