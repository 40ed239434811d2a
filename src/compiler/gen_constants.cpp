// The code generator: constant expressions, folded at compile time with the
// machine's own arithmetic (so a constant has the value the expression would
// have when it runs), except that a result outside the 30-bit range, which
// the machine would wrap, is a compile error.
#include <cmath>

#include "compiler/generator.h"

namespace nsc {

namespace {

constexpr int64_t kIntMin = -(int64_t{1} << 29), kIntMax = (int64_t{1} << 29) - 1;

bool Comparison(const std::string& op) {
  return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

}  // namespace

bool Generator::Foldable(const Node& n) {
  return n.kind == N::kUnary || n.kind == N::kBinary || n.kind == N::kNot;
}

Generator::Num Generator::Int(int64_t v, const Node& at) {
  if (v < kIntMin || v > kIntMax) Fail(at.pos, "constant expression out of the 30-bit range");
  return Num{Num::kInt, v, 0};
}

Generator::Num Generator::Fold(const Node& n) {
  Deeper deeper(*this, n);
  switch (n.kind) {
    case N::kInt: return Num{Num::kInt, n.integer, 0};
    case N::kReal: return Num{Num::kReal, 0, n.real};
    case N::kNil: return Num{Num::kTruth, 0, 0};
    case N::kTrue: return Num{Num::kTruth, 1, 0};
    case N::kIdent: {
      GenFunction* where = nullptr;
      const Node* init = FindConstant(n.name, &where);
      if (!init) break;
      if (!Foldable(*init) && init->kind != N::kInt && init->kind != N::kReal && init->kind != N::kNil &&
          init->kind != N::kTrue && init->kind != N::kIdent)
        Fail(n.pos, "expected a number in the constant expression: '" + n.name + "' is not one");
      Evaluating e(*this, n, init, where);
      return Fold(*init);
    }
    case N::kNot: {
      Num v = Fold(*n.kids[0]);
      bool nil = v.kind == Num::kTruth && v.i == 0;
      return Num{Num::kTruth, nil ? 1 : 0, 0};
    }
    case N::kUnary: {
      Num v = Number(*n.kids[0]);
      if (v.kind == Num::kReal) return Num{Num::kReal, 0, -v.r};
      return Int(-v.i, n);
    }
    case N::kBinary: return FoldBinary(n);
    case N::kString: case N::kSymbol: case N::kChar: case N::kMagic: case N::kQuoted: case N::kArray:
    case N::kFrame: case N::kFunc:
      Fail(n.pos, "expected a number in the constant expression");
    default: break;
  }
  Fail(n.pos, "expected a constant expression: numbers, constants and operators on them");
}

Generator::Num Generator::Number(const Node& n) {
  Num v = Fold(n);
  if (v.kind == Num::kTruth) Fail(n.pos, "expected a number in the constant expression");
  return v;
}

Generator::Num Generator::FoldBinary(const Node& n) {
  const std::string& op = n.name;
  Num l = Number(*n.kids[0]), r = Number(*n.kids[1]);
  bool reals = l.kind == Num::kReal || r.kind == Num::kReal;
  double a = l.kind == Num::kReal ? l.r : static_cast<double>(l.i);
  double b = r.kind == Num::kReal ? r.r : static_cast<double>(r.i);
  if (Comparison(op)) {
    bool t = op == "=" ? a == b : op == "<>" ? a != b : op == "<" ? a < b : op == ">" ? a > b : op == "<=" ? a <= b : a >= b;
    if (!reals) {
      t = op == "=" ? l.i == r.i : op == "<>" ? l.i != r.i : op == "<" ? l.i < r.i : op == ">" ? l.i > r.i
        : op == "<=" ? l.i <= r.i : l.i >= r.i;
    }
    return Num{Num::kTruth, t ? 1 : 0, 0};
  }
  if (op == "+" || op == "-" || op == "*") {
    if (reals) return Num{Num::kReal, 0, op == "+" ? a + b : op == "-" ? a - b : a * b};
    return Int(op == "+" ? l.i + r.i : op == "-" ? l.i - r.i : l.i * r.i, n);
  }
  if (op == "/") {
    if (reals) return Num{Num::kReal, 0, a / b};
    if (r.i == 0) Fail(n.pos, "integer division by zero in the constant expression");
    if (l.i % r.i == 0) return Int(l.i / r.i, n);
    return Num{Num::kReal, 0, a / b};
  }
  // div, mod and the shifts take integers.
  if (reals) Fail(n.pos, "'" + op + "' takes integers");
  if (op == "div" || op == "mod") {
    if (r.i == 0) Fail(n.pos, "division by zero in the constant expression");
    return Int(op == "div" ? l.i / r.i : l.i % r.i, n);
  }
  // The shifts use the low five bits of the count and wrap, as the machine's do.
  uint32_t count = static_cast<uint32_t>(r.i) & 31u;
  int32_t value = static_cast<int32_t>(l.i);
  int32_t shifted = op == "<<" ? static_cast<int32_t>(static_cast<uint32_t>(value) << count) : value >> count;
  return Num{Num::kInt, RefToInteger(IntegerToRef(shifted)), 0};
}

LitP Generator::FoldedValue(const Node& n) {
  Num v = Fold(n);
  switch (v.kind) {
    case Num::kInt: return WordLit(IntegerToRef(static_cast<int32_t>(v.i)));
    case Num::kTruth: return WordLit(v.i ? TRUEREF : NILREF);
    case Num::kReal: break;
  }
  auto l = std::make_shared<Lit>();
  l->kind = Lit::kReal;
  l->real = v.r;
  return l;
}

// Each initializer is evaluated where it is declared, so a constant that is
// not one is an error even when nothing uses it. A function is compiled
// where it is used instead.
void Generator::CheckConstants(const Node& c) {
  for (size_t k = 0; k < c.kids.size(); k++) {
    if (Contains(*c.kids[k], N::kFunc)) continue;
    Node use(N::kIdent, c.namePos[k]);
    use.name = c.names[k];
    ConstantValue(use, c.kids[k].get(), current_);
  }
}

bool Generator::Contains(const Node& n, N kind) {
  if (n.kind == kind) return true;
  for (const NodeP& k : n.kids)
    if (k && Contains(*k, kind)) return true;
  return false;
}

}  // namespace nsc
