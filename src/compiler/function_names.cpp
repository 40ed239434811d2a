/*
 * Finds a name for each function node that is stored directly under one. The walk covers the
 * constants, part frame, globals and statements of each unit, and the map it fills is keyed by
 * node address, so it is good only while those nodes live.
 */
#include "compiler/function_names.h"

namespace nsc {

namespace {

class Namer {
 public:
  std::map<const Node*, std::string> names;

  // A null value, as for a local without initializer, is skipped, and so is a func wrapped in
  // another expression.
  void Name(const NodeP& value, const std::string& name) {
    if (value && value->kind == N::kFunc && !name.empty()) names.emplace(value.get(), name);
  }

  // Iterative, so that deeply nested source costs no native stack.
  void Walk(const Node* root) {
    std::vector<const Node*> todo{root};
    while (!todo.empty()) {
      const Node* n = todo.back();
      todo.pop_back();
      if (!n) continue;
      switch (n->kind) {
        case N::kLocal:
        case N::kConstant:
        case N::kFrame:
          for (size_t k = 0; k < n->names.size() && k < n->kids.size(); k++) Name(n->kids[k], n->names[k]);
          break;
        case N::kGlobal:
          if (!n->kids.empty()) Name(n->kids[0], n->name);
          break;
        case N::kAssign:
          // For a.b := func the name is "b"; an indexed target such as a[0] gives none.
          if (n->kids.size() == 2 && n->kids[0] && (n->kids[0]->kind == N::kIdent || n->kids[0]->kind == N::kSlot))
            Name(n->kids[1], n->kids[0]->name);
          break;
        default: break;
      }
      for (const NodeP& k : n->kids) todo.push_back(k.get());
      // The class hangs outside kids; it is often null, which the check after the pop skips.
      todo.push_back(n->cls.get());
    }
  }
};

}  // namespace

std::map<const Node*, std::string> FunctionNames(const std::vector<Unit>& units) {
  Namer namer;
  for (const Unit& u : units) {
    for (const NodeP& c : u.constants) namer.Walk(c.get());
    namer.Walk(u.partFrame.get());
    for (const NodeP& g : u.globals) namer.Walk(g.get());
    for (const NodeP& s : u.statements) namer.Walk(s.get());
  }
  return namer.names;
}

}  // namespace nsc
