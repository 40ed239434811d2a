// Bytecode decoding. Names come from the instruction and primitive tables
// the interpreter itself expands.
#include "formats/fqfn_names.h"
#include "dump/dump.h"

namespace ktrdump {

namespace {

struct OpcodeRow {
  const char* mnemonic;
  Operand operand;
};

// Indexed by opcode; rows without a mnemonic are invalid opcodes.
constexpr OpcodeRow MakeOpcodeRow(uint8_t opcode) {
#define KTR_DUMP_OPCODE(op, name, mnemonic, operand, effect) \
  if (opcode == op) return {mnemonic, Operand::operand};
  // The table expands to one comparison per row, so an opcode that has no row falls through to the
  // null mnemonic.
  KTR_OPCODES(KTR_DUMP_OPCODE)
#undef KTR_DUMP_OPCODE
  return {nullptr, Operand::kNone};
}

constexpr const char* SimpleName(uint32_t b) {
#define KTR_DUMP_SIMPLE(sel, name, mnemonic, effect) \
  if (b == sel) return mnemonic;
  KTR_SIMPLE_INSTRUCTIONS(KTR_DUMP_SIMPLE)
#undef KTR_DUMP_SIMPLE
  return nullptr;
}

}  // namespace

const char* PrimitiveName(uint32_t index) { return index < kFqfnCount ? kFqfnNames[index] : nullptr; }

// Walks the code from the start, each instruction's length giving the next offset. An unknown
// opcode or selector is kept in the list with its status and the walk goes on, so one bad
// instruction does not hide the rest.
std::vector<Instruction> Decode(const uint8_t* code, uint32_t size) {
  std::vector<Instruction> out;
  for (uint32_t pc = 0; pc < size;) {
    DecodedInstruction d = DecodeInstruction(code, size, pc);
    Instruction in;
    in.at = pc;
    in.opcode = d.opcode;
    in.b = d.b;
    in.length = d.length;
    if (d.truncated) {
      in.status = Instruction::Status::kTruncated;
      out.push_back(in);
      // The cut-off instruction is the last entry and has no mnemonic, as there are no bytes left
      // to go on with.
      break;
    }
    in.longForm = d.longForm;
    if (in.opcode == kOpSimple) {
      in.mnemonic = SimpleName(in.b);
      if (in.mnemonic == nullptr) in.status = Instruction::Status::kInvalidSimple;
    } else {
      OpcodeRow row = MakeOpcodeRow(in.opcode);
      in.mnemonic = row.mnemonic;
      in.operand = row.operand;
      if (in.mnemonic == nullptr) in.status = Instruction::Status::kInvalidOpcode;
    }
    // The length has to be above zero, or the loop would not end.
    pc += in.length;
    out.push_back(in);
  }
  return out;
}

}  // namespace ktrdump
