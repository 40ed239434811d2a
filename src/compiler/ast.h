// The syntax tree of NewtonScript source, as the parser builds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/source.h"

namespace nsc {

enum class N : uint8_t {
  kInt, kReal, kChar, kString, kSymbol, kMagic, kNil, kTrue, kSelf,  // kSymbol 'a.b: names, a path
  kIdent,       // name
  kQuoted,      // '[...] or '{...}: kids[0] is the constant, read as a literal
  kArray,       // [class: a, b]: cls (may be null), kids
  kFrame,       // {a: x}: names, kids
  kFunc,        // func (params) kids[0]
  kUnary,       // op "-": kids[0]
  kBinary,      // op: kids[0], kids[1]
  kAnd, kOr, kNot,
  kConcat,      // a & b && c: kids, spaced[i] true when && stands before kids[i]
  kExists,      // kids[0] exists; kids[0] may be a kSend probe (x:m exists)
  kSlot,        // kids[0].name
  kSlotExpr,    // kids[0].(kids[1])
  kIndex,       // kids[0][kids[1]]
  kAssign,      // kids[0] := kids[1]
  kLocal,       // local a := x, b: names, kids (null where there is no initializer)
  kConstant,    // constant K := x: names, kids
  kGlobal,      // global name := x, or global name(params) body: name, kids[0] (a kFunc for the latter)
  kCall,        // name(kids)
  kCallWith,    // call kids[0] with (kids[1..])
  kSend,        // kids[0]:name(kids[1..]); kids[0] null for :name(...); ifDefined for :?
  kInherited,   // inherited:name(kids); ifDefined for :?
  kBlock,       // begin kids end
  kIf,          // kids: cond, then, [else]
  kWhile,       // kids: cond, body
  kRepeat,      // kids: body statements as a kBlock, cond
  kLoop,        // kids[0]
  kFor,         // name := kids[0] to kids[1] [by kids[2]] do kids[3 or 2]; hasBy
  kForeach,     // [key,] name [deeply] in kids[0] do|collect kids[1]
  kBreak,       // [kids[0]]
  kReturn,      // [kids[0]]
  kTry,         // kids[0] body; names are the handler symbols, kids[1..] their bodies
};

struct Node;
using NodeP = std::unique_ptr<Node>;

// The height of a syntax tree is bounded, so that every pass that walks it
// by recursion stays within the thread's stack, whatever the source.
inline constexpr int kMaxTreeHeight = 1024;
[[noreturn]] inline void TooDeep(Pos pos) {
  Fail(pos, "expression too deeply nested: more than " + std::to_string(kMaxTreeHeight) + " levels");
}

struct Node {
  N kind;
  Pos pos;
  std::string name;               // identifier, slot, message, symbol, operator
  int64_t integer = 0;            // kInt, kMagic
  double real = 0;                // kReal
  uint32_t code = 0;              // kChar
  std::vector<uint16_t> units;    // kString
  std::vector<NodeP> kids;
  std::vector<std::string> names; // frame slots, locals, constants, params, handler symbols
  std::vector<Pos> namePos;
  std::vector<bool> spaced;       // kConcat
  std::vector<bool> compares;     // kLocal: `local x = e`, a comparison where ':=' was meant (kids[k] is x = e)
  NodeP cls;                      // kArray class
  std::string key;                // kForeach key variable (empty when none)
  bool ifDefined = false;         // kSend, kInherited
  bool probe = false;             // kSend: `x:m exists`, no arguments
  bool deeply = false, collect = false, hasBy = false;
  bool function = false;          // kGlobal: global name(params) body
  bool trailingSemicolon = false; // kBlock statements

  int height = 1;                 // of the tree below and including this node

  Node(N k, Pos p) : kind(k), pos(p) {}

  // Adds a kid (or a null for an absent part), keeping the height.
  void Add(NodeP kid) {
    if (kid && kid->height >= height) {
      height = kid->height + 1;
      if (height > kMaxTreeHeight) TooDeep(pos);
    }
    kids.push_back(std::move(kid));
  }
  void AddAll(std::vector<NodeP> all) {
    for (NodeP& k : all) Add(std::move(k));
  }
};

// One source file: either one frame constructor (the part frame) or a
// sequence of statements and definitions.
struct Unit {
  std::vector<NodeP> constants;  // top-level constant declarations
  NodeP partFrame;               // the frame constructor, or null
  std::vector<NodeP> globals;    // global definitions (statement files)
  std::vector<NodeP> statements;
};

}  // namespace nsc
