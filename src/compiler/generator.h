// The code generator's inner face, shared by its three files: codegen.cpp
// (files, constants, functions and the emitting of instructions),
// gen_expressions.cpp and gen_control.cpp.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/fqfn_names.h"
#include "formats/igfn_names.h"
#include "compiler/codegen.h"
#include "compiler/resolver.h"
#include "objects/ref.h"

namespace nsc {

inline constexpr int kStackEntries = 32;
inline constexpr size_t kMaxConstructorOnStack = 16;  // bigger constructors are filled in place

inline constexpr int FqfnIndex(std::string_view name) {
#define KTR_FQFN_INDEX(index, n, member, operands) \
  if (name == n) return index;
  KTR_FQFN_TABLE(KTR_FQFN_INDEX)
#undef KTR_FQFN_INDEX
  return -1;
}

inline constexpr int FqfnOperands(int index) {
#define KTR_FQFN_OPERANDS(i, n, member, operands) \
  if (index == i) return operands;
  KTR_FQFN_TABLE(KTR_FQFN_OPERANDS)
#undef KTR_FQFN_OPERANDS
  return 0;
}

inline constexpr bool IsIgfn(std::string_view name) {
#define KTR_IGFN_NAME(row, n, handler, parameters) \
  if (name == n) return true;
  KTR_IGFN_TABLE(KTR_IGFN_NAME)
#undef KTR_IGFN_NAME
  return false;
}

// Built-in global functions the generated code calls by name.
#define KTR_BUILTIN(name) ([] { static_assert(IsIgfn(name), "not a built-in"); }(), name)

inline LitP WordLit(uint32_t word) {
  auto l = std::make_shared<Lit>();
  l->kind = Lit::kWord;
  l->word = word;
  return l;
}

inline LitP SymbolLit(const std::string& name) {
  auto l = std::make_shared<Lit>();
  l->kind = Lit::kSymbol;
  l->name = name;
  return l;
}

inline LitP StringLit(std::vector<uint16_t> units) {
  auto l = std::make_shared<Lit>();
  l->kind = Lit::kString;
  l->units = std::move(units);
  return l;
}

struct Loop {
  int breakLabel;
  int depth;  // stack depth where the loop started
  int tries;  // handler sets in force where the loop started
};

struct GenFunction {
  FunctionScope scope;
  std::shared_ptr<FuncIR> ir;
  GenFunction* outer = nullptr;
  bool script = false;  // the body of a statement file: undeclared assignments make globals
  int depth = 0;
  std::vector<Loop> loops;
  int tries = 0;  // handler sets in force (try bodies and handlers being compiled)
  std::map<std::string, int> pooled;  // literal index of each symbol
};

class Generator {
 public:
  explicit Generator(WarningSink warn) : warn_(std::move(warn)) {}
  Program Run(std::vector<Unit>& units);

 private:
  // ---- files, constants and functions (codegen.cpp)
  void DeclareFileConstants(const Node& c);
  LitP ConstValue(const Node& n, const char* where);
  // The constant a name stands for where it is used, or null; `where` is
  // the function that declares it (null for a file constant), whose names
  // its initializer is read with.
  const Node* FindConstant(const std::string& name, GenFunction** where);
  LitP ConstantValue(const Node& use, const Node* init, GenFunction* where);
  // Marks the initializer as being evaluated, in the function declaring it.
  class Evaluating {
   public:
    Evaluating(Generator& g, const Node& use, const Node* init, GenFunction* where);
    ~Evaluating();

   private:
    Generator& g_;
    GenFunction* saved_;
  };

  // ---- constant expressions (gen_constants.cpp)
  struct Num {
    enum Kind { kInt, kReal, kTruth } kind;
    int64_t i;  // kInt; kTruth: 1 for TRUE, 0 for nil
    double r;   // kReal
  };
  static bool Foldable(const Node& n);
  static Num Int(int64_t v, const Node& at);
  Num Fold(const Node& n);
  Num Number(const Node& n);
  Num FoldBinary(const Node& n);
  LitP FoldedValue(const Node& n);
  void CheckConstants(const Node& c);
  static bool Contains(const Node& n, N kind);

  // One spelling per symbol name (names compare ignoring case), so equal
  // symbols share one literal.
  std::string Spelling(const std::string& name);
  LitP CompileFunction(const Node& func, GenFunction* outer, bool script);
  GenFunction& F() { return *current_; }

  // ---- emitting (codegen.cpp)
  void Depth(int delta);
  void Emit(uint8_t opcode, uint16_t b, int delta, Instr::Arg arg = Instr::kPlain, int index = -1);
  void Simple(SimpleInstruction s, int delta) { Emit(kOpSimple, s, delta); }

  // Symbols (one spelling per name) are one object each, so they share a
  // literal; every other constant has a literal of its own.
  int Literal(const LitP& l);
  void Push(const LitP& l);
  void PushWord(uint32_t word) { Push(WordLit(word)); }
  void PushNil() { PushWord(NILREF); }
  void PushSymbol(const std::string& name) { Push(SymbolLit(Spelling(name))); }
  void NameOp(uint8_t opcode, const std::string& name, int delta);
  void GetVar(int slot) { Emit(kOpGetVar, 0, 1, Instr::kSlot, slot); }
  void SetVar(int slot) { Emit(kOpSetVar, 0, -1, Instr::kSlot, slot); }
  void Fqfn(const char* name);
  void CallBuiltin(const char* name, int args);
  int NewLabel();
  void Place(int label) { F().ir->labels[label] = static_cast<int>(F().ir->code.size()); }
  void PushOffset(int label) { Emit(kOpPushConstant, 0, 1, Instr::kLabelValue, label); }
  void PopHandlers(int sets) {
    for (int k = 0; k < sets; k++) Simple(kSimplePopHandlers, 0);
  }
  void Branch(Opcode op, int label) { Emit(op, 0, op == kOpBranch ? 0 : -1, Instr::kLabel, label); }
  int Slot(const std::string& name) { return F().scope.Slot(F().scope.Find(name)); }
  // The slot of a loop variable: the loop sets it, which counts as a use.
  int LoopVar(const std::string& name) {
    int k = F().scope.Find(name);
    F().scope.vars[static_cast<size_t>(k)].used = true;
    return F().scope.Slot(k);
  }
  int Temp() { return F().scope.Slot(F().scope.Ensure("|temp", pos_)); }

  // Drops `extra` entries from under the value on top.
  void DropUnder(int extra);

  // ---- expressions (gen_expressions.cpp)
  // Leaves one value when `want`, none otherwise.
  void Gen(const Node& n, bool want);
  void Value(const Node& n) { Gen(n, true); }
  void Done(bool want);
  void GenNode(const Node& n, bool want);
  void GenIdent(const Node& n);
  void GenArray(const Node& n);
  void GenFrame(const Node& n);
  static bool IntegerLiterals(const Node& n);
  void GenBinary(const Node& n);
  void GenAndOr(const Node& n, bool want);
  void GenConcat(const Node& n);

  // TRUE when the variable or slot is there, else nil; never an error.
  void GenExists(const Node& e);
  void GenSendExists(const Node& e);
  void KindIs(int slot, const char* kind, const char* cls, int no);
  LitP StepLit(const Node& s);
  LitP PathLit(std::vector<LitP> steps);
  static bool ConstantStep(const Node& n);

  // x.a.b[2]: one get-path with a path array where the steps are constant.
  void GenPath(const Node& n);
  void GenAssign(const Node& n, bool want);
  void GenLocal(const Node& n, bool want);
  void GenGlobal(const Node& n, bool want);
  void GenCall(const Node& n);
  static uint16_t Count(size_t n) { return static_cast<uint16_t>(n); }

  // ---- control (gen_control.cpp)
  void GenBlock(const Node& n, bool want);
  // An expression whose value is dropped; one that has no effect then is
  // warned about.
  void Statement(const Node& n);
  void WarnIfNoEffect(const Node& n);
  static bool NoEffect(const Node& n);
  const Node* scriptBody_ = nullptr;  // the statements of the statement files

  // Counts the generator's recursion (expressions, constants and the
  // constants they are made of) while it lives: a tree's height is bounded,
  // but a chain of constants could stack many trees.
  class Deeper {
   public:
    Deeper(Generator& g, const Node& n) : g_(g) {
      if (++g_.recursion_ > kMaxRecursion)
        Fail(n.pos, "expression too deeply nested: more than " + std::to_string(kMaxRecursion) +
                        " levels, counting the constants it uses");
    }
    ~Deeper() { g_.recursion_--; }

   private:
    Generator& g_;
  };
  static constexpr int kMaxRecursion = 2 * kMaxTreeHeight;
  int recursion_ = 0;
  void GenIf(const Node& n, bool want);

  // A loop's value: nil when it ends by its test, a break's value otherwise.
  void EnterLoop(int breakLabel) { F().loops.push_back(Loop{breakLabel, F().depth, F().tries}); }
  void LeaveLoop(bool want, int breakLabel);
  void GenLoop(const Node& n, bool want);
  void GenFor(const Node& n, bool want);

  // foreach over new-iterator. `deeply` walks the object and then each
  // frame of its _proto chain in turn (the machine's iterator refuses the
  // deeply flag), so inherited slots are visited after the frame's own.
  void GenForeach(const Node& n, bool want);

  // TRUE when the slot holds a frame (PrimClassOf gives 'frame).
  void IsFrame(int slot);
  void GenBreak(const Node& n, bool want);
  void GenReturn(const Node& n, bool want);

  // Handler sets of symbol and pc pairs (new-handlers, pop-handlers); this
  // machine refuses new-handlers when it runs.
  void GenTry(const Node& n, bool want);

  std::vector<std::pair<std::string, const Node*>> fileConstants_;
  std::vector<const Node*> evaluating_;
  std::map<std::string, std::string> spellings_;  // upper-case name -> first spelling
  WarningSink warn_;
  void Warn(Pos pos, const std::string& message) { warn_(Warning{pos, message}); }
  // Upper-case names of every slot a frame constructor or a slot assignment
  // of the files makes, and of every global they define: a method that
  // assigns to one of these names sets a slot it inherits, as NewtonScript
  // updates slots, and is not warned about.
  std::set<std::string> definedNames_;
  void GatherDefinedNames(const Node& n, int depth, bool inFunction);
  void GatherDefinedName(const std::string& name);
  bool IsDefinedName(const std::string& name) const { return definedNames_.count(UpperName(name)) != 0; }
  // The key under which names that compare ignoring case meet.
  static std::string UpperName(std::string name) {
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return name;
  }
  std::map<const Node*, std::string> functionNames_;  // funcs stored in a named local or slot
  GenFunction* current_ = nullptr;
  bool lastCloses_ = false;  // the function CompileFunction made last uses a variable of an enclosing one
  int existsDepth_ = 0;  // `exists` being compiled inside another's steps
  Pos pos_;
};

}  // namespace nsc
