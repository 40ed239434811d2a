// The instruction set, written once. The interpreter, ktr-asm and ktr-dump all
// expand these tables; no other list of mnemonics exists.
//
// Encoding: first byte = opcode << 3 | B; B == 7 means a 16-bit big-endian B
// follows. Opcodes 1, 2 and 26 to 31 are invalid.
#pragma once

#include <cstdint>

enum class Operand : uint8_t {
  kNone,       // B is ignored (new-handlers)
  kLiteral,    // index into the literals
  kSigned,     // signed 16-bit value pushed as a Ref word (push-constant)
  kCount,      // argument, element or slot count
  kTarget,     // absolute branch target in the instruction bytes
  kSlot,       // slot index of the argument frame
  kFlag,       // low 8 bits are a flag (get-path, set-path)
  kPrimitive,  // index into the primitive-function table
};

// X(opcode, Name, "mnemonic", Operand, stack effect)
#define KTR_OPCODES(X)                                                                   \
  X(3, Push, "push", kLiteral, "( -- literal )")                                         \
  X(4, PushConstant, "push-constant", kSigned, "( -- value )")                           \
  X(5, Call, "call", kCount, "( a1 ... aN name -- result )")                             \
  X(6, Invoke, "invoke", kCount, "( a1 ... aN function -- result )")                     \
  X(7, Send, "send", kCount, "( a1 ... aN receiver message -- result )")                 \
  X(8, SendIfDefined, "send-if-defined", kCount, "( a1 ... aN receiver message -- result )") \
  X(9, Resend, "resend", kCount, "( a1 ... aN message -- result )")                      \
  X(10, ResendIfDefined, "resend-if-defined", kCount, "( a1 ... aN message -- result )") \
  X(11, Branch, "branch", kTarget, "( -- )")                                             \
  X(12, BranchIfTrue, "branch-if-true", kTarget, "( value -- )")                         \
  X(13, BranchIfFalse, "branch-if-false", kTarget, "( value -- )")                       \
  X(14, FindVar, "find-var", kLiteral, "( -- value )")                                   \
  X(15, GetVar, "get-var", kSlot, "( -- value )")                                        \
  X(16, MakeFrame, "make-frame", kCount, "( value1 ... valueN map -- frame )")           \
  X(17, MakeArray, "make-array", kCount, "( value1 ... valueN class -- array )")         \
  X(18, GetPath, "get-path", kFlag, "( object path -- value )")                          \
  X(19, SetPath, "set-path", kFlag, "( object path value -- [value] )")                  \
  X(20, SetVar, "set-var", kSlot, "( value -- )")                                        \
  X(21, FindAndSetVar, "find-and-set-var", kLiteral, "( value -- )")                     \
  X(22, IncrVar, "incr-var", kSlot, "( incr -- incr newValue )")                         \
  X(23, BranchIfLoopNotDone, "branch-if-loop-not-done", kTarget, "( incr index limit -- )") \
  X(24, FreqFunc, "freq-func", kPrimitive, "primitive's own")                            \
  X(25, NewHandlers, "new-handlers", kNone, "not implemented")

// Opcode 0: B selects a simple instruction. X(B, Name, "mnemonic", stack effect)
#define KTR_SIMPLE_INSTRUCTIONS(X)                                  \
  X(0, Pop, "pop", "( x -- )")                                      \
  X(1, Dup, "dup", "( x -- x x )")                                  \
  X(2, Return, "return", "( -- )")                                  \
  X(3, PushSelf, "push-self", "( -- receiver )")                    \
  X(4, SetLexScope, "set-lex-scope", "( function -- closure )")     \
  X(5, IterNext, "iter-next", "( iterator -- )")                    \
  X(6, IterDone, "iter-done", "( iterator -- flag )")               \
  X(7, PopHandlers, "pop-handlers", "not implemented")

enum Opcode : uint8_t {
  kOpSimple = 0,
#define KTR_OPCODE_ENUM(op, name, mnemonic, operand, effect) kOp##name = op,
  KTR_OPCODES(KTR_OPCODE_ENUM)
#undef KTR_OPCODE_ENUM
};

enum SimpleInstruction : uint8_t {
#define KTR_SIMPLE_ENUM(b, name, mnemonic, effect) kSimple##name = b,
  KTR_SIMPLE_INSTRUCTIONS(KTR_SIMPLE_ENUM)
#undef KTR_SIMPLE_ENUM
};

constexpr uint16_t kLongOperand = 7;
constexpr uint16_t kSizedArray = 0xFFFF;  // make-array B for ( size class -- array )

// One instruction as it is stored.
struct DecodedInstruction {
  uint8_t opcode;
  uint16_t b;
  bool longForm;     // the three-byte form: B == kLongOperand, then B in 16 bits
  uint8_t length;    // bytes taken: 1 or 3 (what is left when truncated)
  bool truncated;    // the long form runs past the end of the code
};

// The instruction at `pc` (below `size`). The long form is read for every
// opcode, before the opcode is looked at. Always inlined: the instruction
// loop decodes with it at the end of every instruction.
[[gnu::always_inline]] inline DecodedInstruction DecodeInstruction(const uint8_t* code, uint32_t size, uint32_t pc) {
  uint8_t first = code[pc];
  DecodedInstruction in{static_cast<uint8_t>(first >> 3), static_cast<uint16_t>(first & 7u), false, 1, false};
  if (in.b != kLongOperand) return in;
  in.longForm = true;
  if (size - pc < 3) {
    in.length = static_cast<uint8_t>(size - pc);
    in.truncated = true;
    return in;
  }
  in.b = static_cast<uint16_t>((code[pc + 1] << 8) | code[pc + 2]);
  in.length = 3;
  return in;
}

// Appends the instruction: the one-byte form when B is below kLongOperand
// and `longForm` is not asked for, else the three-byte form.
template <typename Bytes>
void EncodeInstruction(Bytes& out, uint8_t opcode, uint16_t b, bool longForm) {
  if (!longForm && b < kLongOperand) {
    out.push_back(static_cast<uint8_t>(opcode << 3 | b));
    return;
  }
  out.push_back(static_cast<uint8_t>(opcode << 3 | kLongOperand));
  out.push_back(static_cast<uint8_t>(b >> 8));
  out.push_back(static_cast<uint8_t>(b));
}
