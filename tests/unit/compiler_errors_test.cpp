// Every compile error of the language: its message and its position. The
// compilation stops at the first error and makes no package.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

#include "compiler/compiler.h"
#include "compiler/source.h"

namespace {

// One program and the one error it must stop at. Both members own their text, because some sources
// are built at start-up by the helpers below and a plain pointer into such a temporary would
// dangle.
struct ErrorCase {
  std::string source;
  // Lines and columns count from 1. The test splits this text at its first ": ", so the position
  // must come first and hold no space.
  std::string expected;  // "line:column: message"
};

// constant K0 := K1, K1 := K2, ... and a use of K0.
std::string ConstantChain(int n) {
  std::string s = "constant ";
  // The last constant is defined as 1, so the chain ends and is no cycle; only its length is
  // wrong. With n = 300 the expected column 3370 is where K255's definition names K256: that entry
  // starts at column 3362 and "K255 := " takes 8 characters. A change to the spacing or the names
  // here moves that column.
  for (int k = 0; k < n; k++) s += "K" + std::to_string(k) + " := " + (k + 1 < n ? "K" + std::to_string(k + 1) : "1") + ", ";
  return s + "Z := 0; Print(K0)";
}

// More instructions than a 16-bit pc reaches: 5 bytes a statement.
std::string LongScript() {
  std::string s = "local x := 0";
  // The count must keep the script above 65535 bytes of instructions, or the case would compile.
  // The table expects 84004 bytes for 14000 statements, and that number changes with the count or
  // with the code generated for a statement.
  for (int k = 0; k < 14000; k++) s += ";\nx := x + 99";
  return s;
}

// x := 1 + 1 + ... and x := y.a.a...: chains far deeper than any pass may recurse.
std::string Chain(const std::string& first, const std::string& step, int n) {
  std::string s = "x := " + first;
  // The steps follow "x := " and a first operand of one character, six columns in all, so the
  // expected columns can be worked out. With " + 1" the k-th plus sign stands at column 4k + 4,
  // and the 1024th at 4100. With ".a" the k-th dot is at 2k + 5, giving 2053, and with "[0]" the
  // k-th bracket is at 3k + 4, giving 3076. The 50000 steps go far past that limit, so a pass that
  // recursed without a check would be likely to exhaust the stack.
  for (int k = 0; k < n; k++) s += step;
  return s;
}

// Each row is compiled alone, so the order of the rows does not matter. An error about a missing
// token points at the token found instead, and at the end of the file one column past the last
// character: "Print(1" has 7 characters and reports column 8. An unterminated string or comment is
// reported where it opens. Integers run from -536870912 to 536870911; the minus sign is a token of
// its own, so "-536870913" is reported at column 2, where the digits start.
const ErrorCase kErrors[] = {
    // Lexical
    {"/* open", "1:1: unterminated comment"},
    {"Print(\"a\xFF\")", "1:9: invalid UTF-8 text"},
    {"x := 1 # 2", "1:8: unexpected character '#'"},
    {"x := \xC3\xA9", "1:6: unexpected character"},
    {"@x", "1:1: expected a number after '@'"},
    {"@536870912", "1:1: magic pointer out of range"},
    {"|open", "1:1: unterminated |name|"},
    {"||", "1:1: empty |name|"},
    {"'|caf\xC3\xA9|", "1:1: names are 8-bit text: no characters beyond ASCII"},
    {"0x", "1:1: expected hex digits after 0x"},
    {"12ab", "1:1: malformed number"},
    {"536870912", "1:1: integer out of the 30-bit range"},
    {"x := 0x20000000", "1:6: integer out of the 30-bit range"},
    {"-536870913", "1:2: integer out of the 30-bit range"},
    {"1e999", "1:1: real number out of range"},
    {"\"abc", "1:1: unterminated string"},
    // The quotes after a missing one pair up wrongly until the file ends.
    {"Print(1);\nx := \"abc;\nPrint(\"def\");\ny := \"ghi\";\nz := 1;\n", "2:6: unterminated string"},
    {"x := \"two\nlines\";\nPrint(\"one\");\ny := \"open;\nz := 1;\n", "4:6: unterminated string"},
    {"\"\\", "1:2: unterminated escape"},
    {"$\\", "1:1: unterminated escape"},
    {"\"a\\qb\"", "1:3: unknown escape '\\q'"},
    {"\"\\u0041", "1:2: \\u run not ended by \\u"},
    {"\"\\u00G1\\u\"", "1:2: expected 4 hex digits in a \\u run"},
    {"$", "1:1: expected a character after '$'"},
    {"$\\q", "1:1: unknown escape '\\q'"},
    {"$\\u12", "1:1: expected 4 hex digits in $\\u"},
    {"$\xF0\x9F\x98\x80", "1:1: character beyond 16 bits"},
    // Syntax
    {"Print(1", "1:8: expected ',' or ')' in the arguments, found the end of the file"},
    {"x := ", "1:6: expected an expression, found the end of the file"},
    {"1 := 2", "1:1: cannot assign to this expression: expected a variable, a slot or an element before ':='"},
    {"f() := 2", "1:1: cannot assign to this expression: expected a variable, a slot or an element before ':='"},
    {"Print(1) Print(2)", "1:10: expected ';' between statements, found 'Print'"},
    {"begin 1 2 end", "1:9: expected ';' or 'end', found a number"},
    {"begin 1;", "1:9: expected 'end', found the end of the file"},
    {"if 1 Print(2)", "1:6: expected 'then', found 'Print'"},
    {"while 1 Print(2)", "1:9: expected 'do', found 'Print'"},
    {"repeat 1", "1:9: expected ';' or 'until', found the end of the file"},
    {"for 1 := 2 to 3 do 4", "1:5: expected the loop variable after 'for', found a number"},
    {"for i = 1 to 3 do 4", "1:7: expected ':=' after the loop variable, found '='"},
    {"for i := 1 do 4", "1:12: expected 'to', found 'do'"},
    {"foreach x on y do 1", "1:11: expected 'in', found 'on'"},
    {"foreach x in y 1", "1:16: expected 'do' or 'collect', found a number"},
    {"foreach k, 1 in y do 1", "1:12: expected the value variable after ',', found a number"},
    {"x.1", "1:3: expected a slot name or '(' after '.', found a number"},
    {"x.(1", "1:5: expected ')' after the slot expression, found the end of the file"},
    {"x[1", "1:4: expected ']' after the index, found the end of the file"},
    {"x:1()", "1:3: expected a message name after ':', found a number"},
    {"x:m", "1:4: expected '(' before the arguments, found the end of the file"},
    {"inherited.m()", "1:10: expected ':' or ':?' after 'inherited', found '.'"},
    {"call f (1)", "1:11: expected 'with', found the end of the file"},
    {"func (1) 2", "1:7: expected a parameter name, found a number"},
    {"func x", "1:6: expected '(' before the parameters, found 'x'"},
    {"func (a b) 2", "1:9: expected ',' or ')' in the parameters, found 'b'"},
    {"[1 2]", "1:4: expected ',' or ']' in the array, found a number"},
    {"{a 1}", "1:4: expected ':' after the slot name, found a number"},
    {"{1: 2}", "1:2: expected a slot name, found a number"},
    {"{a: 1 b: 2}", "1:7: expected ',' or '}' in the frame, found 'b'"},
    {"{a: 1, A: 2}", "1:8: slot 'A' given twice in one frame"},
    {"'(1)", "1:2: expected a name, '[' or '{' after the quote, found '('"},
    {"'[1, f(2)]", "1:7: expected ',' or ']' in the array, found '('"},
    {"'[1, (2)]", "1:6: expected a constant in the quoted literal, found '('"},
    {"'[- x]", "1:3: expected a constant in the quoted literal"},
    {"Print(1 exists)", "1:7: 'exists' takes a variable, a slot path or a message"},
    {"x:m exists := 1", "1:5: cannot assign to this expression: expected a variable, a slot or an element before ':='"},
    {"func native (x) x", "1:6: native functions are compiled to processor code, which ktr does not run: write func (...)"},
    {"if 1 then 2;; else 3", "1:15: expected an expression, found 'else'"},
    {"[1;, 2]", "1:3: expected ',' or ']' in the array, found ';'"},
    {"local 1", "1:7: expected a local variable name, found a number"},
    {"constant K 1", "1:12: expected ':=' after the constant's name, found a number"},
    {"global 1", "1:8: expected a global name, found a number"},
    {"global g 1", "1:10: expected ':=' or '(' after the global's name, found a number"},
    {"try 1 onexception 2 do 3", "1:19: expected an exception symbol after 'onexception', found a number"},
    {"try 1 onexception |evt.ex| 3", "1:28: expected 'do', found a number"},
    {")", "1:1: expected an expression, found ')'"},
    {std::string(300, '('), "1:129: too deeply nested: more than 256 levels"},
    {std::string(300, '-') + "1", "1:256: too deeply nested: more than 256 levels"},
    {"'" + std::string(300, '['), "1:256: too deeply nested: more than 256 levels"},
    {ConstantChain(300), "1:3370: constants defined through more than 256 others"},
    {Chain("1", " + 1", 50000), "1:4100: expression too deeply nested: more than 1024 levels"},
    {Chain("y", ".a", 50000), "1:2053: expression too deeply nested: more than 1024 levels"},
    {Chain("y", "[0]", 50000), "1:3076: expression too deeply nested: more than 1024 levels"},
    // Names
    {"func (a, A) a", "1:10: parameter 'A' given twice"},
    {"func (a) begin local a; a end", "1:22: 'a' is already a parameter of this function"},
    {"local _parent := 1", "1:7: '_parent' names a slot of every argument frame"},
    {"func (_nextArgFrame) 1", "1:7: '_nextArgFrame' names a slot of every argument frame"},
    {"for _implementor := 1 to 2 do 3", "1:5: '_implementor' names a slot of every argument frame"},
    {"constant K := 1; constant k := 2", "1:27: constant 'k' is already declared"},
    {"func () begin constant K := 1; constant K := 2; K end", "1:41: constant 'K' is already declared"},
    {"constant K := 1; K := 2", "1:18: cannot assign to constant 'K'"},
    {"constant K := L, L := K; Print(K)", "1:23: constant 'K' is defined by itself"},
    {"constant K := Print(1); K", "1:15: expected a constant for a constant"},
    // Code
    {"break", "1:1: 'break' outside a loop"},
    {LongScript(), "1:1: function too long: 84004 bytes of instructions, more than the 65535 the machine runs"},
    {"func () break 1", "1:9: 'break' outside a loop"},
    {"Length(1, 2)", "1:1: Length takes 1 argument"},
    {"SetClass(1)", "1:1: SetClass takes 2 arguments"},
    {"{a: 1, b: Print(2)}", "1:11: expected a constant for a slot of the part frame"},
    {"{devInstallScript: func (a, b) 1, x: y + 1}",
     "1:38: expected a constant expression: numbers, constants and operators on them"},
    // Constant expressions: checked where they are declared, used or not
    {"constant K := 1 + x; K", "1:19: expected a constant expression: numbers, constants and operators on them"},
    {"constant K := Print(1)", "1:15: expected a constant for a constant"},
    {"func () begin constant K := 2 * f(); 1 end",
     "1:33: expected a constant expression: numbers, constants and operators on them"},
    {"constant K := 536870911 + 1", "1:25: constant expression out of the 30-bit range"},
    {"constant K := -(-536870912)", "1:15: constant expression out of the 30-bit range"},
    {"constant K := 1 / 0", "1:17: integer division by zero in the constant expression"},
    {"constant K := 1 div 0", "1:17: division by zero in the constant expression"},
    {"constant K := 1.5 mod 2", "1:19: 'mod' takes integers"},
    {"constant K := \"a\" + 1", "1:15: expected a number in the constant expression"},
    {"constant S := 'a, K := S * 2", "1:24: expected a number in the constant expression: 'S' is not one"},
    {"constant K := (1 < 2) + 1", "1:18: expected a number in the constant expression"},
    {"constant K := L + 1, L := K * 2", "1:27: constant 'K' is defined by itself"},
    {"[1, [2, [3, [4, [5, [6, [7, [8, [9, [10, [11, [12, [13, [14, [15, [16, [17, [18, [19, [20, [21, [22, [23, "
     "[24, [25, [26, [27, [28, [29, [30, [31, [32, [33]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
     "1:153: expression too deep: it needs more than the 32 entries of the stack"},
};

TEST(CompilerErrors, EachErrorHasItsMessageAndPosition) {
  // The checks are EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
  for (const ErrorCase& c : kErrors) {
    NsCompileResult r = CompileNewtonScript({{"t.ns", c.source}}, "t");
    EXPECT_FALSE(r.ok) << c.source;
    // A failed compilation must leave no bytes behind that a caller could write out as a package.
    EXPECT_TRUE(r.package.empty()) << c.source;
    // The error's line; warnings found before it come first.
    size_t line = r.diagnostics.rfind("\nt.ns:", r.diagnostics.find(": error: "));
    // The search runs backwards from the first ": error: " to the line start before it. Finding
    // none means that the error is on the very first line, at offset 0; otherwise the match is on
    // the newline, and one is added to step over it.
    line = line == std::string::npos ? 0 : line + 1;
    std::string first = r.diagnostics.substr(line, r.diagnostics.find('\n', line) - line);
    // The expected text leaves out the file name and the word "error", which are put in here:
    // "1:6: integer out of the 30-bit range" becomes "t.ns:1:6: error: integer out of the 30-bit
    // range". The quoted source and the caret below are not compared in this test.
    EXPECT_EQ(first, std::string("t.ns:") + c.expected.substr(0, c.expected.find(": ")) + ": error" + c.expected.substr(c.expected.find(": "))) << "source: " << c.source;
  }
}

TEST(CompilerErrors, ShowsTheSourceLineWithACaret) {
  // The tab counts as one column, so the semicolon is at column 12. The tab is copied into the
  // caret line as well, which keeps the caret under its character whatever the tab width. The
  // carriage return of the line ending must not show up in the quoted line.
  NsCompileResult r = CompileNewtonScript({{"a.ns", "Print(1);\r\n\tx := [1, 2;\r\n"}}, "a");
  EXPECT_EQ(r.diagnostics,
            "a.ns:2:12: error: expected ',' or ']' in the array, found ';'\n"
            "  \tx := [1, 2;\n"
            "  \t          ^\n");
}

// Of a long line only a window around the column is quoted.
TEST(CompilerErrors, QuotesAWindowOfALongLine) {
  using nsc::kQuoteWindow;
  std::string line = "x := [";
  // A hundred elements on each side make the line long enough to be cut at both ends, so the
  // expected quote has dots before and after. If kQuoteWindow grew to about 300, this filler would
  // have to grow with it.
  for (int k = 0; k < 100; k++) line += "1, ";
  line += "2 3";
  for (int k = 0; k < 100; k++) line += ", 1";
  line += "]";
  NsCompileResult r = CompileNewtonScript({{"a.ns", line}}, "a");
  // The parser stops at the 3, where it wants a comma or a bracket. The offset of "2 3" is 6 + 300
  // = 306 counted from 0, and the 3 lies two further on, which is column 309 counted from 1.
  size_t column = line.find("2 3") + 3;
  // The window holds kQuoteWindow characters before the column and as many from the column on, so
  // the offending character is the first of the second half.
  std::string quoted = "..." + line.substr(column - 1 - kQuoteWindow, 2 * kQuoteWindow) + "...";
  // The caret is pushed right by the three dots and the first half of the window, after the two
  // spaces that indent every quoted line.
  EXPECT_EQ(r.diagnostics, "a.ns:1:" + std::to_string(column) + ": error: expected ',' or ']' in the array, found a number\n  " +
                               quoted + "\n  " + std::string(3 + kQuoteWindow, ' ') + "^\n");
}

// 10,000 unused locals on one line of 69 KB: the first hundred warnings,
// then how many more, each quoting a window of the line.
TEST(CompilerWarnings, ManyWarningsAreCountedBeyondAHundred) {
  std::string source = "local v0";
  for (int k = 1; k < 10000; k++) source += ", v" + std::to_string(k);
  std::string streamed;
  // Given a callback, the compiler hands it the diagnostics and leaves the result's own
  // diagnostics empty, as the check below requires.
  NsCompileResult r = CompileNewtonScript({{"m.ns", source}}, "m", [&](const std::string& d) { streamed += d; });
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.diagnostics.empty());
  // A shown warning takes three lines, namely the message, the quoted source and the caret; the
  // one extra line is the closing count.
  EXPECT_EQ(std::count(streamed.begin(), streamed.end(), '\n'), 3 * kShownWarnings + 1);
  // An average below 400 bytes a warning proves that the window is used: quoting the 69 KB line
  // whole would go over this bound with the first few warnings.
  EXPECT_LT(streamed.size(), size_t{kShownWarnings} * 400);
  // The search starts at size - 2 to pass over the final newline, so it finds the start of the
  // last line. Of 10000 unused locals 100 are shown, which leaves 9900.
  EXPECT_EQ(streamed.substr(streamed.rfind('\n', streamed.size() - 2) + 1), "m.ns: 9900 more warnings not shown\n");
}

// Out of memory anywhere in the compilation is a compile error, not an abort.
TEST(CompilerErrors, OutOfMemoryIsACompileError) {
  std::string written;
  bool failed = false;
  // The unused local is there to cause a warning, so that the callback is called while the
  // compilation is still running. Throwing from it stands in for an allocation that fails at that
  // point.
  NsCompileResult r = CompileNewtonScript({{"o.ns", "local unused"}}, "o", [&](const std::string& d) {
    // Only the first call throws. The error message comes through this same callback, and throwing
    // again would lose it.
    if (!failed) {
      failed = true;
      throw std::bad_alloc();
    }
    written += d;
  });
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.package.empty());
  // The warning is missing because the throw came before it was appended. The message has a file
  // name but no line or column, since running out of memory belongs to no place in the source.
  EXPECT_EQ(written, "o.ns: error: out of memory\n");
}

TEST(CompilerErrors, NamesTheFileOfSeveral) {
  // Line numbers start afresh in each file: the two newlines and two spaces put the parenthesis at
  // 3:3 of b.ns, whatever a.ns holds.
  NsCompileResult r = CompileNewtonScript({{"a.ns", "Print(1)"}, {"b.ns", "\n\n  )"}}, "a");
  EXPECT_EQ(r.diagnostics.substr(0, r.diagnostics.find('\n')), "b.ns:3:3: error: expected an expression, found ')'");
}

TEST(CompilerErrors, PartFrameSlotsAndScriptsClash) {
  NsCompileResult twice = CompileNewtonScript({{"a.ns", "{x: 1}"}, {"b.ns", "{y: 2,\n x: 3}"}}, "a");
  EXPECT_EQ(twice.diagnostics.substr(0, twice.diagnostics.find('\n')),
            "b.ns:2:2: error: slot 'x' of the part frame is defined twice");
  // Loose statements are compiled into the part's devInstallScript. With that slot already given
  // by a.ns there would be two of them, so the first statement of b.ns is refused.
  NsCompileResult script =
      CompileNewtonScript({{"a.ns", "{devInstallScript: func (p, f) 1}"}, {"b.ns", "Print(2)"}}, "a");
  EXPECT_EQ(script.diagnostics.substr(0, script.diagnostics.find('\n')),
            "b.ns:1:1: error: statements outside the part frame make its devInstallScript, which a frame file "
            "defines too");
}

TEST(CompilerWarnings, UnusedLocalsAndUndeclaredAssignments) {
  // One local of each kind: a is read by the second statement and stays quiet, while b and u are
  // not used. The assignment to g is at the top level and the one to h inside a function, which
  // have different wordings because the function may be setting a slot of self.
  NsCompileResult r = CompileNewtonScript(
      {{"w.ns", "local a := 1, b;\ng := a;\nfunctions.f := func () begin local u; h := 2 end"}}, "w");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  // The order is part of what is checked. Warnings about assignments come before those about
  // unused locals, and the inner function's u comes before the script's b although b stands
  // earlier in the source.
  EXPECT_EQ(r.diagnostics,
            "w.ns:2:1: warning: assignment to undeclared variable 'g' makes it a global\n"
            "  g := a;\n"
            "  ^\n"
            "w.ns:3:39: warning: assignment to undeclared variable 'h': it sets a slot of self or a global of that "
            "name, else a new local\n"
            "  functions.f := func () begin local u; h := 2 end\n"
            "                                        ^\n"
            "w.ns:3:36: warning: local 'u' is never used\n"
            "  functions.f := func () begin local u; h := 2 end\n"
            "                                     ^\n"
            "w.ns:1:15: warning: local 'b' is never used\n"
            "  local a := 1, b;\n"
            "                ^\n");
}

// A method that assigns to a name the files use as a slot or define as a
// global sets the slot it inherits: no warning. Other names keep theirs, and
// so does the top level of a statement file.
TEST(CompilerWarnings, AssignmentsToInheritedSlotsAreQuiet) {
  // Names count across all the files and without regard to case: Count in b.ns is quiet because
  // a.ns has a slot count, and total inside Add because b.ns sets it at the top level. The
  // misspelt cuont matches nothing and must still be reported.
  NsCompileResult r = CompileNewtonScript(
      {{"a.ns", "{count: 0, Bump: func () count := count + 1, Typo: func () cuont := 1}"},
       {"b.ns", "total := 0;\nPrint({Add: func (n) begin total := total + n; Count := 2 end});\nTotal := 5"}},
      "a");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  EXPECT_EQ(r.diagnostics,
            "a.ns:1:60: warning: assignment to undeclared variable 'cuont': it sets a slot of self or a global of "
            "that name, else a new local\n"
            "  {count: 0, Bump: func () count := count + 1, Typo: func () cuont := 1}\n"
            "                                                             ^\n"
            "b.ns:1:1: warning: assignment to undeclared variable 'total' makes it a global\n"
            "  total := 0;\n"
            "  ^\n"
            "b.ns:3:1: warning: assignment to undeclared variable 'Total' makes it a global\n"
            "  Total := 5\n"
            "  ^\n");
}

// Setting a loop variable is a use, declared by `local` or by the loop.
TEST(CompilerWarnings, LoopVariablesAreUsed) {
  // The loops cover both ways of declaring: i, k and v come from the local statement, while j, e,
  // m and n belong to their loops, the last two inside a function. No loop sets w, so its warning
  // shows that the check is still active.
  NsCompileResult r = CompileNewtonScript(
      {{"l.ns", "local i, k, v, w;\nfor i := 1 to 2 do nil;\nfor j := 1 to 2 by 2 do nil;\n"
                "foreach k, v in [1] do nil;\nforeach e deeply in {} collect 1;\n"
                "func () foreach m, n in [] do nil"}},
      "l");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  EXPECT_EQ(r.diagnostics,
            "l.ns:6:1: warning: has no effect\n"
            "  func () foreach m, n in [] do nil\n"
            "  ^\n"
            "l.ns:1:16: warning: local 'w' is never used\n"
            "  local i, k, v, w;\n"
            "                 ^\n");
}

}  // namespace
