// try ... onexception: the handler set new-handlers takes (an exception
// symbol and a handler pc per handler), and pop-handlers on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "asm_test_support.h"
#include "compiler/compiler.h"

namespace {

NsCompileResult Compile(const std::string& source) {
  NsCompileResult r = CompileNewtonScript({{"t.ns", source}}, "t");
  EXPECT_TRUE(r.ok) << r.diagnostics;
  return r;
}

bool Holds(const std::vector<uint8_t>& package, const std::vector<uint8_t>& code) {
  return std::search(package.begin(), package.end(), code.begin(), code.end()) != package.end();
}

TEST(CompilerTry, HandlerPcsAreTheOffsetsOfTheHandlers) {
  NsCompileResult r = Compile("try 1 onexception |evt.ex.fr| do 2 onexception |evt.ex| do 3");
  // 0000 push 'evt.ex.fr, push-constant 0x10; 0004 push 'evt.ex, push-constant
  // 0x19; 0008 new-handlers 2; the body, pop-handlers, branch 0x1F; 0010 the
  // first handler; 0019 the second; 001F return.
  EXPECT_TRUE(Holds(r.package, Hex("18 27 0040 19 27 0064 CA 24 07 0007 5F 001F"
                                   " 27 0008 07 0007 5F 001F 27 000C 07 0007 02")))
      << r.asmText;
}

TEST(CompilerTry, BreakAndReturnLeaveTheirHandlerSets) {
  NsCompileResult r = Compile(
      "loop try begin try break 1 onexception |evt| do nil end onexception |evt| do nil;\n"
      "functions.f := func () try return 2 onexception |evt| do nil");
  // The break leaves two sets, the return one.
  EXPECT_NE(r.asmText.find("push-constant 1\n    pop-handlers\n    pop-handlers\n    branch"), std::string::npos)
      << r.asmText;
  EXPECT_NE(r.asmText.find("push-constant 2\n      pop-handlers\n      return"), std::string::npos) << r.asmText;
}

}  // namespace
