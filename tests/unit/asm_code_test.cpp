// ktr-asm: functions, their instruction bytes and their derived slots.
#include <string>
#include <vector>

#include "asm_test_support.h"
#include "formats/instructions.h"

namespace {

// The instruction bytes of a function of two arguments a, b and locals x, y.
std::vector<uint8_t> Code(const std::string& body) {
  AsmPackage p = AssembleOk("{f: func(a, b) locals x, y\n" + body + "\nend}");
  if (p.bytes.empty()) return {};
  return p.Payload(p.Slot(p.Part("f"), 1));
}

struct EncodingCase {
  const char* source;
  const char* bytes;
};

// Expected bytes written out by hand from the instruction table.
const EncodingCase kEncodings[] = {
    {"pop", "00"},
    {"dup", "01"},
    {"return", "02"},
    {"push-self", "03"},
    {"set-lex-scope", "04"},
    {"iter-next", "05"},
    {"iter-done", "06"},
    {"pop-handlers", "07 0007"},
    {"push 'x", "18"},
    {"push-constant 1", "24"},
    {"push-constant 2", "27 0008"},
    {"push-constant -1", "27 FFFC"},
    {"push-constant nil", "22"},
    {"push-constant true", "27 001A"},
    {"push-constant $a", "27 0616"},
    {"push-constant -8192", "27 8000"},
    {"call 3", "2B"},
    {"call 7", "2F 0007"},
    {"invoke 0", "30"},
    {"send 2", "3A"},
    {"send-if-defined 1", "41"},
    {"resend 6", "4E"},
    {"resend-if-defined 300", "57 012C"},
    {"branch 5", "5D"},
    {"branch-if-true 7", "67 0007"},
    {"branch-if-false 0", "68"},
    {"find-var x", "70"},
    {"find-and-set-var 'y", "A8"},
    {"get-var a", "7B"},
    {"get-var y", "7E"},
    {"get-var _parent", "79"},
    {"get-var 9", "7F 0009"},
    {"set-var b", "A4"},
    {"incr-var x", "B5"},
    {"make-frame 2", "82"},
    {"make-array 3", "8B"},
    {"make-array 0xFFFF", "8F FFFF"},
    {"get-path 1", "91"},
    {"set-path 0", "98"},
    {"branch-if-loop-not-done 2", "BA"},
    {"freq-func add", "C0"},
    {"freq-func not", "C5"},
    {"freq-func less-than", "C7 000A"},
    {"freq-func class-of", "C7 0018"},
    {"freq-func 30", "C7 001E"},
    {"new-handlers", "C8"},
    {"long return", "07 0002"},
    {"long pop", "07 0000"},
    {"long call 1", "2F 0001"},
    {"long branch 2", "5F 0002"},
    {"push !9", "1F 0009"},
    {"call !2", "2A"},
    {"get-var !65535", "7F FFFF"},
    {"push-constant !-4", "27 FFFC"},
    {"new-handlers !3", "CB"},
    {"bytes 0x07 0x00 0x08", "07 0008"},
    {"bytes x\"FF00\" 1", "FF 00 01"},
};

TEST(AsmCode, InstructionEncodings) {
  for (const auto& c : kEncodings) EXPECT_EQ(Code(c.source), Hex(c.bytes)) << c.source;
}

// The machine's decoder reads back what the assembler wrote: one instruction
// per case (raw bytes aside) whose form re-encodes to the same bytes.
TEST(AsmCode, DecoderReadsBackEveryEncoding) {
  for (const auto& c : kEncodings) {
    if (std::string(c.source).rfind("bytes", 0) == 0) continue;
    std::vector<uint8_t> code = Code(c.source);
    ASSERT_FALSE(code.empty()) << c.source;
    DecodedInstruction in = DecodeInstruction(code.data(), static_cast<uint32_t>(code.size()), 0);
    EXPECT_FALSE(in.truncated) << c.source;
    EXPECT_EQ(in.length, code.size()) << c.source;
    std::vector<uint8_t> again;
    EncodeInstruction(again, in.opcode, in.b, in.longForm);
    EXPECT_EQ(again, code) << c.source;
  }
  // A long form cut short by the end of the code.
  const uint8_t cut[] = {0x2F, 0x00};
  DecodedInstruction in = DecodeInstruction(cut, 2, 0);
  EXPECT_TRUE(in.truncated);
  EXPECT_EQ(in.length, 2);
}

// Every mnemonic of the instruction table has a case above.
TEST(AsmCode, EncodingTableCoversEveryMnemonic) {
  const char* mnemonics[] = {
#define KTR_TEST_OP(op, name, mnemonic, operand, effect) mnemonic,
      KTR_OPCODES(KTR_TEST_OP)
#undef KTR_TEST_OP
#define KTR_TEST_SIMPLE(b, name, mnemonic, effect) mnemonic,
      KTR_SIMPLE_INSTRUCTIONS(KTR_TEST_SIMPLE)
#undef KTR_TEST_SIMPLE
  };
  for (const char* m : mnemonics) {
    bool found = false;
    for (const auto& c : kEncodings) {
      std::string s = c.source;
      found |= s == m || s.rfind(std::string(m) + " ", 0) == 0;
    }
    EXPECT_TRUE(found) << m;
  }
}

TEST(AsmCode, BranchLabels) {
  // Backward and forward branches; a target below 7 keeps the short form.
  EXPECT_EQ(Code("top:\n branch-if-false skip\n push-constant 2\nskip:\n branch top\n return"),
            Hex("6C 27 0008 58 02"));
  // A target at 7 or beyond takes the long form, which moves the target.
  EXPECT_EQ(Code("branch done\n push-constant 2\n push-constant 2\ndone:\n return"),
            Hex("5F 0009 27 0008 27 0008 02"));
  // One branch growing pushes a second one's target past 6.
  EXPECT_EQ(Code("branch-if-true far\n branch-if-false near\n pop\n pop\n pop\n pop\nnear:\n pop\n pop\n"
                 " push-constant 2\nfar:\n return"),
            Hex("67 000F 6F 000A 00 00 00 00 00 00 27 0008 02"));
  // A label at the very end is the offset after the last instruction.
  EXPECT_EQ(Code("branch out\nout:"), Hex("59"));
  // push-constant of a label: its offset as an integer, always long (a
  // handler's pc for new-handlers); it moves as the branch before it grows.
  EXPECT_EQ(Code("push-constant here\n branch here\n pop\n pop\n pop\n pop\nhere:\n return"),
            Hex("27 0028 5F 000A 00 00 00 00 02"));
  EXPECT_EQ(Code("start:\n push-constant start"), Hex("27 0000"));
}

// push-constant holds integers up to 8191: a label beyond that offset is refused.
TEST(AsmCode, LabelOffsetsBeyondPushConstant) {
  std::string body = "{f: func()\n push-constant far\n";
  for (int k = 0; k < 2730; k++) body += " push-constant 1000\n";  // 3 bytes each: far at 8193
  AssemblyResult r = Assemble(body + "far:\n return\nend}", "t.nsa");
  EXPECT_EQ(r.error, "t.nsa:2:2: offset 8193 of the label does not fit in push-constant (at most 8191)");
}

TEST(AsmCode, DerivedSlots) {
  AsmPackage p = AssembleOk(
      "{f: func(a, b) locals x, y\n push 'foo\n find-var foo\n push \"s\"\n push \"s\"\n push L = [1]\n push L\n"
      " push 5\n push 5\n push 'Print\n call 1\n return\nend,\n"
      " g: func(a, b) locals x, y return end, h: func() return end}");
  uint32_t f = p.Part("f");
  EXPECT_EQ(p.Names(f), (std::vector<std::string>{"class", "instructions", "literals", "argFrame", "numArgs"}));
  EXPECT_EQ(p.SymbolName(p.Slot(f, 0)), "CodeBlock");
  uint32_t code = p.Slot(f, 1);
  EXPECT_EQ(p.Flags(code), 0x40);
  EXPECT_EQ(p.SymbolName(p.Class(code)), "instructions");
  EXPECT_EQ(p.Payload(code), Hex("18 70 19 1A 1B 1B 1C 1D 1E 29 02"));
  uint32_t lits = p.Slot(f, 2);
  EXPECT_EQ(p.Flags(lits), 0x41);
  EXPECT_EQ(p.SymbolName(p.Class(lits)), "literals");
  ASSERT_EQ(p.Count(lits), 7u);
  EXPECT_EQ(p.SymbolName(p.Slot(lits, 0)), "foo");
  EXPECT_NE(p.Slot(lits, 1), p.Slot(lits, 2));  // two strings, two objects
  EXPECT_EQ(p.Slot(lits, 4), 0x14u);
  EXPECT_EQ(p.Slot(lits, 5), 0x14u);
  EXPECT_EQ(p.SymbolName(p.Slot(lits, 6)), "Print");
  uint32_t args = p.Slot(f, 3);
  EXPECT_EQ(p.Flags(args), 0x43);
  EXPECT_EQ(p.Names(args),
            (std::vector<std::string>{"_nextArgFrame", "_parent", "_implementor", "a", "b", "x", "y"}));
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(p.Slot(args, i), 0x2u);
  EXPECT_EQ(p.Slot(f, 4), 0x8u);  // numArgs 2
  // Maps are shared between functions; argument frames are not.
  uint32_t g = p.Part("g"), h = p.Part("h");
  EXPECT_EQ(p.Class(g), p.Class(f));
  EXPECT_EQ(p.Class(p.Slot(g, 3)), p.Class(args));
  EXPECT_NE(p.Slot(g, 3), args);
  EXPECT_EQ(p.Count(p.Slot(h, 2)), 0u);  // no literals: an empty array
  EXPECT_EQ(p.Slot(h, 4), 0u);
}

TEST(AsmCode, OverridesReplaceTheDerivedValues) {
  AsmPackage p = AssembleOk(
      "{f: func(a)\n .numArgs 7\n .argFrame {x: 1}\n .literals [1, 2]\n .class 'NotCode\n push 'q\n return\nend,\n"
      " g: func(a) .numArgs nil return end}");
  uint32_t f = p.Part("f");
  EXPECT_EQ(p.SymbolName(p.Slot(f, 0)), "NotCode");
  EXPECT_EQ(p.Payload(p.Slot(f, 1)), Hex("18 02"));  // the index into the derived literals
  EXPECT_EQ(p.Class(p.Slot(f, 2)), 0x2u);
  EXPECT_EQ(p.Count(p.Slot(f, 2)), 2u);
  EXPECT_EQ(p.Names(p.Slot(f, 3)), (std::vector<std::string>{"x"}));
  EXPECT_EQ(p.Slot(f, 4), 0x1Cu);
  // The replaced literals and argument frame are not written at all: the
  // only ones in the file are g's.
  uint32_t g = p.Part("g");
  for (uint32_t at : p.Objects()) {
    uint32_t ref = at + 1;
    if (p.Flags(ref) == 0x41 && (p.Class(ref) & 3) == 1 && p.SymbolName(p.Class(ref)) == "literals") {
      EXPECT_EQ(ref, p.Slot(g, 2));
    }
    if (p.Flags(ref) == 0x43 && p.Names(ref).size() > 3 && p.Names(ref)[0] == "_nextArgFrame") {
      EXPECT_EQ(ref, p.Slot(g, 3));
    }
  }
  EXPECT_EQ(p.Slot(g, 4), 0x2u);
}

TEST(AsmCode, NestedFunctionsAndSharedLiterals) {
  AsmPackage p = AssembleOk(
      "{f: func()\n push func(x)\n get-var x\n return\n end\n set-lex-scope\n push S\n return\nend,\n"
      " s: S = \"shared\"}");
  uint32_t lits = p.Slot(p.Part("f"), 2);
  ASSERT_EQ(p.Count(lits), 2u);
  uint32_t inner = p.Slot(lits, 0);
  EXPECT_EQ(p.SymbolName(p.Slot(inner, 0)), "CodeBlock");
  EXPECT_EQ(p.Payload(p.Slot(inner, 1)), Hex("7B 02"));
  EXPECT_EQ(p.Slot(inner, 4), 0x4u);
  EXPECT_EQ(p.Slot(lits, 1), p.Part("s"));  // a label defined after its use
}

}  // namespace
