// ktr-asm: mistakes in the text are reported with file, line and column.
#include <string>

#include "asm_test_support.h"

namespace {

// One mistake per case: the whole source text, and the complete message it must give. The message
// is compared exactly, so rewording one in the assembler or shifting its position means changing
// the case here too.
struct ErrorCase {
  const char* text;
  const char* error;
};

// Lines and columns count from 1, so in "{f: func()\n  pusj 1" the bad word after two spaces is at
// 2:3. An unclosed string or func is reported where it opens, a missing operand at the token found
// in its place. Slot names clash whatever their case and across '|'. Several cases sit one step
// past a limit: 536870912 is 2^29, one more than the largest integer, and push-constant 8192 would
// need the word 32768, past a signed 16-bit operand.
const ErrorCase kErrors[] = {
    {"{f: func()\n  pusj 1\nend}", "t.nsa:2:3: unknown mnemonic 'pusj'"},
    {"{a: 1,\n b: missing}", "t.nsa:2:5: undefined label 'missing'"},
    {"{f: func()\n branch nowhere\nend}", "t.nsa:2:2: undefined branch label 'nowhere'"},
    {"{a: 1, b: 2, A: 3}", "t.nsa:1:14: duplicate slot name 'A' (first at 1:2)"},
    {"{a: 1 | a: 2}", "t.nsa:1:9: duplicate slot name 'a' (first at 1:2)"},
    {"{a: 536870912}", "t.nsa:1:5: integer out of range (-536870912 to 536870911)"},
    {"{s: \"no end\n}", "t.nsa:1:5: unterminated string"},
    {"{s: \"\\q\"}", "t.nsa:1:6: unknown escape '\\q'"},
    {"{f: func(a)\n  return\n", "t.nsa:1:5: func without 'end'"},
    {"{f: func(a)\n  return\n}", "t.nsa:3:1: expected an instruction, found '}'"},
    {"{f: func(a) locals b\n get-var c\nend}", "t.nsa:2:10: 'c' is not an argument or local"},
    {"{f: func(a, a) end}", "t.nsa:1:13: duplicate argument or local 'a' (first at 1:10)"},
    {"{f: func()\n freq-func plus\nend}", "t.nsa:2:12: unknown primitive function 'plus'"},
    {"{f: func()\n push-constant 8192\nend}", "t.nsa:2:16: push-constant value does not fit in 16 bits"},
    {"{f: func()\n call\nend}", "t.nsa:3:1: expected a count, found 'end'"},
    {"{f: func()\n get-path 2\nend}", "t.nsa:2:11: path flag out of range (0 to 1)"},
    {"{a: 1 b: 2}", "t.nsa:1:7: expected ',', '|' or '}', found 'b'"},
    {"[1 2]", "t.nsa:1:4: expected ',' or ']', found a number"},
    {"{a: 1}\n{b: 2}", "t.nsa:2:1: expected end of file after the part frame, found '{'"},
    {"{a: 1}}", "t.nsa:1:7: expected end of file after the part frame, found '}'"},
    {"{a: x = 1, b: x = 2}", "t.nsa:1:15: label 'x' defined twice (first at 1:5)"},
    {"{a: x, b: y = x, c: x = y}", "t.nsa:1:21: label 'x' stands for itself"},
    {".part-type \"toolong\"\n{}", "t.nsa:1:12: expected a string of four 8-bit characters after .part-type"},
    {".size 3\n{}", "t.nsa:1:1: unknown package directive '.size'"},
    {".created \"1997-02-29\"\n{}", "t.nsa:1:10: expected a date \"YYYY-MM-DD HH:MM:SS\" (UTC) after .created"},
    {".created \"1997-04-17 24:00:00\"\n{}", "t.nsa:1:10: expected a date \"YYYY-MM-DD HH:MM:SS\" (UTC) after .created"},
    {".created \"2040-02-06 06:28:16\"\n{}", "t.nsa:1:10: date out of range (1904-01-01 00:00:00 to 2040-02-06 06:28:15)"},
    {".created \"1903-12-31\"\n{}", "t.nsa:1:10: date out of range (1904-01-01 00:00:00 to 2040-02-06 06:28:15)"},
    {".created 0\n{}", "t.nsa:1:10: expected a date string after .created"},
    {".version -1\n{}", "t.nsa:1:10: version out of range (0 to 4294967295)"},
    {".part-info \"\\u0141\"\n{}", "t.nsa:1:12: expected a string of 8-bit characters or x\"...\" bytes after .part-info"},
    {"", "t.nsa:1:1: expected the part frame"},
    {"{a: %}", "t.nsa:1:5: unexpected character '%'"},
    {"{f: func()\n .numArgs 1\n .numArgs 2\nend}", "t.nsa:3:2: .numArgs given twice"},
    {"{a: 1, .map-class 0}", "t.nsa:1:8: .map-class goes before the slots of its map: first in the frame or after '|'"},
    {"{.map-class 0, .map-class 4 | b: 1}", "t.nsa:1:16: .map-class given twice for one map"},
    {"{.class 0}", "t.nsa:1:2: unknown frame directive '.class' (only .map-class)"},
    {"{.map-class 'x}", "t.nsa:1:13: expected a map class, found ''x'"},
};

// Besides the message, a failed assembly must say so in ok and hand back no package bytes, so a
// caller can't write out half a file.
TEST(AsmErrors, NameFileLineAndColumn) {
  for (const auto& c : kErrors) {
    // The second argument serves as the file name: it comes back as the prefix of the message.
    AssemblyResult r = Assemble(c.text, "t.nsa");
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_TRUE(r.package.empty()) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

// Each of the two letters inside the string takes two bytes in UTF-8. Counted in characters the
// quotes stand at columns 5 and 8 and nope at 14; counted in bytes it would be at 16. The file
// name keeps its directory in the message.
TEST(AsmErrors, ColumnsCountCharactersNotBytes) {
  AssemblyResult r = Assemble("{s: \"\xC5\x81\xC5\x81\", t: nope}", "dir/x.nsa");
  EXPECT_EQ(r.error, "dir/x.nsa:1:14: undefined label 'nope'");
}

// The machine's pc is 16 bits: a function of more than 65535 bytes of
// instructions is refused at its func, whether the last bytes are plain
// instructions or a branch grows past the limit.
TEST(AsmErrors, FunctionsLongerThanThePcReaches) {
  // Builds a body of known length: 1000 is too large for the short form, so each push-constant
  // takes 3 bytes and its pop 1.
  auto body = [](int pairs) {
    std::string s;
    for (int k = 0; k < pairs; k++) s += " push-constant 1000\n pop\n";  // 4 bytes
    return s;
  };
  // 16383 pairs and a return: 65533 bytes, which runs.
  AssemblyResult fits = Assemble("{f: func()\n" + body(16383) + " return\nend}", "t.nsa");
  EXPECT_TRUE(fits.ok) << fits.error;
  // One pair more makes 4 * 16384 + 1 = 65537 bytes. The func stands on the second line here,
  // which shows that the position is that of the func and not of the frame or of the instruction
  // that crosses the limit.
  AssemblyResult plain = Assemble("{a: 1,\n f: func()\n" + body(16384) + " return\nend}", "t.nsa");
  EXPECT_FALSE(plain.ok);
  EXPECT_TRUE(plain.package.empty());
  EXPECT_EQ(plain.error, "t.nsa:2:5: function too long: 65537 bytes of instructions, more than the 65535 the machine runs");
  // A branch over 65533 bytes: 1 byte at first, 3 once its target is known,
  // 65536 in all.
  AssemblyResult branch =
      Assemble("{f: func()\n branch out\n" + body(16383) + " out:\n return\nend}", "t.nsa");
  // With the branch still at 1 byte the function would be 65534 bytes and pass, so the length has
  // to be checked after the branches have their final size. The branch target itself, 65535, still
  // fits a 16-bit operand; it is the return after it that goes too far.
  EXPECT_EQ(branch.error, "t.nsa:1:5: function too long: 65536 bytes of instructions, more than the 65535 the machine runs");
}

}  // namespace
