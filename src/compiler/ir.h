// What the code generator makes: functions as instruction lists over the
// one instruction table, with labels and literals, and the constant objects
// of the package. A back end turns it into ktr-asm text or a package.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/source.h"
#include "formats/instructions.h"

namespace nsc {

struct FuncIR;
struct Lit;
using LitP = std::shared_ptr<Lit>;

// A constant: an immediate word, a real, a string, a symbol, an array, a
// frame, a frame map (for make-frame) or a function.
struct Lit {
  enum Kind : uint8_t { kWord, kReal, kString, kSymbol, kArray, kFrame, kMap, kFunc } kind = kWord;
  uint32_t word = 0x2;               // kWord: the Ref word
  double real = 0;
  std::vector<uint16_t> units;       // kString, without a terminator
  std::string name;                  // kSymbol
  LitP cls;                          // kArray: its class (null for nil)
  std::vector<LitP> elems;           // kArray elements, kFrame slot values
  std::vector<std::string> names;    // kFrame slot names, kMap names
  std::shared_ptr<FuncIR> func;      // kFunc
  bool unshared = false;             // kMap: an object of its own, not the package's map of these names
};

struct Instr {
  uint8_t opcode = 0;                // Opcode; kOpSimple with `b` the simple instruction
  uint16_t b = 0;
  // kLabelValue: push-constant of the label's offset as an integer
  enum Arg : uint8_t { kPlain, kLiteral, kLabel, kLabelValue, kSlot } arg = kPlain;
  int index = -1;                    // literal index, label number or slot index
  Pos pos;                           // the source it was compiled from
};

struct FuncIR {
  Pos pos;                           // of the func, for errors
  std::vector<std::string> slots;    // the argument frame after its three link slots: args, then locals
  int numArgs = 0;
  std::vector<Instr> code;
  std::vector<int> labels;           // label number -> index in `code` of the next instruction
  std::vector<LitP> literals;
  std::string name;                  // the local or slot it is stored in, if any
  std::vector<uint8_t> positions;    // its source position table (objects/source_positions.h)
};

}  // namespace nsc
