// The package-building library driven directly, as a compiler drives it:
// the same calls the assembler's parser makes give the same file.
#include <gtest/gtest.h>

#include "asm_test_support.h"
#include "pkgbuild/pkgbuild.h"

namespace {

using pkgbuild::Function;
using pkgbuild::Package;

// Objects land in the file in the order they are made, so the calls follow
// the parser's order: the frame before its values, maps when it is closed,
// functions finished last.
TEST(PkgBuild, BuildsWhatTheAssemblerWritesForTheSameProgram) {
  Package pkg;
  int part = pkg.NewObject(kFrameKind, pkgbuild::Nil());
  Function& f = pkg.BeginFunction();
  pkg.AppendRef(part, f.codeBlock());
  f.AddArgument("partFrame");
  f.AddLocal("i");
  pkgbuild::Label top = f.NewLabel("top"), done = f.NewLabel("done");
  f.Emit(kOpPushConstant, IntegerToRef(0) & 0xFFFF);
  f.Emit(kOpSetVar, static_cast<uint32_t>(f.SlotIndex("I")));  // names compare as symbols do
  f.Bind(top);
  f.Emit(kOpGetVar, static_cast<uint32_t>(f.SlotIndex("i")));
  f.EmitBranch(kOpBranchIfTrue, done);  // forward, grows to the long form
  f.EmitLiteral(kOpPush, pkg.String(u"Hello"));
  f.EmitLiteral(kOpPush, pkg.Symbol("Print"));
  f.Emit(kOpCall, 1);
  f.EmitSimple(kSimplePop);
  f.EmitLiteral(kOpPush, pkg.Real(1.5));
  f.EmitLiteral(kOpFindVar, pkg.Symbol("Print"));  // the same symbol: one literal
  f.EmitSimple(kSimplePop, {}, true);
  f.EmitBranch(kOpBranch, top);
  f.Bind(done);
  f.EmitSimple(kSimpleReturn);
  pkg.AppendRef(part, pkg.Array(pkg.Symbol("pair"), {pkgbuild::Integer(1), pkgbuild::Nil()}));
  pkg.SetClass(part, pkg.Map(pkgbuild::Nil(), {"devInstallScript", "data"}));
  pkg.SetPartFrame(pkgbuild::Value::Object(part));
  pkg.Finish(f);

  AsmPackage built{pkg.Write()};
  AsmPackage assembled = AssembleOk(R"({devInstallScript: func(partFrame) locals i
    push-constant 0
    set-var I
  top:
    get-var i
    branch-if-true done
    push "Hello"
    push 'Print
    call 1
    pop
    push 1.5
    find-var Print
    long pop
    branch top
  done:
    return
  end, data: [pair: 1, nil]})");
  EXPECT_EQ(built.bytes, assembled.bytes);
  uint32_t code = built.Get(built.Part("devInstallScript"), "literals");
  EXPECT_EQ(built.Count(code), 3u);
}

TEST(PkgBuild, AliasesStandForValuesGivenLater) {
  Package pkg;
  pkgbuild::Value self = pkgbuild::Value::Alias("self", {});
  pkg.SetPartFrame(pkg.Frame({{"me", self}}));
  EXPECT_THROW(pkg.Write(), pkgbuild::BuildError);
  pkg.DefineAlias("self", pkg.Symbol("x"));
  AsmPackage p{pkg.Write()};
  EXPECT_EQ(p.SymbolName(p.Part("me")), "x");
}

TEST(PkgBuild, CodeErrorsCarryTheInstructionsPosition) {
  Package pkg;
  Function& f = pkg.BeginFunction({1, 1});
  f.EmitBranch(kOpBranch, f.NewLabel("nowhere"), {3, 5});
  try {
    pkg.Finish(f);
    FAIL() << "an unbound label was accepted";
  } catch (const pkgbuild::BuildError& e) {
    EXPECT_EQ(e.pos.line, 3);
    EXPECT_EQ(e.pos.column, 5);
    EXPECT_EQ(e.message, "undefined branch label 'nowhere'");
  }
}

}  // namespace
