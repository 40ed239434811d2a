// The code generator: expressions (values, operators, paths, assignments
// and calls).
#include "compiler/generator.h"

namespace nsc {

namespace {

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

}  // namespace

// Leaves one value when `want`, none otherwise.
void Generator::Gen(const Node& n, bool want) {
  Deeper deeper(*this, n);
  Pos saved = pos_;
  pos_ = n.pos;
  GenNode(n, want);
  pos_ = saved;
}

void Generator::Done(bool want) {
  if (!want) Simple(kSimplePop, -1);
}

void Generator::GenNode(const Node& n, bool want) {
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
      // Every func made inside a function is a closure, as the period
      // compiler made them: it runs with the variables and the receiver of
      // the activation that made it.
      LitP fn = CompileFunction(n, current_, false);
      if (!want) return;
      Push(fn);
      Simple(kSimpleSetLexScope, 0);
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
      CheckConstants(n);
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

void Generator::GenIdent(const Node& n) {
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
    case Resolution::kConstant: {
      GenFunction* where = nullptr;
      const Node* init = FindConstant(n.name, &where);
      Push(ConstantValue(n, init, where));
      return;
    }
    case Resolution::kFree: NameOp(kOpFindVar, n.name, 1); return;
  }
}

void Generator::GenArray(const Node& n) {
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

void Generator::GenFrame(const Node& n) {
  size_t onStack = std::min(n.kids.size(), kMaxConstructorOnStack);
  for (size_t k = 0; k < onStack; k++) Value(*n.kids[k]);
  auto map = std::make_shared<Lit>();
  map->kind = Lit::kMap;
  map->names.assign(n.names.begin(), n.names.begin() + static_cast<long>(onStack));
  // A second constructor of the same slots in this function gets a map of
  // its own, and so a literal of its own, as the period compiler wrote it.
  for (const LitP& l : F().ir->literals)
    if (l->kind == Lit::kMap && l->names == map->names) map->unshared = true;
  Push(map);
  Emit(kOpMakeFrame, Count(onStack), -static_cast<int>(onStack));
  for (size_t k = onStack; k < n.kids.size(); k++) {
    Simple(kSimpleDup, 1);
    PushSymbol(n.names[k]);
    Value(*n.kids[k]);
    Emit(kOpSetPath, 0, -3);
  }
}

// Integer arithmetic on literals (`2 * 14`), folded as the period compiler
// did when the result is an integer of the machine; else it runs.
bool Generator::IntegerLiterals(const Node& n) {
  if (n.kind == N::kInt) return true;
  if (n.kind != N::kBinary) return false;
  const std::string& op = n.name;
  if (op != "+" && op != "-" && op != "*" && op != "div" && op != "mod") return false;
  return IntegerLiterals(*n.kids[0]) && IntegerLiterals(*n.kids[1]);
}

void Generator::GenBinary(const Node& n) {
  if (IntegerLiterals(n)) {
    try {
      Push(FoldedValue(n));
      return;
    } catch (const CompileError&) {
      // out of range, or a division by zero: the machine's to report
    }
  }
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

// As a value, the period shape: `a and b` is nil as soon as a is nil, else
// b; `a or b` is TRUE as soon as a is not nil, else b.
void Generator::GenAndOr(const Node& n, bool want) {
  int end = NewLabel();
  Opcode exit = n.kind == N::kAnd ? kOpBranchIfFalse : kOpBranchIfTrue;
  Value(*n.kids[0]);
  if (!want) {
    Branch(exit, end);
    Gen(*n.kids[1], false);
    Place(end);
    return;
  }
  int shortCut = NewLabel();
  Branch(exit, shortCut);
  Value(*n.kids[1]);
  Branch(kOpBranch, end);
  F().depth--;
  Place(shortCut);
  PushWord(n.kind == N::kAnd ? NILREF : TRUEREF);
  Place(end);
}

void Generator::GenConcat(const Node& n) {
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
void Generator::GenExists(const Node& e) {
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
  if (e.kind == N::kSend) {
    GenSendExists(e);
    return;
  }
  // A chain of steps from its first object, walked in a hidden slot: each
  // step asks whether it can be taken, and the last one's answer is the
  // value. Runs of slot names go through has-path (frames only), which also
  // finds inherited slots and slots that hold nil; an element needs an
  // array and an integer index within its bounds. Anything else is nil.
  std::vector<const Node*> steps;
  const Node* root = &e;
  while (root->kind == N::kSlot || root->kind == N::kSlotExpr || root->kind == N::kIndex) {
    steps.insert(steps.begin(), root);
    root = root->kids[0].get();
  }
  if (steps.empty()) Fail(e.pos, "'exists' takes a variable or a slot path");
  // Nested `exists` (in an index, say) each have their own slots.
  std::string suffix = existsDepth_ ? std::to_string(existsDepth_ + 1) : "";
  existsDepth_++;
  int t = F().scope.Slot(F().scope.Ensure("|temp" + suffix, pos_));
  Value(*root);
  SetVar(t);
  int no = NewLabel(), end = NewLabel();
  for (size_t k = 0; k < steps.size();) {
    const Node& s = *steps[k];
    if (s.kind == N::kIndex) {
      bool last = ++k == steps.size();
      const Node& index = *s.kids[1];
      bool known = index.kind == N::kInt;
      if (known && index.integer < 0) {
        Branch(kOpBranch, no);
        break;
      }
      int ix = known ? -1 : F().scope.Slot(F().scope.Ensure("|index" + suffix, pos_));
      auto pushIndex = [&] { known ? PushWord(IntegerToRef(static_cast<int32_t>(index.integer))) : GetVar(ix); };
      if (!known) {
        Value(index);
        SetVar(ix);
      }
      GetVar(t);
      CallBuiltin(KTR_BUILTIN("PrimClassOf"), 1);
      PushSymbol("array");
      Fqfn("equals");
      Branch(kOpBranchIfFalse, no);
      if (!known) {
        KindIs(ix, "immediate", "int", no);
        GetVar(ix);
        PushWord(IntegerToRef(0));
        Fqfn("greater-or-equal");
        Branch(kOpBranchIfFalse, no);
      }
      pushIndex();
      GetVar(t);
      Fqfn("length");
      Fqfn("less-than");
      Branch(kOpBranchIfFalse, no);
      if (last) {
        PushWord(TRUEREF);
        Branch(kOpBranch, end);
        F().depth--;
      } else {
        GetVar(t);
        pushIndex();
        Fqfn("aref");
        SetVar(t);
      }
      continue;
    }
    // Slot names up to the next element or computed slot, or one computed slot.
    std::vector<LitP> names;
    if (s.kind == N::kSlot) {
      while (k < steps.size() && steps[k]->kind == N::kSlot) names.push_back(StepLit(*steps[k++]));
    } else {
      k++;
    }
    bool last = k == steps.size();
    int key = -1;
    if (s.kind == N::kSlotExpr) {
      key = F().scope.Slot(F().scope.Ensure("|index" + suffix, pos_));
      Value(*s.kids[1]);
      SetVar(key);
      KindIs(key, "binary", "symbol", no);
    }
    IsFrame(t);
    Branch(kOpBranchIfFalse, no);
    GetVar(t);
    if (key >= 0) {
      GetVar(key);
    } else if (names.size() == 1) {
      Push(names[0]);
    } else {
      Push(PathLit(std::move(names)));
    }
    if (last) {
      Fqfn("has-path");
      Branch(kOpBranch, end);
      F().depth--;
    } else {
      Emit(kOpGetPath, 0, -1);
      SetVar(t);
    }
  }
  existsDepth_--;
  Place(no);
  PushNil();
  Place(end);
}

// `x:m exists`: TRUE when a send of m to x would find a method, that is a
// slot m in x or what it inherits through _proto and _parent (HasVariable
// walks them as a send does); nil for a receiver that is no frame.
void Generator::GenSendExists(const Node& e) {
  // Inside another `exists`'s steps, a slot of its own.
  std::string suffix = existsDepth_ ? std::to_string(existsDepth_ + 1) : "";
  existsDepth_++;
  int t = F().scope.Slot(F().scope.Ensure("|temp" + suffix, pos_));
  if (e.kids[0]) {
    Value(*e.kids[0]);
  } else {
    Simple(kSimplePushSelf, 1);
  }
  existsDepth_--;
  SetVar(t);
  int no = NewLabel(), end = NewLabel();
  IsFrame(t);
  Branch(kOpBranchIfFalse, no);
  GetVar(t);
  PushSymbol(e.name);
  CallBuiltin(KTR_BUILTIN("HasVariable"), 2);
  Branch(kOpBranch, end);
  F().depth--;
  Place(no);
  PushNil();
  Place(end);
}

// Goes to `no` unless the value in the slot is of that kind (PrimClassOf)
// and class (ClassOf): an integer, a symbol.
void Generator::KindIs(int slot, const char* kind, const char* cls, int no) {
  GetVar(slot);
  CallBuiltin(KTR_BUILTIN("PrimClassOf"), 1);
  PushSymbol(kind);
  Fqfn("equals");
  Branch(kOpBranchIfFalse, no);
  GetVar(slot);
  Fqfn("class-of");
  PushSymbol(cls);
  Fqfn("equals");
  Branch(kOpBranchIfFalse, no);
}

LitP Generator::StepLit(const Node& s) {
  return s.kind == N::kSlot ? SymbolLit(Spelling(s.name))
                            : WordLit(IntegerToRef(static_cast<int32_t>(s.kids[1]->integer)));
}

LitP Generator::PathLit(std::vector<LitP> steps) {
  auto path = std::make_shared<Lit>();
  path->kind = Lit::kArray;
  path->cls = SymbolLit(Spelling("pathExpr"));
  path->elems = std::move(steps);
  return path;
}

bool Generator::ConstantStep(const Node& n) {
  return n.kind == N::kSlot || (n.kind == N::kIndex && n.kids[1]->kind == N::kInt && n.kids[1]->integer >= 0);
}

// x.a.b[2]: one get-path with a path array where the steps are constant.
void Generator::GenPath(const Node& n) {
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

void Generator::GenAssign(const Node& n, bool want) {
  const Node& target = *n.kids[0];
  const Node& value = *n.kids[1];
  switch (target.kind) {
    case N::kIdent: {
      Resolution r = Resolve(F().scope, target.name, fileConstants_);
      switch (r.kind) {
        // A value that is used is read back from the variable, as the
        // period compiler did.
        case Resolution::kLocal:
          Value(value);
          SetVar(r.slot);
          if (want) GetVar(r.slot);
          return;
        case Resolution::kOuter:
          Value(value);
          NameOp(kOpFindAndSetVar, target.name, -1);
          if (want) NameOp(kOpFindVar, target.name, 1);
          return;
        case Resolution::kConstant:
          Fail(target.pos, "cannot assign to constant '" + target.name + "'");
        case Resolution::kFree:
          break;
      }
      if (F().script) {
        Warn(target.pos, "assignment to undeclared variable '" + target.name +
                                             "' makes it a global");
        NameOp(kOpFindVar, "vars", 1);
        PushSymbol(target.name);
        Value(value);
        Emit(kOpSetPath, want ? 1 : 0, want ? -2 : -3);
        return;
      }
      if (!IsDefinedName(target.name))
        Warn(target.pos, "assignment to undeclared variable '" + target.name +
                                             "': it sets a slot of self or a global of that name, else a new local");
      Value(value);
      NameOp(kOpFindAndSetVar, target.name, -1);
      if (want) NameOp(kOpFindVar, target.name, 1);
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

void Generator::GenLocal(const Node& n, bool want) {
  int last = -1;
  for (size_t k = 0; k < n.names.size(); k++)
    if (n.kids[k] && !n.compares[k]) last = static_cast<int>(k);
  for (size_t k = 0; k < n.names.size(); k++) {
    if (!n.kids[k]) continue;
    if (n.compares[k]) {
      Statement(*n.kids[k]);
      continue;
    }
    Value(*n.kids[k]);
    SetVar(Slot(n.names[k]));
    if (want && static_cast<int>(k) == last) GetVar(Slot(n.names[k]));
  }
  if (want && last < 0) PushNil();
}

void Generator::GenGlobal(const Node& n, bool want) {
  NameOp(kOpFindVar, n.function ? "functions" : "vars", 1);
  PushSymbol(n.name);
  // `global f(a) body` defines a function, a closure of the install script
  // only when it uses one of its variables; `global g := func ...` is a
  // func expression like any other.
  if (n.function) {
    Pos saved = pos_;
    pos_ = n.kids[0]->pos;  // the function's own position, as for any func expression
    Push(CompileFunction(*n.kids[0], current_, false));
    if (lastCloses_) Simple(kSimpleSetLexScope, 0);
    pos_ = saved;
  } else {
    Value(*n.kids[0]);
  }
  Emit(kOpSetPath, want ? 1 : 0, want ? -2 : -3);
}

void Generator::GenCall(const Node& n) {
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

}  // namespace nsc
