#include "compiler/package_writer.h"

#include "formats/codeblock.h"
#include "pkgbuild/pkgbuild.h"

namespace nsc {

namespace {

class Builder {
 public:
  pkgbuild::Package pkg;

  pkgbuild::Value Make(const Lit& l) {
    switch (l.kind) {
      case Lit::kWord: return pkgbuild::Value::Word(l.word);
      case Lit::kReal: return pkg.Real(l.real);
      case Lit::kString: return pkg.String(l.units);
      case Lit::kSymbol: return pkg.Symbol(l.name);
      case Lit::kMap: {
        if (!l.unshared) return pkg.Map(pkgbuild::Nil(), l.names);
        int m = pkg.NewObject(kArrayKind, pkgbuild::Nil());
        pkg.SetClass(m, pkgbuild::Integer(pkg.info.mapClass));
        pkg.AppendRef(m, pkgbuild::Nil());
        for (const std::string& name : l.names) pkg.AppendRef(m, pkg.Symbol(name));
        return pkgbuild::Value::Object(m);
      }
      case Lit::kArray: {
        pkgbuild::Value cls = l.cls ? Make(*l.cls) : pkgbuild::Nil();
        int a = pkg.NewObject(kArrayKind, cls);
        for (const LitP& e : l.elems) pkg.AppendRef(a, Make(*e));
        return pkgbuild::Value::Object(a);
      }
      case Lit::kFrame: {
        int f = pkg.NewObject(kFrameKind, pkgbuild::Nil());
        for (const LitP& e : l.elems) pkg.AppendRef(f, Make(*e));
        pkg.SetClass(f, pkg.Map(pkgbuild::Nil(), l.names));
        return pkgbuild::Value::Object(f);
      }
      case Lit::kFunc: return Function(*l.func);
    }
    return pkgbuild::Nil();
  }

  pkgbuild::Value Function(const FuncIR& ir) {
    pkgbuild::Function& f = pkg.BeginFunction();
    functions_.push_back(&f);
    sources_.push_back(&ir);
    for (size_t k = 0; k < ir.slots.size(); k++) {
      if (static_cast<int>(k) < ir.numArgs) {
        f.AddArgument(ir.slots[k]);
      } else {
        f.AddLocal(ir.slots[k]);
      }
    }
    f.nextArgFrame = LinkTemplate();
    // Made as ktr-asm makes it from the .positions line: before the code's
    // literals, the object before its class.
    if (!ir.positions.empty()) {
      int table = pkg.NewObject(kBinaryKind, pkgbuild::Nil());
      pkg.SetClass(table, pkg.Symbol(kPositionsSlotName));
      pkg.AppendBytes(table, ir.positions);
      f.positions = pkgbuild::Value::Object(table);
    }
    std::vector<pkgbuild::Label> labels;
    for (size_t k = 0; k < ir.labels.size(); k++) labels.push_back(f.NewLabel("L" + std::to_string(k)));
    std::vector<std::vector<size_t>> at(ir.code.size() + 1);  // the labels before each instruction
    for (size_t k = 0; k < ir.labels.size(); k++)
      if (ir.labels[k] >= 0) at[static_cast<size_t>(ir.labels[k])].push_back(k);  // unplaced: unused
    for (size_t pc = 0; pc <= ir.code.size(); pc++) {
      for (size_t k : at[pc]) f.Bind(labels[k]);
      if (pc == ir.code.size()) break;
      const Instr& in = ir.code[pc];
      switch (in.arg) {
        case Instr::kPlain: f.Emit(in.opcode, in.b); break;
        case Instr::kSlot: f.Emit(in.opcode, static_cast<uint32_t>(in.index)); break;
        case Instr::kLabel: f.EmitBranch(in.opcode, labels[static_cast<size_t>(in.index)]); break;
        case Instr::kLabelValue: f.EmitOffsetConstant(labels[static_cast<size_t>(in.index)]); break;
        case Instr::kLiteral: f.EmitLiteral(in.opcode, Make(*ir.literals[static_cast<size_t>(in.index)])); break;
      }
    }
    if (ir.literals.empty()) f.literalsOverride = pkgbuild::Nil();  // as the Newton tools write it
    return f.codeBlock();
  }

  // The _nextArgFrame of an argument frame template: a frame of the three
  // link slots, all nil, as the period compiler wrote it. set-lex-scope
  // replaces it in a closure; a lookup through it finds nothing.
  pkgbuild::Value LinkTemplate() {
    int t = pkg.NewObject(kFrameKind, pkgbuild::Nil());
    std::vector<std::string> names;
    for (const char* link : kArgFrameFixedNames) {
      pkg.AppendRef(t, pkgbuild::Nil());
      names.push_back(link);
    }
    pkg.SetClass(t, pkg.Map(pkgbuild::Nil(), names));
    return pkgbuild::Value::Object(t);
  }

  // A function the package-building library refuses (one too long for the
  // machine's 16-bit pc, say) is an error at its func.
  void FinishFunctions() {
    for (size_t k = 0; k < functions_.size(); k++) {
      try {
        pkg.Finish(*functions_[k]);
      } catch (const pkgbuild::BuildError& e) {
        Fail(sources_[k]->pos, e.message);
      }
    }
  }

 private:
  std::vector<pkgbuild::Function*> functions_;
  std::vector<const FuncIR*> sources_;
};

}  // namespace

std::vector<uint8_t> BuildPackage(const Lit& partFrame, const std::string& packageName) {
  Builder b;
  for (unsigned char c : packageName) b.pkg.info.name.push_back(c);
  b.pkg.SetPartFrame(b.Make(partFrame));
  b.FinishFunctions();
  return b.pkg.Write();
}

}  // namespace nsc
