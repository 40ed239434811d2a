// Internals of ktr-asm: tokens, the object graph the parser builds, and the
// package writer that lays it out. Assemble() in assembler.h is the one face
// the rest of the system uses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ktrasm {

struct Pos {
  int line = 1;
  int column = 1;
};

// The first error ends the assembly; it carries its position in the text.
struct AsmError {
  Pos pos;
  std::string message;
};

[[noreturn]] void Fail(Pos pos, const std::string& message);

// The NaN that `nan` stands for: 0x7FF8000000000000.
double QuietNaN();

// ---- Tokens ----------------------------------------------------------------

enum class Tok : uint8_t {
  kEnd,        // end of the text
  kIdent,      // bare name: letters, digits, '_' and '-' (not first)
  kInt,        // 42, -7, 0x1F (magnitude and sign, up to 64 bits)
  kReal,       // 1.5, 1e6, -inf (inf and nan alone are identifiers)
  kChar,       // $a
  kString,     // "text", as UTF-16 units
  kSymbol,     // 'foo, '|odd name|
  kMagic,      // @12
  kRawWord,    // #0x55552
  kRawOperand, // !9
  kHexBytes,   // x"0102FF"
  kDirective,  // .name
  kPunct,      // one of [ ] { } ( ) , : | =
};

struct Token {
  Tok kind = Tok::kEnd;
  Pos pos;
  std::string text;            // identifier, directive or symbol name; the punctuation character
  uint64_t magnitude = 0;      // kInt, kMagic, kRawWord, kRawOperand
  bool negative = false;
  double real = 0;             // kReal
  uint32_t code = 0;           // kChar
  std::vector<uint16_t> units; // kString
  std::vector<uint8_t> bytes;  // kHexBytes
};

std::vector<Token> Tokenize(const std::string& text);

// ---- Object graph ----------------------------------------------------------

// A value as the parser knows it: a finished Ref word, an object of the
// graph, or a label that is resolved once the whole text is read.
struct Val {
  enum Kind : uint8_t { kWord, kObject, kLabel } kind = kWord;
  uint32_t word = 0x2;
  int object = -1;
  std::string label;
  Pos pos;

  static Val Word(uint32_t w) { Val v; v.word = w; return v; }
  static Val Object(int index) { Val v; v.kind = kObject; v.object = index; return v; }
};

// A payload piece: raw bytes, or one Ref word (4 bytes once resolved).
struct Piece {
  bool isRef = false;
  Val ref;
  std::vector<uint8_t> bytes;
};

struct Obj {
  uint8_t flags = 0x40;
  Val cls;
  std::vector<Piece> payload;
  bool omitted = false;  // made for a function, then replaced by an override
};

struct Graph {
  std::vector<Obj> objects;
  std::map<std::string, Val> labels;           // name = value
  std::map<std::string, Pos> labelPositions;
  std::vector<std::pair<std::string, Pos>> labelUses;  // in text order

  int Add(uint8_t flags, Val cls);
  void AddRef(int object, Val v);
  // Follows label chains to a word or an object; `lastLabel` gets the last
  // label name on the way (empty when none).
  Val Resolve(const Val& v, std::string* lastLabel = nullptr) const;
};

// ---- Package ---------------------------------------------------------------

struct PackageInfo {
  std::vector<uint16_t> name;       // without the terminating 0 unit
  std::vector<uint16_t> copyright;
  uint32_t flags = 0;
  uint32_t version = 0;
  uint32_t created = 0;                 // seconds since 1904-01-01 00:00:00 UTC; 0 is "not set"
  uint32_t partFlags = 0x81;
  std::vector<uint8_t> partInfo;        // the part entry's info bytes, after the name in the variable data
  std::vector<uint8_t> directoryExtra;  // bytes after them that no field names (a tool's signature)
  char partType[4] = {'f', 'o', 'r', 'm'};
  int32_t mapClass = 0;  // class word (an integer) of the maps the assembler makes
};

// Reads the whole text into the graph (object 0 is the root array) and the
// package directives; returns the position of the part frame.
Pos Parse(const std::string& text, Graph& graph, PackageInfo& info);

// Lays out the objects (object 0 first, as the root) after the directory and
// returns the whole package0 file.
std::vector<uint8_t> WritePackage(const Graph& graph, const PackageInfo& info, Pos where);

}  // namespace ktrasm
