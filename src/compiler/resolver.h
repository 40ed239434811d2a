// Names in NewtonScript functions: arguments and locals by slot, variables of
// enclosing functions (the function then closes over them), constants, and
// the free names that are looked up at run time (slots of self, globals).
#pragma once

#include <string>
#include <vector>

#include "compiler/ast.h"

namespace nsc {

struct Var {
  std::string name;
  Pos pos;
  bool declared = false;  // by `local`: warned about when never read
  bool used = false;
};

struct FunctionScope {
  FunctionScope* outer = nullptr;
  std::vector<Var> vars;  // slot 3 + index: the arguments, then the locals
  std::vector<std::pair<std::string, const Node*>> constants;
  int numArgs = 0;
  bool closes = false;    // reads or writes a variable of an enclosing function

  int Find(const std::string& name) const;  // index into vars, or -1
  int Slot(int index) const { return 3 + index; }
  // Adds a local unless the function has one of that name; returns its index.
  int Ensure(const std::string& name, Pos pos);
};

struct Resolution {
  enum Kind { kLocal, kOuter, kConstant, kFree } kind = kFree;
  int slot = -1;                  // kLocal
  const Node* constant = nullptr; // kConstant: the initializer
  FunctionScope* declaredIn = nullptr;  // kConstant: the function declaring it, null for a file constant
  Var* var = nullptr;             // kLocal, kOuter
};

bool SameName(const std::string& a, const std::string& b);

// The arguments of `func` and every local of its body (not of nested
// functions): `local` names, loop variables and the hidden loop slots, and
// the body's constants.
void DeclareFunction(FunctionScope& scope, const Node& func);

// Finds a name from `scope` outwards, then among `fileConstants`. A variable
// of an enclosing function makes every function in between close over it.
Resolution Resolve(FunctionScope& scope, const std::string& name,
                   const std::vector<std::pair<std::string, const Node*>>& fileConstants);

// Names of the hidden slots of loops.
std::string LimitSlot(const std::string& var);
std::string IncrSlot(const std::string& var);
std::string IterSlot(const std::string& var);
std::string CollectSlot(const std::string& var);
std::string DeeplySlot(const std::string& var);

}  // namespace nsc
