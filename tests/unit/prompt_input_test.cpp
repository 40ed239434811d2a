// The prompt's inputs: when the lines typed so far make one (the parser's
// verdict on where it stopped), and what an input compiles to.
#include <string>

#include "host/prompt_input.h"
#include "test_support.h"

namespace {

TEST(PromptInput, TheParserTellsWhetherAnInputIsComplete) {
  struct Case {
    const char* text;
    InputState state;
  } cases[] = {
      {"", InputState::kEmpty},
      {"  \n\t\n", InputState::kEmpty},
      {"// a comment\n", InputState::kEmpty},
      {"/* a comment */\n", InputState::kEmpty},
      {"1\n", InputState::kReady},
      {"x := 5;\n", InputState::kReady},
      {"{a: 1}\n", InputState::kReady},
      {"1 +\n", InputState::kIncomplete},
      {"Print(\n", InputState::kIncomplete},
      {"Print(1,\n  2\n", InputState::kIncomplete},
      {"if x then\n", InputState::kIncomplete},
      {"if x then 1 else\n", InputState::kIncomplete},
      {"begin 1;\n", InputState::kIncomplete},
      {"for i := 1 to 3 do\n", InputState::kIncomplete},
      {"global f(x)\n", InputState::kIncomplete},
      {"{a: 1,\n", InputState::kIncomplete},
      {"[1, [2,\n", InputState::kIncomplete},
      {"\"an open\nstring\n", InputState::kIncomplete},
      {"\"a \\\"quoted\\\" and\n", InputState::kIncomplete},
      {"/* an open\ncomment\n", InputState::kIncomplete},
      // Wrong before the end: no line can mend them, compiling says why.
      {"1 2\n", InputState::kReady},
      {")\n", InputState::kReady},
      {"begin 1 end end\n", InputState::kReady},
      {"if then\n", InputState::kReady},
      {"|open name\n", InputState::kReady},
      {"$\n", InputState::kReady},
      {"1 +\n) 2\n", InputState::kReady},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyInput(c.text), c.state) << c.text;
}

TEST(PromptInput, AnInputIsAStatementFileOfItsOwn) {
  struct Case {
    const char* text;
    bool ok;
    bool hasValue;
    const char* diagnostics;
  } cases[] = {
      {"6 * 7\n", true, true, ""},
      // A lone frame is an expression, not the part frame.
      {"{a: 1}\n", true, true, ""},
      // Making a global is what the prompt is for: no warning.
      {"x := 1\n", true, true, ""},
      {"global f(n) n; constant K := 1;\n", true, false, ""},
      {"global f(n) n; f(2)\n", true, true, ""},
      {"local y := 1\n", true, true,
       "input4:1:7: warning: local 'y' is never used\n  local y := 1\n        ^\n"},
      {"1 +\n", false, true,
       "input4:2:1: error: expected an expression, found the end of the file\n  \n  ^\n"},
  };
  for (const Case& c : cases) {
    bool hasValue = false;
    NsCompileResult r = CompileInput(c.text, "input4", &hasValue);
    EXPECT_EQ(r.ok, c.ok) << c.text;
    EXPECT_EQ(r.diagnostics, c.diagnostics) << c.text;
    if (c.ok) {
      EXPECT_EQ(hasValue, c.hasValue) << c.text;
    }
    EXPECT_EQ(r.package.empty(), !c.ok) << c.text;
  }
}

}  // namespace
