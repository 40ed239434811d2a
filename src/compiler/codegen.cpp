// Code shapes follow the period compiler's where they are known: arguments
// first, then the receiver, then the message; `&` as one array through the
// stringer primitive; `for` with hidden limit and step slots and the
// incr-var / branch-if-loop-not-done pair; `foreach` over new-iterator with
// a hidden iterator slot that is cleared after the loop; statements popped,
// the last value returned. This file: the files of a package, constants,
// functions and the emitting of instructions.
#include "compiler/codegen.h"

#include "compiler/function_names.h"
#include "compiler/generator.h"

namespace nsc {

// The order of passes matters here. Function names are looked up by node address, constants and
// defined names are gathered from all files, and then code is generated: first the slots of the
// part frame, then the script made of everything outside it.
Program Generator::Run(std::vector<Unit>& units) {
  functionNames_ = FunctionNames(units);
  // Constants of all files are declared before one is checked, so an initializer may use a
  // constant that a later file declares.
  for (const Unit& u : units)
    for (const NodeP& c : u.constants) DeclareFileConstants(*c);
  for (const Unit& u : units)
    for (const NodeP& c : u.constants) CheckConstants(*c);

  // This walk must come before the statements are moved out of the units below, which leaves null
  // pointers behind. The part frame passes true for inFunction, so a bare assignment within it
  // doesn't count as making a global.
  for (const Unit& u : units) {
    if (u.partFrame) GatherDefinedNames(*u.partFrame, 0, true);
    for (const NodeP& g : u.globals) GatherDefinedNames(*g, 0, false);
    for (const NodeP& s : u.statements) GatherDefinedNames(*s, 0, false);
  }

  Program program;
  auto part = std::make_shared<Lit>();
  part->kind = Lit::kFrame;
  for (const Unit& u : units) {
    if (!u.partFrame) continue;
    const Node& f = *u.partFrame;
    for (size_t k = 0; k < f.names.size(); k++) {
      // Several frame files merge into one part frame, so a slot is compared with those of earlier
      // files too.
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
  // All global definitions go before the first statement, so a statement may use a global that a
  // later file defines.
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
    // GenBlock knows the script's body by this address, to warn about a last statement without
    // effect. Moving the owning pointer below doesn't move the node, so the address holds.
    scriptBody_ = body.get();
    script.kids.push_back(std::move(body));
    // This node is made here and is in no unit, so FunctionNames couldn't name it.
    functionNames_[&script] = "devInstallScript";
    LitP fn = CompileFunction(script, nullptr, true);
    // Names and elems run in parallel, so both get their new entry at the front.
    part->names.insert(part->names.begin(), "devInstallScript");
    part->elems.insert(part->elems.begin(), fn);
  }
  program.partFrame = part;
  return program;
}

void Generator::GatherDefinedName(const std::string& name) { definedNames_.insert(UpperName(name)); }

// Records frame slots, globals and assigned slots at whatever depth, but plain assigned names only
// outside functions. The body of a global function is a kFunc, so an assignment to an undeclared
// name in it is not recorded.
void Generator::GatherDefinedNames(const Node& n, int depth, bool inFunction) {
  if (depth > kMaxTreeHeight) TooDeep(n.pos);
  if (n.kind == N::kFrame)
    for (const std::string& name : n.names) GatherDefinedName(name);
  if (n.kind == N::kGlobal) GatherDefinedName(n.name);
  if (n.kind == N::kAssign && n.kids[0]->kind == N::kSlot) GatherDefinedName(n.kids[0]->name);
  // An undeclared name assigned at the top level of a statement file is a
  // global it makes.
  if (!inFunction && n.kind == N::kAssign && n.kids[0]->kind == N::kIdent) GatherDefinedName(n.kids[0]->name);
  for (const NodeP& k : n.kids)
    if (k) GatherDefinedNames(*k, depth + 1, inFunction || n.kind == N::kFunc);
}

// Keeps a plain pointer to each initializer, which the unit still owns. It is evaluated anew at
// each use, not stored as a value.
void Generator::DeclareFileConstants(const Node& c) {
  for (size_t k = 0; k < c.names.size(); k++) {
    for (const auto& have : fileConstants_)
      if (SameName(have.first, c.names[k])) Fail(c.namePos[k], "constant '" + c.names[k] + "' is already declared");
    fileConstants_.emplace_back(c.names[k], c.kids[k].get());
  }
}

// Builds the literal for a constant by recursion. The text in where only completes the error
// message, and kinds without a case, such as calls, end at that error.
LitP Generator::ConstValue(const Node& n, const char* where) {
  Deeper deeper(*this, n);
  switch (n.kind) {
    case N::kInt: return WordLit(IntegerToRef(static_cast<int32_t>(n.integer)));
    case N::kChar: return WordLit(MakeCharacter(n.code));
    case N::kNil: return WordLit(NILREF);
    case N::kTrue: return WordLit(TRUEREF);
    // The number is shifted up two bits and both low bits are set: 5 becomes 5 * 4 + 3 = 23.
    case N::kMagic: return WordLit(static_cast<uint32_t>(n.integer) << 2 | 3u);
    case N::kReal: {
      auto l = std::make_shared<Lit>();
      l->kind = Lit::kReal;
      l->real = n.real;
      return l;
    }
    case N::kString: return StringLit(n.units);
    case N::kSymbol: {
      if (n.names.empty()) return SymbolLit(Spelling(n.name));
      std::vector<LitP> steps;
      for (const std::string& step : n.names) steps.push_back(SymbolLit(Spelling(step)));
      return PathLit(std::move(steps));
    }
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
    case N::kUnary: case N::kBinary: case N::kNot: return FoldedValue(n);
    case N::kIdent: {
      // This where is the function that declares the constant, and it hides the parameter of the
      // same name. An unknown name breaks out to the error below, where the parameter is visible
      // again.
      GenFunction* where = nullptr;
      if (const Node* init = FindConstant(n.name, &where)) return ConstantValue(n, init, where);
      break;
    }
    default: break;
  }
  Fail(n.pos, std::string("expected a constant for ") + where);
}

// Gives the initializer, or null when the name is no constant at this place. The function that
// declares it comes back through where, which stays null for a file's constant.
const Node* Generator::FindConstant(const std::string& name, GenFunction** where) {
  *where = nullptr;
  if (!current_) {
    for (const auto& c : fileConstants_)
      if (SameName(c.first, name)) return c.second;
    return nullptr;
  }
  Resolution r = Resolve(current_->scope, name, fileConstants_);
  if (r.kind != Resolution::kConstant) return nullptr;
  // The resolution names only a scope, so the enclosing functions are searched outward for the one
  // that owns it.
  for (GenFunction* g = current_; g && r.declaredIn; g = g->outer)
    if (&g->scope == r.declaredIn) *where = g;
  return r.constant;
}

// While this object lives, names resolve where the constant was declared, not where it is used.
// With a := b and b := a, evaluating a starts b, which asks for a again and fails. Both checks
// come before the state changes, because no destructor runs when a constructor throws.
Generator::Evaluating::Evaluating(Generator& g, const Node& use, const Node* init, GenFunction* where)
    : g_(g), saved_(g.current_) {
  for (const Node* busy : g.evaluating_)
    if (busy == init) Fail(use.pos, "constant '" + use.name + "' is defined by itself");
  if (g.evaluating_.size() >= 256) Fail(use.pos, "constants defined through more than 256 others");
  g.evaluating_.push_back(init);
  g.current_ = where;
}

Generator::Evaluating::~Evaluating() {
  g_.evaluating_.pop_back();
  g_.current_ = saved_;
}

LitP Generator::ConstantValue(const Node& use, const Node* init, GenFunction* where) {
  Evaluating e(*this, use, init, where);
  return ConstValue(*init, "a constant");
}

// One spelling per symbol name (names compare ignoring case), so equal
// symbols share one literal.
std::string Generator::Spelling(const std::string& name) {
  // emplace keeps an existing entry, so the first spelling met wins: after "viewBounds",
  // "ViewBounds" gives "viewBounds" too.
  return spellings_.emplace(UpperName(name), name).first->second;
}

// The function's working state is on the native stack and links to the enclosing one by pointer,
// so it is good only during this call. What outlives the call is the FuncIR, shared with the
// literal.
LitP Generator::CompileFunction(const Node& func, GenFunction* outer, bool script) {
  GenFunction f;
  f.outer = outer;
  f.script = script;
  f.scope.outer = outer ? &outer->scope : nullptr;
  f.ir = std::make_shared<FuncIR>();
  f.ir->pos = func.pos;
  auto named = functionNames_.find(&func);
  if (named != functionNames_.end()) f.ir->name = named->second;
  DeclareFunction(f.scope, func);
  GenFunction* saved = current_;
  Pos savedPos = pos_;
  current_ = &f;
  pos_ = func.pos;  // of what no node of the body covers: the final return
  // The body is asked for a value, so the return after it has one to give back.
  Gen(*func.kids[0], true);
  Emit(kOpSimple, kSimpleReturn, 0);
  current_ = saved;
  pos_ = savedPos;
  for (const Var& v : f.scope.vars)
    if (v.declared && !v.used) Warn(v.pos, "local '" + v.name + "' is never used");
  f.ir->numArgs = f.scope.numArgs;
  for (const Var& v : f.scope.vars) f.ir->slots.push_back(v.name);
  auto l = std::make_shared<Lit>();
  l->kind = Lit::kFunc;
  l->func = f.ir;
  // Set last, because functions nested in the body also came through here and left their own
  // value.
  lastCloses_ = f.scope.closes;
  return l;
}

// Follows the stack depth in the order code is emitted. Where paths split or meet, GenIf, the
// loops and GenBreak correct the depth directly.
void Generator::Depth(int delta) {
  F().depth += delta;
  if (F().depth > kStackEntries)
    Fail(pos_, "expression too deep: it needs more than the " + std::to_string(kStackEntries) +
                   " entries of the stack");
}

// delta is the net change in stack entries, and arg says whether index means a literal, a slot or
// a label.
void Generator::Emit(uint8_t opcode, uint16_t b, int delta, Instr::Arg arg, int index) {
  Instr in;
  in.opcode = opcode;
  in.b = b;
  in.arg = arg;
  in.index = index;
  in.pos = pos_;  // the node being compiled (Gen sets it)
  F().ir->code.push_back(in);
  Depth(delta);
}

int Generator::Literal(const LitP& l) {
  auto& lits = F().ir->literals;
  // Symbols share a literal; each frame constructor has its own map
  // literal, as the period compiler wrote them, even when two are alike.
  if (l->kind == Lit::kSymbol) {
    // The size is read before the push, so it is the index the new symbol will get. The key is the
    // exact name, so callers pass it through Spelling first.
    auto [it, added] = F().pooled.emplace(l->name, static_cast<int>(lits.size()));
    if (!added) return it->second;
  }
  lits.push_back(l);
  return static_cast<int>(lits.size()) - 1;
}

void Generator::Push(const LitP& l) {
  if (l->kind == Lit::kWord) {
    int32_t s = static_cast<int32_t>(l->word);
    // Only a word that 16 signed bits can hold fits in the instruction: 0xFFFFFFFC is -4 and goes
    // in as 0xFFFC, while 0x8000 is 32768 and becomes a literal.
    if (s >= -32768 && s <= 32767) {
      Emit(kOpPushConstant, static_cast<uint16_t>(l->word & 0xFFFFu), 1);
      return;
    }
  }
  Emit(kOpPush, 0, 1, Instr::kLiteral, Literal(l));
}

void Generator::NameOp(uint8_t opcode, const std::string& name, int delta) {
  Emit(opcode, 0, delta, Instr::kLiteral, Literal(SymbolLit(Spelling(name))));
}

void Generator::Fqfn(const char* name) {
  int index = FqfnIndex(name);
  // The operands are replaced by one result, so a function of two operands lowers the depth by
  // one.
  Emit(kOpFreqFunc, static_cast<uint16_t>(index), 1 - FqfnOperands(index));
}

void Generator::CallBuiltin(const char* name, int args) {
  PushSymbol(name);
  // The call takes the arguments and the name pushed above, and leaves one result. With two
  // arguments the depth goes from 3 to 1, a change of -2.
  Emit(kOpCall, static_cast<uint16_t>(args), -args);
}

// A label is an index into this list, so a branch can be emitted before its target is known; -1
// stands until then.
int Generator::NewLabel() {
  F().ir->labels.push_back(-1);
  return static_cast<int>(F().ir->labels.size()) - 1;
}

// Drops `extra` entries from under the value on top.
void Generator::DropUnder(int extra) {
  // With a and b under the value v, v is saved in a temporary slot, b and a are popped, and v is
  // pushed again. Break and return use this to discard what an unfinished expression left.
  if (extra <= 0) return;
  int t = Temp();
  SetVar(t);
  for (int k = 0; k < extra; k++) Simple(kSimplePop, -1);
  GetVar(t);
}

// The generator lasts for this call only; the literals it made live on through the shared pointers
// of the result.
Program Generate(std::vector<Unit>& units, WarningSink warn) { return Generator(std::move(warn)).Run(units); }

}  // namespace nsc
