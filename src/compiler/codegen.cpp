// Code shapes follow the period compiler's where they are known: arguments
// first, then the receiver, then the message; `&` as one array through the
// stringer primitive; `for` with hidden limit and step slots and the
// incr-var / branch-if-loop-not-done pair; `foreach` over new-iterator with
// a hidden iterator slot that is cleared after the loop; statements popped,
// the last value returned.
#include "compiler/codegen.h"

#include <map>
#include <string_view>

#include "builtins/fqfn_table.h"
#include "builtins/igfn_table.h"
#include "compiler/resolver.h"
#include "objects/ref.h"

namespace nsc {

namespace {

constexpr int kStackEntries = 32;
constexpr size_t kMaxConstructorOnStack = 16;  // bigger constructors are filled in place

constexpr int FqfnIndex(std::string_view name) {
#define KTR_FQFN_INDEX(index, n, member, operands) \
  if (name == n) return index;
  KTR_FQFN_TABLE(KTR_FQFN_INDEX)
#undef KTR_FQFN_INDEX
  return -1;
}

constexpr int FqfnOperands(int index) {
#define KTR_FQFN_OPERANDS(i, n, member, operands) \
  if (index == i) return operands;
  KTR_FQFN_TABLE(KTR_FQFN_OPERANDS)
#undef KTR_FQFN_OPERANDS
  return 0;
}

constexpr bool IsIgfn(std::string_view name) {
#define KTR_IGFN_NAME(row, n, handler, parameters) \
  if (name == n) return true;
  KTR_IGFN_TABLE(KTR_IGFN_NAME)
#undef KTR_IGFN_NAME
  return false;
}

// Built-in global functions the generated code calls by name.
#define KTR_BUILTIN(name) ([] { static_assert(IsIgfn(name), "not a built-in"); }(), name)

// Calls of these names compile to their primitive, as the period compiler did.
struct PrimitiveCall {
  const char* function;
  const char* primitive;
};
constexpr PrimitiveCall kPrimitiveCalls[] = {
    {"Length", "length"},   {"Clone", "clone"},  {"ClassOf", "class-of"}, {"SetClass", "set-class"},
    {"AddArraySlot", "add-array-slot"}, {"BAnd", "bit-and"}, {"BOr", "bit-or"}, {"BNot", "bit-not"},
};

struct BinaryOp {
  const char* op;
  const char* primitive;  // freq-func, or null for a built-in call
  const char* builtin;
};
constexpr BinaryOp kBinaryOps[] = {
    {"+", "add", nullptr},          {"-", "subtract", nullptr},        {"*", "multiply", nullptr},
    {"/", "divide", nullptr},       {"div", "div", nullptr},           {"=", "equals", nullptr},
    {"<>", "not-equals", nullptr},  {"<", "less-than", nullptr},       {">", "greater-than", nullptr},
    {"<=", "less-or-equal", nullptr}, {">=", "greater-or-equal", nullptr}, {"mod", nullptr, "mod"},
    {"<<", nullptr, "<<"},          {">>", nullptr, ">>"},
};

LitP WordLit(uint32_t word) {
  auto l = std::make_shared<Lit>();
  l->kind = Lit::kWord;
  l->word = word;
  return l;
}

LitP SymbolLit(const std::string& name) {
  auto l = std::make_shared<Lit>();
  l->kind = Lit::kSymbol;
  l->name = name;
  return l;
}

LitP StringLit(std::vector<uint16_t> units) {
  auto l = std::make_shared<Lit>();
  l->kind = Lit::kString;
  l->units = std::move(units);
  return l;
}

struct Loop {
  int breakLabel;
  int depth;  // stack depth where the loop started
};

struct Function {
  FunctionScope scope;
  std::shared_ptr<FuncIR> ir;
  Function* outer = nullptr;
  bool script = false;  // the body of a statement file: undeclared assignments make globals
  int depth = 0;
  std::vector<Loop> loops;
  std::map<std::string, int> pooled;  // literal index of each symbol and map
};

class Generator {
 public:
  Program Run(std::vector<Unit>& units) {
    for (const Unit& u : units)
      for (const NodeP& c : u.constants) DeclareFileConstants(*c);

    Program program;
    auto part = std::make_shared<Lit>();
    part->kind = Lit::kFrame;
    for (const Unit& u : units) {
      if (!u.partFrame) continue;
      const Node& f = *u.partFrame;
      for (size_t k = 0; k < f.names.size(); k++) {
        for (const std::string& have : part->names)
          if (SameName(have, f.names[k])) Fail(f.namePos[k], "slot '" + f.names[k] + "' of the part frame is defined twice");
        part->names.push_back(f.names[k]);
        part->elems.push_back(ConstValue(*f.kids[k], "a slot of the part frame"));
      }
    }

    // The statement files make one script.
    Node script(N::kFunc, Pos{});
    script.names = {"partFrame", "packageFrame"};
    script.namePos = {Pos{}, Pos{}};
    NodeP body = std::make_unique<Node>(N::kBlock, Pos{});
    bool any = false;
    std::vector<NodeP>& stmts = body->kids;
    for (Unit& u : units)
      for (NodeP& g : u.globals) stmts.push_back(std::move(g)), any = true;
    for (Unit& u : units)
      for (NodeP& s : u.statements) stmts.push_back(std::move(s)), any = true;
    if (any) {
      Pos first = stmts.front()->pos;
      for (const std::string& have : part->names)
        if (SameName(have, "devInstallScript"))
          Fail(first, "statements outside the part frame make its devInstallScript, which a frame file defines too");
      script.pos = first;
      body->pos = first;
      script.kids.push_back(std::move(body));
      LitP fn = CompileFunction(script, nullptr, true);
      part->names.insert(part->names.begin(), "devInstallScript");
      part->elems.insert(part->elems.begin(), fn);
    }
    program.partFrame = part;
    program.warnings = std::move(warnings_);
    return program;
  }

 private:
  void DeclareFileConstants(const Node& c) {
    for (size_t k = 0; k < c.names.size(); k++) {
      for (const auto& have : fileConstants_)
        if (SameName(have.first, c.names[k])) Fail(c.namePos[k], "constant '" + c.names[k] + "' is already declared");
      fileConstants_.emplace_back(c.names[k], c.kids[k].get());
    }
  }

  // ---- constants ------------------------------------------------------

  LitP ConstValue(const Node& n, const char* where) {
    switch (n.kind) {
      case N::kInt: return WordLit(IntegerToRef(static_cast<int32_t>(n.integer)));
      case N::kChar: return WordLit(MakeCharacter(n.code));
      case N::kNil: return WordLit(NILREF);
      case N::kTrue: return WordLit(TRUEREF);
      case N::kMagic: return WordLit(static_cast<uint32_t>(n.integer) << 2 | 3u);
      case N::kReal: {
        auto l = std::make_shared<Lit>();
        l->kind = Lit::kReal;
        l->real = n.real;
        return l;
      }
      case N::kString: return StringLit(n.units);
      case N::kSymbol: return SymbolLit(Spelling(n.name));
      case N::kQuoted: return ConstValue(*n.kids[0], where);
      case N::kArray: {
        auto l = std::make_shared<Lit>();
        l->kind = Lit::kArray;
        l->cls = SymbolLit(Spelling(n.cls ? n.cls->name : "Array"));
        for (const NodeP& k : n.kids) l->elems.push_back(ConstValue(*k, where));
        return l;
      }
      case N::kFrame: {
        auto l = std::make_shared<Lit>();
        l->kind = Lit::kFrame;
        l->names = n.names;
        for (const NodeP& k : n.kids) l->elems.push_back(ConstValue(*k, where));
        return l;
      }
      case N::kFunc: return CompileFunction(n, current_, false);
      case N::kIdent: {
        if (current_) {
          Resolution r = Resolve(current_->scope, n.name, fileConstants_);
          if (r.kind == Resolution::kConstant) return ConstantValue(n, r.constant);
        } else {
          for (const auto& c : fileConstants_)
            if (SameName(c.first, n.name)) return ConstantValue(n, c.second);
        }
        break;
      }
      default: break;
    }
    Fail(n.pos, std::string("expected a constant for ") + where);
  }

  LitP ConstantValue(const Node& use, const Node* init) {
    for (const Node* busy : evaluating_)
      if (busy == init) Fail(use.pos, "constant '" + use.name + "' is defined by itself");
    if (evaluating_.size() >= 256) Fail(use.pos, "constants defined through more than 256 others");
    evaluating_.push_back(init);
    LitP v = ConstValue(*init, "a constant");
    evaluating_.pop_back();
    return v;
  }

  // One spelling per symbol name (names compare ignoring case), so equal
  // symbols share one literal.
  std::string Spelling(const std::string& name) {
    std::string key = name;
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return spellings_.emplace(key, name).first->second;
  }

  // ---- functions ------------------------------------------------------

  LitP CompileFunction(const Node& func, Function* outer, bool script) {
    Function f;
    f.outer = outer;
    f.script = script;
    f.scope.outer = outer ? &outer->scope : nullptr;
    f.ir = std::make_shared<FuncIR>();
    DeclareFunction(f.scope, func);
    Function* saved = current_;
    current_ = &f;
    Gen(*func.kids[0], true);
    Emit(kOpSimple, kSimpleReturn, 0);
    current_ = saved;
    for (const Var& v : f.scope.vars)
      if (v.declared && !v.used) warnings_.push_back({v.pos, "local '" + v.name + "' is never used"});
    f.ir->numArgs = f.scope.numArgs;
    for (const Var& v : f.scope.vars) f.ir->slots.push_back(v.name);
    auto l = std::make_shared<Lit>();
    l->kind = Lit::kFunc;
    l->func = f.ir;
    lastCloses_ = f.scope.closes;
    return l;
  }

  Function& F() { return *current_; }

  // ---- emitting -------------------------------------------------------

  void Depth(int delta) {
    F().depth += delta;
    if (F().depth > kStackEntries)
      Fail(pos_, "expression too deep: it needs more than the " + std::to_string(kStackEntries) +
                     " entries of the stack");
  }

  void Emit(uint8_t opcode, uint16_t b, int delta, Instr::Arg arg = Instr::kPlain, int index = -1) {
    Instr in;
    in.opcode = opcode;
    in.b = b;
    in.arg = arg;
    in.index = index;
    F().ir->code.push_back(in);
    Depth(delta);
  }
  void Simple(SimpleInstruction s, int delta) { Emit(kOpSimple, s, delta); }

  // Symbols (one spelling per name) and maps are one object each, so they
  // share a literal, as the package-building library pools them.
  int Literal(const LitP& l) {
    auto& lits = F().ir->literals;
    std::string key;
    if (l->kind == Lit::kSymbol) key = "s" + l->name;
    if (l->kind == Lit::kMap)
      for (const std::string& n : l->names) key += "m" + n + '\0';
    if (!key.empty()) {
      auto [it, added] = F().pooled.emplace(key, static_cast<int>(lits.size()));
      if (!added) return it->second;
    }
    lits.push_back(l);
    return static_cast<int>(lits.size()) - 1;
  }

  void Push(const LitP& l) {
    if (l->kind == Lit::kWord) {
      int32_t s = static_cast<int32_t>(l->word);
      if (s >= -32768 && s <= 32767) {
        Emit(kOpPushConstant, static_cast<uint16_t>(l->word & 0xFFFFu), 1);
        return;
      }
    }
    Emit(kOpPush, 0, 1, Instr::kLiteral, Literal(l));
  }
  void PushWord(uint32_t word) { Push(WordLit(word)); }
  void PushNil() { PushWord(NILREF); }
  void PushSymbol(const std::string& name) { Push(SymbolLit(Spelling(name))); }
  void NameOp(uint8_t opcode, const std::string& name, int delta) {
    Emit(opcode, 0, delta, Instr::kLiteral, Literal(SymbolLit(Spelling(name))));
  }
  void GetVar(int slot) { Emit(kOpGetVar, 0, 1, Instr::kSlot, slot); }
  void SetVar(int slot) { Emit(kOpSetVar, 0, -1, Instr::kSlot, slot); }
  void Fqfn(const char* name) {
    int index = FqfnIndex(name);
    Emit(kOpFreqFunc, static_cast<uint16_t>(index), 1 - FqfnOperands(index));
  }
  void CallBuiltin(const char* name, int args) {
    PushSymbol(name);
    Emit(kOpCall, static_cast<uint16_t>(args), -args);
  }

  int NewLabel() {
    F().ir->labels.push_back(-1);
    return static_cast<int>(F().ir->labels.size()) - 1;
  }
  void Place(int label) { F().ir->labels[label] = static_cast<int>(F().ir->code.size()); }
  void Branch(Opcode op, int label) { Emit(op, 0, op == kOpBranch ? 0 : -1, Instr::kLabel, label); }

  int Slot(const std::string& name) { return F().scope.Slot(F().scope.Find(name)); }
  int Temp() { return F().scope.Slot(F().scope.Ensure("|temp", pos_)); }

  // Drops `extra` entries from under the value on top.
  void DropUnder(int extra) {
    if (extra <= 0) return;
    int t = Temp();
    SetVar(t);
    for (int k = 0; k < extra; k++) Simple(kSimplePop, -1);
    GetVar(t);
  }

  // ---- expressions --------------------------------------------------------

  // Leaves one value when `want`, none otherwise.
  void Gen(const Node& n, bool want) {
    Pos saved = pos_;
    pos_ = n.pos;
    GenNode(n, want);
    pos_ = saved;
  }

  void Value(const Node& n) { Gen(n, true); }
  void Done(bool want) {
    if (!want) Simple(kSimplePop, -1);
  }

  void GenNode(const Node& n, bool want) {
    switch (n.kind) {
      case N::kInt: case N::kReal: case N::kChar: case N::kString: case N::kSymbol: case N::kMagic:
      case N::kNil: case N::kTrue: case N::kQuoted:
        if (want) Push(ConstValue(n, "the literal"));
        return;
      case N::kSelf:
        if (want) Simple(kSimplePushSelf, 1);
        return;
      case N::kIdent: GenIdent(n); return Done(want);
      case N::kArray: GenArray(n); return Done(want);
      case N::kFrame: GenFrame(n); return Done(want);
      case N::kFunc: {
        LitP fn = CompileFunction(n, current_, false);
        bool closes = lastCloses_;
        if (!want) return;
        Push(fn);
        if (closes) Simple(kSimpleSetLexScope, 0);
        return;
      }
      case N::kUnary:
        Value(*n.kids[0]);
        CallBuiltin(KTR_BUILTIN("negate"), 1);
        return Done(want);
      case N::kBinary: GenBinary(n); return Done(want);
      case N::kNot:
        Value(*n.kids[0]);
        Fqfn("not");
        return Done(want);
      case N::kAnd: case N::kOr: GenAndOr(n, want); return;
      case N::kConcat: GenConcat(n); return Done(want);
      case N::kExists: GenExists(*n.kids[0]); return Done(want);
      case N::kSlot: case N::kSlotExpr: case N::kIndex: GenPath(n); return Done(want);
      case N::kAssign: GenAssign(n, want); return;
      case N::kLocal: GenLocal(n, want); return;
      case N::kConstant:
        if (want) PushNil();
        return;
      case N::kGlobal: GenGlobal(n, want); return;
      case N::kCall: GenCall(n); return Done(want);
      case N::kCallWith:
        for (size_t k = 1; k < n.kids.size(); k++) Value(*n.kids[k]);
        Value(*n.kids[0]);
        Emit(kOpInvoke, Count(n.kids.size() - 1), -static_cast<int>(n.kids.size() - 1));
        return Done(want);
      case N::kSend: {
        int args = static_cast<int>(n.kids.size()) - 1;
        for (size_t k = 1; k < n.kids.size(); k++) Value(*n.kids[k]);
        if (n.kids[0]) {
          Value(*n.kids[0]);
        } else {
          Simple(kSimplePushSelf, 1);
        }
        PushSymbol(n.name);
        Emit(n.ifDefined ? kOpSendIfDefined : kOpSend, Count(args), -args - 1);
        return Done(want);
      }
      case N::kInherited: {
        int args = static_cast<int>(n.kids.size());
        for (const NodeP& k : n.kids) Value(*k);
        PushSymbol(n.name);
        Emit(n.ifDefined ? kOpResendIfDefined : kOpResend, Count(args), -args);
        return Done(want);
      }
      case N::kBlock: GenBlock(n, want); return;
      case N::kIf: GenIf(n, want); return;
      case N::kWhile: case N::kRepeat: case N::kLoop: GenLoop(n, want); return;
      case N::kFor: GenFor(n, want); return;
      case N::kForeach: GenForeach(n, want); return;
      case N::kBreak: GenBreak(n, want); return;
      case N::kReturn: GenReturn(n, want); return;
      case N::kTry: GenTry(n, want); return;
    }
  }

  static uint16_t Count(size_t n) { return static_cast<uint16_t>(n); }

  void GenIdent(const Node& n) {
    Resolution r = Resolve(F().scope, n.name, fileConstants_);
    switch (r.kind) {
      case Resolution::kLocal:
        r.var->used = true;
        GetVar(r.slot);
        return;
      case Resolution::kOuter:
        r.var->used = true;
        NameOp(kOpFindVar, n.name, 1);
        return;
      case Resolution::kConstant: Push(ConstantValue(n, r.constant)); return;
      case Resolution::kFree: NameOp(kOpFindVar, n.name, 1); return;
    }
  }

  void GenArray(const Node& n) {
    std::string cls = n.cls ? n.cls->name : "Array";
    if (n.kids.size() <= kMaxConstructorOnStack) {
      for (const NodeP& k : n.kids) Value(*k);
      PushSymbol(cls);
      Emit(kOpMakeArray, Count(n.kids.size()), -static_cast<int>(n.kids.size()));
      return;
    }
    PushWord(IntegerToRef(static_cast<int32_t>(n.kids.size())));
    PushSymbol(cls);
    Emit(kOpMakeArray, kSizedArray, -1);
    for (size_t k = 0; k < n.kids.size(); k++) {
      Simple(kSimpleDup, 1);
      PushWord(IntegerToRef(static_cast<int32_t>(k)));
      Value(*n.kids[k]);
      Fqfn("set-aref");
      Simple(kSimplePop, -1);
    }
  }

  void GenFrame(const Node& n) {
    size_t onStack = std::min(n.kids.size(), kMaxConstructorOnStack);
    for (size_t k = 0; k < onStack; k++) Value(*n.kids[k]);
    auto map = std::make_shared<Lit>();
    map->kind = Lit::kMap;
    map->names.assign(n.names.begin(), n.names.begin() + static_cast<long>(onStack));
    Push(map);
    Emit(kOpMakeFrame, Count(onStack), -static_cast<int>(onStack));
    for (size_t k = onStack; k < n.kids.size(); k++) {
      Simple(kSimpleDup, 1);
      PushSymbol(n.names[k]);
      Value(*n.kids[k]);
      Emit(kOpSetPath, 0, -3);
    }
  }

  void GenBinary(const Node& n) {
    for (const BinaryOp& op : kBinaryOps)
      if (n.name == op.op) {
        Value(*n.kids[0]);
        Value(*n.kids[1]);
        if (op.primitive) {
          Fqfn(op.primitive);
        } else {
          CallBuiltin(op.builtin, 2);
        }
        return;
      }
    Fail(n.pos, "unknown operator " + n.name);
  }

  void GenAndOr(const Node& n, bool want) {
    int end = NewLabel();
    Opcode exit = n.kind == N::kAnd ? kOpBranchIfFalse : kOpBranchIfTrue;
    Value(*n.kids[0]);
    if (want) Simple(kSimpleDup, 1);
    Branch(exit, end);
    if (want) Simple(kSimplePop, -1);
    Gen(*n.kids[1], want);
    Place(end);
  }

  void GenConcat(const Node& n) {
    int parts = 0;
    for (size_t k = 0; k < n.kids.size(); k++) {
      if (n.spaced[k]) {
        Push(StringLit({' '}));
        parts++;
      }
      Value(*n.kids[k]);
      parts++;
    }
    PushSymbol("Array");
    Emit(kOpMakeArray, Count(static_cast<size_t>(parts)), -parts);
    Fqfn("stringer");
  }

  // TRUE when the variable or slot is there, else nil; never an error.
  void GenExists(const Node& e) {
    if (e.kind == N::kIdent) {
      Resolution r = Resolve(F().scope, e.name, fileConstants_);
      if (r.kind != Resolution::kFree) {
        if (r.var) r.var->used = true;
        PushWord(TRUEREF);
        return;
      }
      // A slot of self or what it inherits, else a global.
      int globals = NewLabel(), end = NewLabel();
      Simple(kSimplePushSelf, 1);
      Branch(kOpBranchIfFalse, globals);
      Simple(kSimplePushSelf, 1);
      PushSymbol(e.name);
      CallBuiltin(KTR_BUILTIN("HasVariable"), 2);
      Simple(kSimpleDup, 1);
      Branch(kOpBranchIfTrue, end);
      Simple(kSimplePop, -1);
      Place(globals);
      NameOp(kOpFindVar, "vars", 1);
      PushSymbol(e.name);
      CallBuiltin(KTR_BUILTIN("HasSlot"), 2);
      Place(end);
      return;
    }
    // A path: has-path from the first object, which must be a frame;
    // anything else has no slots.
    const Node* root = &e;
    LitP path;
    if (e.kind == N::kSlotExpr) {
      root = e.kids[0].get();
    } else {
      std::vector<LitP> steps;
      while (ConstantStep(*root)) {
        steps.insert(steps.begin(), StepLit(*root));
        root = root->kids[0].get();
      }
      if (steps.empty()) Fail(e.pos, "'exists' takes a variable or a slot path");
      if (steps.size() == 1) {
        path = steps[0];
      } else {
        path = PathLit(std::move(steps));
      }
    }
    int t = Temp();
    Value(*root);
    SetVar(t);
    int no = NewLabel(), end = NewLabel();
    IsFrame(t);
    Branch(kOpBranchIfFalse, no);
    GetVar(t);
    if (path) {
      Push(path);
    } else {
      Value(*e.kids[1]);
    }
    Fqfn("has-path");
    Branch(kOpBranch, end);
    Place(no);
    F().depth--;
    PushNil();
    Place(end);
  }

  LitP StepLit(const Node& s) {
    return s.kind == N::kSlot ? SymbolLit(Spelling(s.name))
                              : WordLit(IntegerToRef(static_cast<int32_t>(s.kids[1]->integer)));
  }

  LitP PathLit(std::vector<LitP> steps) {
    auto path = std::make_shared<Lit>();
    path->kind = Lit::kArray;
    path->cls = SymbolLit(Spelling("pathExpr"));
    path->elems = std::move(steps);
    return path;
  }

  static bool ConstantStep(const Node& n) {
    return n.kind == N::kSlot || (n.kind == N::kIndex && n.kids[1]->kind == N::kInt && n.kids[1]->integer >= 0);
  }

  // x.a.b[2]: one get-path with a path array where the steps are constant.
  void GenPath(const Node& n) {
    std::vector<const Node*> steps;
    const Node* base = &n;
    while (ConstantStep(*base)) {
      steps.push_back(base);
      base = base->kids[0].get();
    }
    if (steps.empty()) {
      Value(*n.kids[0]);
      Value(*n.kids[1]);
      if (n.kind == N::kIndex) {
        Fqfn("aref");
      } else {
        Emit(kOpGetPath, 1, -1);
      }
      return;
    }
    Value(*base);
    if (steps.size() == 1) {
      if (n.kind == N::kSlot) {
        PushSymbol(n.name);
        Emit(kOpGetPath, 1, -1);
      } else {
        PushWord(IntegerToRef(static_cast<int32_t>(n.kids[1]->integer)));
        Fqfn("aref");
      }
      return;
    }
    std::vector<LitP> elems;
    for (size_t k = steps.size(); k-- > 0;) elems.push_back(StepLit(*steps[k]));
    Push(PathLit(std::move(elems)));
    Emit(kOpGetPath, 1, -1);
  }

  void GenAssign(const Node& n, bool want) {
    const Node& target = *n.kids[0];
    const Node& value = *n.kids[1];
    switch (target.kind) {
      case N::kIdent: {
        Resolution r = Resolve(F().scope, target.name, fileConstants_);
        switch (r.kind) {
          case Resolution::kLocal:
            Value(value);
            if (want) Simple(kSimpleDup, 1);
            SetVar(r.slot);
            return;
          case Resolution::kOuter:
            Value(value);
            if (want) Simple(kSimpleDup, 1);
            NameOp(kOpFindAndSetVar, target.name, -1);
            return;
          case Resolution::kConstant:
            Fail(target.pos, "cannot assign to constant '" + target.name + "'");
          case Resolution::kFree:
            break;
        }
        if (F().script) {
          warnings_.push_back({target.pos, "assignment to undeclared variable '" + target.name +
                                               "' makes it a global"});
          NameOp(kOpFindVar, "vars", 1);
          PushSymbol(target.name);
          Value(value);
          Emit(kOpSetPath, want ? 1 : 0, want ? -2 : -3);
          return;
        }
        warnings_.push_back({target.pos, "assignment to undeclared variable '" + target.name +
                                             "': it sets a slot of self or a global of that name, else a new local"});
        Value(value);
        if (want) Simple(kSimpleDup, 1);
        NameOp(kOpFindAndSetVar, target.name, -1);
        return;
      }
      case N::kSlot:
        Value(*target.kids[0]);
        PushSymbol(target.name);
        Value(value);
        Emit(kOpSetPath, want ? 1 : 0, want ? -2 : -3);
        return;
      case N::kSlotExpr:
        Value(*target.kids[0]);
        Value(*target.kids[1]);
        Value(value);
        Emit(kOpSetPath, want ? 1 : 0, want ? -2 : -3);
        return;
      case N::kIndex:
        Value(*target.kids[0]);
        Value(*target.kids[1]);
        Value(value);
        Fqfn("set-aref");
        return Done(want);
      default: Fail(target.pos, "cannot assign to this expression");
    }
  }

  void GenLocal(const Node& n, bool want) {
    int last = -1;
    for (size_t k = 0; k < n.names.size(); k++)
      if (n.kids[k]) last = static_cast<int>(k);
    for (size_t k = 0; k < n.names.size(); k++) {
      if (!n.kids[k]) continue;
      Value(*n.kids[k]);
      if (want && static_cast<int>(k) == last) Simple(kSimpleDup, 1);
      SetVar(Slot(n.names[k]));
    }
    if (want && last < 0) PushNil();
  }

  void GenGlobal(const Node& n, bool want) {
    NameOp(kOpFindVar, n.function ? "functions" : "vars", 1);
    PushSymbol(n.name);
    Value(*n.kids[0]);
    Emit(kOpSetPath, want ? 1 : 0, want ? -2 : -3);
  }

  void GenCall(const Node& n) {
    for (const PrimitiveCall& p : kPrimitiveCalls)
      if (SameName(n.name, p.function)) {
        int index = FqfnIndex(p.primitive);
        int operands = FqfnOperands(index);
        if (static_cast<int>(n.kids.size()) != operands)
          Fail(n.pos, std::string(p.function) + " takes " + std::to_string(operands) +
                          (operands == 1 ? " argument" : " arguments"));
        for (const NodeP& k : n.kids) Value(*k);
        Fqfn(p.primitive);
        return;
      }
    for (const NodeP& k : n.kids) Value(*k);
    PushSymbol(n.name);
    Emit(kOpCall, Count(n.kids.size()), -static_cast<int>(n.kids.size()));
  }

  // ---- control ----------------------------------------------------------

  void GenBlock(const Node& n, bool want) {
    if (n.kids.empty()) {
      if (want) PushNil();
      return;
    }
    for (size_t k = 0; k < n.kids.size(); k++) Gen(*n.kids[k], k + 1 == n.kids.size() ? want : false);
  }

  void GenIf(const Node& n, bool want) {
    int otherwise = NewLabel(), end = NewLabel();
    Value(*n.kids[0]);
    bool hasElse = n.kids.size() > 2;
    if (!want && !hasElse) {
      Branch(kOpBranchIfFalse, end);
      Gen(*n.kids[1], false);
      Place(end);
      return;
    }
    Branch(kOpBranchIfFalse, otherwise);
    Gen(*n.kids[1], want);
    Branch(kOpBranch, end);
    Place(otherwise);
    if (want) F().depth--;
    if (hasElse) {
      Gen(*n.kids[2], want);
    } else {
      PushNil();
    }
    Place(end);
  }

  // A loop's value: nil when it ends by its test, a break's value otherwise.
  void EnterLoop(int breakLabel) { F().loops.push_back(Loop{breakLabel, F().depth}); }
  void LeaveLoop(bool want, int breakLabel) {
    F().loops.pop_back();
    Place(breakLabel);
    Done(want);
  }

  void GenLoop(const Node& n, bool want) {
    int top = NewLabel(), exit = NewLabel(), brk = NewLabel();
    EnterLoop(brk);
    Place(top);
    if (n.kind == N::kWhile) {
      Value(*n.kids[0]);
      Branch(kOpBranchIfFalse, exit);
      Gen(*n.kids[1], false);
      Branch(kOpBranch, top);
    } else if (n.kind == N::kRepeat) {
      Gen(*n.kids[0], false);
      Value(*n.kids[1]);
      Branch(kOpBranchIfFalse, top);
    } else {
      Gen(*n.kids[0], false);
      Branch(kOpBranch, top);
      Place(exit);
      F().depth++;  // only a break leaves it, with its value
      LeaveLoop(want, brk);
      return;
    }
    Place(exit);
    PushNil();
    LeaveLoop(want, brk);
  }

  void GenFor(const Node& n, bool want) {
    int var = Slot(n.name), limit = Slot(LimitSlot(n.name)), incr = Slot(IncrSlot(n.name));
    int body = NewLabel(), test = NewLabel(), brk = NewLabel();
    Value(*n.kids[0]);
    SetVar(var);
    Value(*n.kids[1]);
    SetVar(limit);
    if (n.hasBy) {
      Value(*n.kids[2]);
    } else {
      PushWord(IntegerToRef(1));
    }
    SetVar(incr);
    EnterLoop(brk);
    GetVar(incr);
    GetVar(var);
    Branch(kOpBranch, test);
    Place(body);
    F().depth -= 2;
    Gen(*n.kids.back(), false);
    GetVar(incr);
    Emit(kOpIncrVar, 0, 1, Instr::kSlot, var);
    Place(test);
    GetVar(limit);
    Emit(kOpBranchIfLoopNotDone, 0, -3, Instr::kLabel, body);
    PushNil();
    LeaveLoop(want, brk);
  }

  // foreach over new-iterator. `deeply` walks the object and then each
  // frame of its _proto chain in turn (the machine's iterator refuses the
  // deeply flag), so inherited slots are visited after the frame's own.
  void GenForeach(const Node& n, bool want) {
    int iter = Slot(IterSlot(n.name)), value = Slot(n.name);
    int result = n.collect ? Slot(CollectSlot(n.name)) : -1;
    int chain = n.deeply ? Slot(DeeplySlot(n.name)) : -1;
    int body = NewLabel(), test = NewLabel(), brk = NewLabel(), next = NewLabel(), done = NewLabel();
    if (n.collect) {
      PushWord(IntegerToRef(0));
      PushSymbol("Array");
      Emit(kOpMakeArray, kSizedArray, -1);
      SetVar(result);
    }
    Value(*n.kids[0]);
    if (n.deeply) {
      SetVar(chain);
      Place(next);
      GetVar(chain);
    }
    PushNil();
    Fqfn("new-iterator");
    SetVar(iter);
    EnterLoop(brk);
    Branch(kOpBranch, test);
    Place(body);
    if (!n.key.empty()) {
      GetVar(iter);
      PushWord(IntegerToRef(0));
      Fqfn("aref");
      SetVar(Slot(n.key));
    }
    GetVar(iter);
    PushWord(IntegerToRef(1));
    Fqfn("aref");
    SetVar(value);
    if (n.collect) {
      GetVar(result);
      Value(*n.kids[1]);
      Fqfn("add-array-slot");
      Simple(kSimplePop, -1);
    } else {
      Gen(*n.kids[1], false);
    }
    GetVar(iter);
    Simple(kSimpleIterNext, -1);
    Place(test);
    GetVar(iter);
    Simple(kSimpleIterDone, 0);
    Branch(kOpBranchIfFalse, body);
    if (n.deeply) {
      // On to the _proto of a frame, while that is a frame too.
      IsFrame(chain);
      Branch(kOpBranchIfFalse, done);
      GetVar(chain);
      PushSymbol("_proto");
      Emit(kOpGetPath, 0, -1);
      SetVar(chain);
      IsFrame(chain);
      Branch(kOpBranchIfTrue, next);
      Place(done);
    }
    if (n.collect) {
      GetVar(result);
    } else {
      PushNil();
    }
    F().loops.pop_back();
    Place(brk);
    // The iterator holds the object; let it go.
    PushNil();
    SetVar(iter);
    if (n.deeply) {
      PushNil();
      SetVar(chain);
    }
    Done(want);
  }

  // TRUE when the slot holds a frame (PrimClassOf gives 'frame).
  void IsFrame(int slot) {
    GetVar(slot);
    CallBuiltin(KTR_BUILTIN("PrimClassOf"), 1);
    PushSymbol("frame");
    Fqfn("equals");
  }

  void GenBreak(const Node& n, bool want) {
    if (F().loops.empty()) Fail(n.pos, "'break' outside a loop");
    const Loop& loop = F().loops.back();
    int base = F().depth;
    if (n.kids.empty()) {
      PushNil();
    } else {
      Value(*n.kids[0]);
    }
    DropUnder(base - loop.depth);
    Branch(kOpBranch, loop.breakLabel);
    // What follows is not reached; the enclosing expression sees a value.
    F().depth = base + (want ? 1 : 0);
  }

  void GenReturn(const Node& n, bool want) {
    int base = F().depth;
    if (n.kids.empty()) {
      PushNil();
    } else {
      Value(*n.kids[0]);
    }
    DropUnder(base);
    Simple(kSimpleReturn, 0);
    F().depth = base + (want ? 1 : 0);
  }

  // Handlers are set up as the period compiler did; this machine refuses
  // new-handlers when it runs.
  void GenTry(const Node& n, bool want) {
    int end = NewLabel();
    int handlers = static_cast<int>(n.names.size());
    for (const std::string& name : n.names) PushSymbol(name);
    Emit(kOpNewHandlers, Count(static_cast<size_t>(handlers)), -handlers);
    Gen(*n.kids[0], want);
    Simple(kSimplePopHandlers, 0);
    Branch(kOpBranch, end);
    for (size_t k = 1; k < n.kids.size(); k++) {
      if (want) F().depth--;
      Gen(*n.kids[k], want);
      Branch(kOpBranch, end);
    }
    Place(end);
  }

  std::vector<std::pair<std::string, const Node*>> fileConstants_;
  std::vector<const Node*> evaluating_;
  std::map<std::string, std::string> spellings_;  // upper-case name -> first spelling
  std::vector<Warning> warnings_;
  Function* current_ = nullptr;
  bool lastCloses_ = false;
  Pos pos_;
};

}  // namespace

Program Generate(std::vector<Unit>& units) { return Generator().Run(units); }

}  // namespace nsc
