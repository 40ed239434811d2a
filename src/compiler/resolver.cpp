/*
 * Lists a function's variables and constants, then finds names among them. DeclareFunction enters
 * the parameters first and lets Collect walk the body for the rest; Resolve searches the finished
 * scopes from the inside out. A scope and those around it must therefore be declared before names
 * in it are resolved. An index into `vars` fixes the frame slot, so entries are only appended.
 */
#include "compiler/resolver.h"

namespace nsc {

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++) {
    char x = a[k], y = b[k];
    // Folds ASCII letters only; other bytes must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The bar cannot stand in a source name unescaped, so these never clash.
std::string LimitSlot(const std::string& var) { return var + "|limit"; }
std::string IncrSlot(const std::string& var) { return var + "|incr"; }
std::string IterSlot(const std::string& var) { return var + "|iter"; }
std::string CollectSlot(const std::string& var) { return var + "|result"; }
std::string DeeplySlot(const std::string& var) { return var + "|deeply"; }

int FunctionScope::Find(const std::string& name) const {
  for (size_t k = 0; k < vars.size(); k++)
    if (SameName(vars[k].name, name)) return static_cast<int>(k);
  return -1;
}

// An existing entry keeps its position and flags, so a loop over a parameter or local shares its
// slot.
int FunctionScope::Ensure(const std::string& name, Pos pos) {
  int k = Find(name);
  if (k >= 0) return k;
  vars.push_back(Var{name, pos, false, false});
  return static_cast<int>(vars.size()) - 1;
}

namespace {

const char* const kLinkSlots[] = {"_nextArgFrame", "_parent", "_implementor"};

void CheckName(const std::string& name, Pos pos) {
  for (const char* link : kLinkSlots)
    if (SameName(name, link)) Fail(pos, "'" + name + "' names a slot of every argument frame");
}

// The depth is counted, as in every recursive pass over the tree: the
// parser bounds a tree's height, and this holds if another maker of nodes
// does not.
void Collect(FunctionScope& scope, const Node* n, int depth) {
  // A nested function's names belong to its own scope, so the walk stops there.
  if (!n || n->kind == N::kFunc) return;
  if (depth > kMaxTreeHeight) TooDeep(n->pos);
  switch (n->kind) {
    case N::kLocal:
      for (size_t k = 0; k < n->names.size(); k++) {
        CheckName(n->names[k], n->namePos[k]);
        int existing = scope.Find(n->names[k]);
        // Parameters fill the first numArgs entries: with two of them, index 1 is a parameter, 2 a
        // local and -1 a new name.
        if (existing < scope.numArgs && existing >= 0)
          Fail(n->namePos[k], "'" + n->names[k] + "' is already a parameter of this function");
        // Declared again (in another block, say): one variable, as the
        // period compiler made it; declared after its loop: the loop's.
        if (existing >= 0) {
          scope.vars[existing].declared = true;
        } else {
          scope.vars.push_back(Var{n->names[k], n->namePos[k], true, false});
        }
      }
      break;
    case N::kConstant:
      for (size_t k = 0; k < n->names.size(); k++) {
        for (const auto& c : scope.constants)
          if (SameName(c.first, n->names[k]))
            Fail(n->namePos[k], "constant '" + n->names[k] + "' is already declared");
        // Holds a bare pointer into the tree, which must outlive the scope.
        scope.constants.emplace_back(n->names[k], n->kids[k].get());
      }
      return;  // the initializers are constants: nothing to declare in them
    case N::kFor:
      CheckName(n->name, n->namePos[0]);
      scope.Ensure(n->name, n->namePos[0]);
      // A later loop over the same variable finds these slots and uses them again.
      scope.Ensure(LimitSlot(n->name), n->pos);
      scope.Ensure(IncrSlot(n->name), n->pos);
      break;
    case N::kForeach:
      if (!n->key.empty()) {
        CheckName(n->key, n->namePos[0]);
        scope.Ensure(n->key, n->namePos[0]);
      }
      // With a key, its position comes first and the variable's last; without one, back() is still
      // the variable's.
      CheckName(n->name, n->namePos.back());
      scope.Ensure(n->name, n->namePos.back());
      scope.Ensure(IterSlot(n->name), n->pos);
      if (n->collect) scope.Ensure(CollectSlot(n->name), n->pos);
      if (n->deeply) scope.Ensure(DeeplySlot(n->name), n->pos);
      break;
    default: break;
  }
  for (const NodeP& k : n->kids) Collect(scope, k.get(), depth + 1);
}

}  // namespace

void DeclareFunction(FunctionScope& scope, const Node& func) {
  for (size_t k = 0; k < func.names.size(); k++) {
    CheckName(func.names[k], func.namePos[k]);
    if (scope.Find(func.names[k]) >= 0) Fail(func.namePos[k], "parameter '" + func.names[k] + "' given twice");
    scope.vars.push_back(Var{func.names[k], func.namePos[k], false, false});
    scope.numArgs++;
  }
  // A function without a body passes null, which Collect ignores.
  Collect(scope, func.kids.empty() ? nullptr : func.kids[0].get(), 0);
}

Resolution Resolve(FunctionScope& scope, const std::string& name,
                   const std::vector<std::pair<std::string, const Node*>>& fileConstants) {
  Resolution r;
  for (FunctionScope* s = &scope; s; s = s->outer) {
    // Variables are tried before constants, so in one function a variable hides a constant of the
    // same name.
    int k = s->Find(name);
    if (k >= 0) {
      r.kind = s == &scope ? Resolution::kLocal : Resolution::kOuter;
      r.slot = s->Slot(k);
      // Points into the vector, so adding a variable to that scope later may leave it dangling.
      r.var = &s->vars[k];
      // For a name found two functions out, the innermost and the middle one are marked, but not
      // the owner. Constants mark none, as they need no frame.
      for (FunctionScope* t = &scope; t != s; t = t->outer) t->closes = true;
      return r;
    }
    for (const auto& c : s->constants)
      if (SameName(c.first, name)) {
        r.kind = Resolution::kConstant;
        r.constant = c.second;
        r.declaredIn = s;
        return r;
      }
  }
  for (const auto& c : fileConstants)
    if (SameName(c.first, name)) {
      r.kind = Resolution::kConstant;
      r.constant = c.second;
      return r;
    }
  // Found nowhere: the kind is still kFree.
  return r;
}

}  // namespace nsc
