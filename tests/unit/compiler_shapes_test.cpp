// The code shapes of the period compiler: ktr-nsc's instruction bytes for a
// method, against the bytes ktr-asm makes of the period listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm_test_support.h"
#include "compiler/compiler.h"

namespace {

struct ShapeCase {
  const char* method;   // the method m of a frame file
  const char* listing;  // its period code: the head "func(...) [locals ...]", then the instructions
};

const ShapeCase kShapes[] = {
    // The test at the bottom, reached first; literals in the order the code is emitted.
    {"func () while f() do g()",
     "func()\n branch L1\nL0:\n push 'g\n call 0\n pop\nL1:\n push 'f\n call 0\n branch-if-true L0\n"
     " push-constant nil\n return"},
    {"func (n) while n < 3 do n := n + 1",
     "func(n)\n branch L1\nL0:\n get-var n\n push-constant 1\n freq-func add\n set-var n\nL1:\n get-var n\n"
     " push-constant 3\n freq-func less-than\n branch-if-true L0\n push-constant nil\n return"},
    // An assignment whose value is used reads the variable back.
    {"func () begin local x; x := 3 end", "func() locals x\n push-constant 3\n set-var x\n get-var x\n return"},
    {"func () undeclared := 1",
     "func()\n push-constant 1\n find-and-set-var undeclared\n find-var undeclared\n return"},
    {"func (a) (a := 2) + 1",
     "func(a)\n push-constant 2\n set-var a\n get-var a\n push-constant 1\n freq-func add\n return"},
    {"func () begin local y := 4 end", "func() locals y\n push-constant 4\n set-var y\n get-var y\n return"},
    // and, or as values.
    {"func (a, b) a and b",
     "func(a, b)\n get-var a\n branch-if-false L0\n get-var b\n branch L1\nL0:\n push-constant nil\nL1:\n return"},
    {"func (a, b) a or b",
     "func(a, b)\n get-var a\n branch-if-true L0\n get-var b\n branch L1\nL0:\n push-constant true\nL1:\n return"},
    // Integer arithmetic on literals folds, when the machine's integers hold it.
    {"func () 2 * 14", "func()\n push-constant 28\n return"},
    {"func () (1 + 2) * 3 - 9 div 2 mod 3", "func()\n push-constant 8\n return"},
    {"func () 536870911 + 1", "func()\n push 536870911\n push-constant 1\n freq-func add\n return"},
    {"func () 1 div 0", "func()\n push-constant 1\n push-constant 0\n freq-func div\n return"},
    // Each frame constructor has its own map literal.
    {"func () [{x: 1}, {x: 2}]",
     "func()\n push-constant 1\n push map(x)\n make-frame 1\n push-constant 2\n push array(0, nil, 'x)\n"
     " make-frame 1\n push 'Array\n make-array 2\n return"},
    // Every func inside a function is a closure.
    {"func () func () 1", "func()\n push func()\n push-constant 1\n return\n end\n set-lex-scope\n return"},
};

std::vector<uint8_t> MethodInstructions(const AsmPackage& p) {
  uint32_t code = p.Part("m");
  return p.Payload(p.Get(code, "instructions"));
}

TEST(CompilerShapes, MethodsCompileToThePeriodBytes) {
  for (const ShapeCase& c : kShapes) {
    NsCompileResult r = CompileNewtonScript({{"t.ns", std::string("{m: ") + c.method + "}"}}, "t");
    ASSERT_TRUE(r.ok) << c.method << "\n" << r.diagnostics;
    AsmPackage expected = AssembleOk(std::string(".name \"t\"\n{\n m: ") + c.listing + "\n end\n}\n");
    EXPECT_EQ(MethodInstructions(AsmPackage{r.package}), MethodInstructions(expected)) << c.method;
  }
}

// An argument frame template's _nextArgFrame is a template of the three
// link slots, all nil, as the period compiler writes it.
TEST(CompilerShapes, ArgumentFramesLinkToATemplateOfTheLinkSlots) {
  NsCompileResult r = CompileNewtonScript({{"t.ns", "{m: func (a) a}"}}, "t");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  AsmPackage p{r.package};
  uint32_t link = p.Get(p.Get(p.Part("m"), "argFrame"), "_nextArgFrame");
  EXPECT_EQ(p.Names(link), (std::vector<std::string>{"_nextArgFrame", "_parent", "_implementor"}));
  for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(p.Slot(link, k), 0x2u);
}

}  // namespace
