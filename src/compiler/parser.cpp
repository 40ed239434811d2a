// Operator precedence, loosest first: := (right), or, and, not, comparisons
// (= <> < > <= >=), exists, & &&, + -, * / div mod, << >>, unary -, then the
// postfix forms . .() [] :m() :?m() and the primaries.
#include "compiler/parser.h"
#include "compiler/resolver.h"

namespace nsc {

namespace {

// ParseExpr, ParseNot, ParseUnary and ParseConstantLiteral each count a level. A pair of
// parentheses passes through ParseUnary and ParseExpr and so costs two: "1" alone reaches depth 2,
// "(1)" depth 4, and 127 pairs around it just reach 256.
constexpr int kMaxNesting = 256;  // keeps the parser's own recursion bounded

// A recursive-descent parser with one method for each precedence level. Each method reads its
// operands through the next tighter level, then loops or recurses on its own operators, and leaves
// the first token it cannot use for its caller. Parent nodes own their children, so operands are
// moved into place. There is no error recovery: the first mistake ends the parse through Fail.
class Parser {
 public:
  // The list must hold at least its closing kEnd token, as Tokenize makes it: Peek and Next both
  // use the last element without a check. It is kept by reference and must outlive the parser.
  explicit Parser(const std::vector<Token>& tokens) : t_(tokens) {}

  // Reads leading constants, then either one frame that makes up the rest of the text or a list of
  // constants, globals and statements.
  Unit ParseUnit() {
    Unit unit;
    for (;;) {
      while (AcceptPunct(";")) {}
      if (!IsKeyword(Peek(), "constant")) break;
      unit.constants.push_back(ParseConstant());
    }
    // A frame at the start may be the whole part or just the beginning of a statement, such as
    // "{a: 1}.a". It is parsed on trial. If more than semicolons follow, the index goes back and
    // the statement loop reads it again. Only the index needs restoring, as the nesting depth is
    // back at its old value by then.
    if (IsPunct(Peek(), "{")) {
      size_t save = i_;
      NodeP frame = ParseFrame();
      while (AcceptPunct(";")) {}
      if (Peek().kind == Tok::kEnd) {
        unit.partFrame = std::move(frame);
        return unit;
      }
      i_ = save;
    }
    for (;;) {
      while (AcceptPunct(";")) {}
      if (Peek().kind == Tok::kEnd) return unit;
      if (IsKeyword(Peek(), "constant")) {
        unit.constants.push_back(ParseConstant());
      } else if (IsKeyword(Peek(), "global")) {
        unit.globals.push_back(ParseGlobal());
      } else {
        unit.statements.push_back(ParseExpr());
      }
      if (Peek().kind == Tok::kEnd) return unit;
      // A semicolon is required between two statements but not after the last one.
      ExpectPunct(";", "';' between statements");
    }
  }

 private:
  // Beyond the list the end token is returned, so callers may look several tokens ahead without
  // checking the length.
  const Token& Peek(size_t ahead = 0) const {
    size_t k = i_ + ahead;
    return k < t_.size() ? t_[k] : t_.back();
  }
  // Stays on the end token once it is reached. The reference points into the token list, not at
  // the current place, so it remains valid while parsing goes on; callers use an operator's text
  // after reading its operand.
  const Token& Next() {
    const Token& t = Peek();
    if (i_ < t_.size() - 1) i_++;
    return t;
  }
  static bool IsPunct(const Token& t, const char* p) { return t.kind == Tok::kPunct && t.text == p; }
  // The lexer has already lowered keyword text, so `k` must be given in lower case.
  static bool IsKeyword(const Token& t, const char* k) { return t.kind == Tok::kKeyword && t.text == k; }
  bool AcceptPunct(const char* p) {
    if (!IsPunct(Peek(), p)) return false;
    Next();
    return true;
  }
  // A closing bracket or brace, after any ';'s: the period compiler took
  // "{a: func () begin ... end; }".
  bool AcceptCloser(const char* closer) {
    // Looks past the semicolons before taking any. If no closer follows they all stay, and the
    // caller's error points at the first of them.
    size_t k = 0;
    while (IsPunct(Peek(k), ";")) k++;
    if (!IsPunct(Peek(k), closer)) return false;
    for (; k > 0; k--) Next();
    Next();
    return true;
  }
  bool AcceptKeyword(const char* k) {
    if (!IsKeyword(Peek(), k)) return false;
    Next();
    return true;
  }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd: return "the end of the file";
      case Tok::kIdent: return "'" + t.text + "'";
      case Tok::kKeyword: return "'" + t.text + "'";
      case Tok::kInt: case Tok::kReal: return "a number";
      case Tok::kChar: return "a character";
      case Tok::kString: return "a string";
      case Tok::kSymbol: return "the symbol '" + t.text;
      case Tok::kMagic: return "a magic pointer";
      case Tok::kPunct: return "'" + t.text + "'";
    }
    return "?";
  }
  // Does not return, so methods that return a node can end with it.
  [[noreturn]] void Expected(const std::string& what) {
    Fail(Peek().pos, "expected " + what + ", found " + Describe(Peek()));
  }
  void ExpectPunct(const char* p, const std::string& what) {
    if (!AcceptPunct(p)) Expected(what);
  }
  void ExpectKeyword(const char* k) {
    if (!AcceptKeyword(k)) Expected(std::string("'") + k + "'");
  }
  // Keywords are refused as names, but a barred one such as |end| arrives as an identifier and is
  // accepted.
  std::string ExpectName(const std::string& what) {
    if (Peek().kind != Tok::kIdent) Expected(what);
    return Next().text;
  }

  // A name, or a quoted path's names joined by points, where a symbol is
  // meant (a class, an exception): 'evt.ex is |evt.ex| there.
  static std::string WholeName(const Token& t) {
    if (t.path.empty()) return t.text;
    std::string joined;
    for (const std::string& step : t.path) joined += (joined.empty() ? "" : ".") + step;
    return joined;
  }

  static bool IsTypeWord(const std::string& name) {
    for (const char* type : {"int", "array", "frame", "real", "char", "string", "symbol", "boolean"})
      if (SameName(name, type)) return true;
    return false;
  }

  NodeP Make(N kind, Pos pos) { return std::make_unique<Node>(kind, pos); }

  // Counts one level of nesting while it lives.
  class Nesting {
   public:
    // The destructor gives the level back on each way out of the method, early returns included.
    // Recursion that bypasses the counted methods needs a Nesting of its own.
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting)
        Fail(p_.Peek().pos, "too deeply nested: more than " + std::to_string(kMaxNesting) + " levels");
    }
    ~Nesting() { p_.depth_--; }

   private:
    Parser& p_;
  };

  // ---- statements -------------------------------------------------------

  // Statements up to one of the closing keywords, which is left in place.
  std::vector<NodeP> Statements(std::initializer_list<const char*> closers, Node* block) {
    // Leaves the closing keyword for the caller, which may have to take it or test for it.
    // trailingSemicolon ends up telling whether a ';' followed the last statement: true for "begin
    // a; b; end", false for "begin a; b end".
    std::vector<NodeP> out;
    auto closing = [&] {
      for (const char* c : closers)
        if (IsKeyword(Peek(), c)) return true;
      return false;
    };
    for (;;) {
      while (AcceptPunct(";")) {
        if (block) block->trailingSemicolon = true;
      }
      // Catches an empty list and a closer after a semicolon; the same test after the statement
      // catches a closer with no semicolon before it.
      if (closing()) return out;
      if (Peek().kind == Tok::kEnd) {
        std::string list;
        for (const char* c : closers) list += (list.empty() ? "'" : " or '") + std::string(c) + "'";
        Expected(list);
      }
      if (block) block->trailingSemicolon = false;
      out.push_back(ParseExpr());
      if (closing()) return out;
      if (!IsPunct(Peek(), ";")) Expected("';' or '" + std::string(*closers.begin()) + "'");
    }
  }

  NodeP ParseConstant() {
    NodeP n = Make(N::kConstant, Next().pos);
    // Entry k of names and namePos belongs to child k, the value. One keyword may introduce
    // several constants, separated by commas.
    do {
      n->namePos.push_back(Peek().pos);
      n->names.push_back(ExpectName("a constant name"));
      ExpectPunct(":=", "':=' after the constant's name");
      n->Add(ParseExpr());
    } while (AcceptPunct(","));
    return n;
  }

  NodeP ParseGlobal() {
    NodeP n = Make(N::kGlobal, Next().pos);
    n->name = ExpectName("a global name");
    // "global f(x) x + 1" is stored as a function node under the global, with the flag set to tell
    // it from "global f := func(x) x + 1".
    if (IsPunct(Peek(), "(")) {
      NodeP f = Make(N::kFunc, Peek().pos);
      Params(*f);
      f->Add(ParseExpr());
      n->Add(std::move(f));
      n->function = true;
      return n;
    }
    ExpectPunct(":=", "':=' or '(' after the global's name");
    n->Add(ParseExpr());
    return n;
  }

  // ---- expressions --------------------------------------------------------

  NodeP ParseExpr() {
    // Expressions nested in brackets, arguments and bodies come back through here, so this count
    // bounds their recursion.
    Nesting nesting(*this);
    NodeP lhs = ParseOr();
    // ParseUnary has normally taken the ':=' after a variable, slot or element already. What still
    // arrives here is mostly a wrong target, as in "f() := 1", for Assignment to report.
    if (!IsPunct(Peek(), ":=")) return lhs;
    return Assignment(std::move(lhs));
  }

  static bool Assignable(const Node& n) {
    return n.kind == N::kIdent || n.kind == N::kSlot || n.kind == N::kSlotExpr || n.kind == N::kIndex;
  }

  // `target := value`, the ':=' next. The value reaches as far as an
  // expression does, so an assignment may stand as an operand, as the period
  // compiler took it: "if not e := f() then", "(a := f()) + 1".
  NodeP Assignment(NodeP lhs) {
    // The node is placed at the ':=', while a bad target is reported where the target stands.
    Pos at = Next().pos;
    if (!Assignable(*lhs))
      Fail(lhs->pos, "cannot assign to this expression: expected a variable, a slot or an element before ':='");
    NodeP n = Make(N::kAssign, at);
    n->Add(std::move(lhs));
    // Reading the value as a full expression makes assignment group to the right: "a := b := 1"
    // gives b its value first and then a.
    n->Add(ParseExpr());
    return n;
  }

  NodeP ParseOr() {
    NodeP l = ParseAnd();
    // Each turn wraps what has been read so far as the left operand, so "a or b or c" is (a or b)
    // or c. The other loops over binary operators group the same way.
    while (IsKeyword(Peek(), "or")) {
      NodeP n = Make(N::kOr, Next().pos);
      n->Add(std::move(l));
      n->Add(ParseAnd());
      l = std::move(n);
    }
    return l;
  }

  NodeP ParseAnd() {
    NodeP l = ParseNot();
    while (IsKeyword(Peek(), "and")) {
      NodeP n = Make(N::kAnd, Next().pos);
      n->Add(std::move(l));
      n->Add(ParseNot());
      l = std::move(n);
    }
    return l;
  }

  NodeP ParseNot() {
    if (!IsKeyword(Peek(), "not")) return ParseCompare();
    // Calls itself without passing through ParseExpr, so a long row of "not" needs its own count.
    // The operand is a whole comparison: "not a = b" is not (a = b).
    Nesting nesting(*this);
    NodeP n = Make(N::kNot, Next().pos);
    n->Add(ParseNot());
    return n;
  }

  NodeP ParseCompare() {
    NodeP l = ParseExists();
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    // Comparisons chain to the left: "a < b < c" compares the result of a < b with c.
    for (;;) {
      const char* op = nullptr;
      for (const char* o : kOps)
        if (IsPunct(Peek(), o)) op = o;
      if (!op) return l;
      NodeP n = Make(N::kBinary, Next().pos);
      n->name = op;
      n->Add(std::move(l));
      n->Add(ParseExists());
      l = std::move(n);
    }
  }

  NodeP ParseExists() {
    NodeP e = ParseConcat();
    if (!IsKeyword(Peek(), "exists")) return e;
    NodeP n = Make(N::kExists, Next().pos);
    // The operand is everything that binds tighter, so "a + b exists" fails because the operand is
    // a sum. A send is accepted only as a probe, meaning that MessageArguments saw the 'exists'
    // and read no arguments.
    if (e->kind != N::kIdent && e->kind != N::kSlot && e->kind != N::kSlotExpr && e->kind != N::kIndex &&
        !e->probe)
      Fail(e->pos, "'exists' takes a variable, a slot path or a message");
    n->Add(std::move(e));
    return n;
  }

  NodeP ParseConcat() {
    NodeP first = ParseAdd();
    if (!IsPunct(Peek(), "&") && !IsPunct(Peek(), "&&")) return first;
    // A whole chain becomes one node with all its operands as children. spaced[k] tells whether
    // "&&" stood before child k, with false for the first: "a & b && c" gives false, false, true.
    NodeP n = Make(N::kConcat, Peek().pos);
    n->spaced.push_back(false);
    n->Add(std::move(first));
    while (IsPunct(Peek(), "&") || IsPunct(Peek(), "&&")) {
      n->spaced.push_back(Next().text == "&&");
      n->Add(ParseAdd());
    }
    return n;
  }

  NodeP Binary(const std::string& op, Pos at, NodeP l, NodeP r) {
    NodeP n = Make(N::kBinary, at);
    n->name = op;
    n->Add(std::move(l));
    n->Add(std::move(r));
    return n;
  }

  NodeP ParseAdd() {
    NodeP l = ParseMul();
    while (IsPunct(Peek(), "+") || IsPunct(Peek(), "-")) {
      const Token& op = Next();
      l = Binary(op.text, op.pos, std::move(l), ParseMul());
    }
    return l;
  }

  NodeP ParseMul() {
    NodeP l = ParseShift();
    for (;;) {
      const Token& t = Peek();
      if (IsPunct(t, "*") || IsPunct(t, "/") || IsKeyword(t, "div") || IsKeyword(t, "mod")) {
        const Token& op = Next();
        l = Binary(op.text, op.pos, std::move(l), ParseShift());
      } else {
        return l;
      }
    }
  }

  // Shifts bind tighter than multiplication here, unlike in C: "a * b << 2" is a * (b << 2).
  NodeP ParseShift() {
    NodeP l = ParseUnary();
    while (IsPunct(Peek(), "<<") || IsPunct(Peek(), ">>")) {
      const Token& op = Next();
      l = Binary(op.text, op.pos, std::move(l), ParseUnary());
    }
    return l;
  }

  NodeP ParseUnary() {
    // Counted because a row of minus signs recurses here without reaching ParseExpr.
    Nesting nesting(*this);
    if (!IsPunct(Peek(), "-")) {
      NodeP e = ParsePostfix(ParsePrimary());
      // Taking the assignment at operand level is what lets "not e := f()" assign to e first. In
      // "a + b := 1" the target is therefore b alone.
      if (IsPunct(Peek(), ":=") && Assignable(*e)) return Assignment(std::move(e));
      return e;
    }
    Pos at = Next().pos;
    // A minus before a number literal is part of it (so -536870912 fits).
    if (Peek().kind == Tok::kInt) {
      // The sign joins the number before any postfix form, so "-5[0]" indexes -5, whereas "-a[0]"
      // negates the element. In "x - 5" the minus has already gone to ParseAdd and never gets
      // here.
      const Token& t = Next();
      NodeP n = Make(N::kInt, at);
      n->integer = -t.integer;
      return ParsePostfix(std::move(n));
    }
    if (Peek().kind == Tok::kReal) {
      NodeP n = Make(N::kReal, at);
      n->real = -Next().real;
      return ParsePostfix(std::move(n));
    }
    NodeP n = Make(N::kUnary, at);
    n->name = "-";
    n->Add(ParseUnary());
    return n;
  }

  void Arguments(Node& n) {
    ExpectPunct("(", "'(' before the arguments");
    // An empty list is accepted only right after the '('. A comma must be followed by another
    // argument, unlike in arrays and frames.
    if (AcceptPunct(")")) return;
    for (;;) {
      n.Add(ParseExpr());
      if (AcceptPunct(")")) return;
      ExpectPunct(",", "',' or ')' in the arguments");
    }
  }

  // A send's arguments, or none before 'exists': `x:m exists` asks whether
  // the send would find a method.
  void MessageArguments(Node& n) {
    // The keyword is left in place, since ParseExists takes it and checks the flag.
    if (IsKeyword(Peek(), "exists")) {
      n.probe = true;
      return;
    }
    Arguments(n);
  }

  NodeP ParsePostfix(NodeP e) {
    // Each form wraps the expression so far as child 0 and goes round again, so "a.b[1]" is an
    // index whose child is the slot read. A "(" is not among the forms: only a bare name can be
    // called directly.
    for (;;) {
      const Token& t = Peek();
      if (IsPunct(t, ".")) {
        Pos at = Next().pos;
        if (AcceptPunct("(")) {
          NodeP n = Make(N::kSlotExpr, at);
          n->Add(std::move(e));
          n->Add(ParseExpr());
          ExpectPunct(")", "')' after the slot expression");
          e = std::move(n);
          continue;
        }
        NodeP n = Make(N::kSlot, at);
        n->name = ExpectName("a slot name or '(' after '.'");
        n->Add(std::move(e));
        e = std::move(n);
      } else if (IsPunct(t, "[")) {
        NodeP n = Make(N::kIndex, Next().pos);
        n->Add(std::move(e));
        n->Add(ParseExpr());
        ExpectPunct("]", "']' after the index");
        e = std::move(n);
      } else if (IsPunct(t, ":") || IsPunct(t, ":?")) {
        NodeP n = Make(N::kSend, Next().pos);
        // `t` still refers to the ':' or ':?' token, although Next has moved past it.
        n->ifDefined = t.text == ":?";
        n->name = ExpectName("a message name after '" + t.text + "'");
        n->Add(std::move(e));
        MessageArguments(*n);
        e = std::move(n);
      } else {
        return e;
      }
    }
  }

  // Decides whether 'break' or 'return' has a value. Tokens that close or continue a surrounding
  // form, such as 'end', 'else' or ';', mean that it has none.
  bool StartsExpression(const Token& t) const {
    switch (t.kind) {
      case Tok::kEnd: return false;
      case Tok::kKeyword:
        return !(t.text == "end" || t.text == "else" || t.text == "until" || t.text == "onexception" ||
                 t.text == "then" || t.text == "do" || t.text == "collect" || t.text == "to" || t.text == "by" ||
                 t.text == "in" || t.text == "with" || t.text == "and" || t.text == "or" || t.text == "div" ||
                 t.text == "mod" || t.text == "exists");
      case Tok::kPunct:
        return t.text == "(" || t.text == "[" || t.text == "{" || t.text == "'" || t.text == "-" || t.text == ":" ||
               t.text == ":?";
      default: return true;
    }
  }

  void Params(Node& f) {
    ExpectPunct("(", "'(' before the parameters");
    if (AcceptPunct(")")) return;
    for (;;) {
      // names and namePos grow together, so entry k of both is the same parameter.
      f.namePos.push_back(Peek().pos);
      f.names.push_back(ExpectName("a parameter name"));
      if (AcceptPunct(")")) return;
      ExpectPunct(",", "',' or ')' in the parameters");
    }
  }

  NodeP ParsePrimary() {
    const Token& t = Peek();
    Pos at = t.pos;
    switch (t.kind) {
      case Tok::kInt: {
        NodeP n = Make(N::kInt, at);
        n->integer = Next().integer;
        // The lexer accepts 2^29 so that a minus can be folded in. Without one, 536870911 is the
        // largest integer allowed.
        if (n->integer >= int64_t{1} << 29) Fail(at, "integer out of the 30-bit range");
        return n;
      }
      case Tok::kReal: {
        NodeP n = Make(N::kReal, at);
        n->real = Next().real;
        return n;
      }
      case Tok::kChar: {
        NodeP n = Make(N::kChar, at);
        n->code = Next().code;
        return n;
      }
      case Tok::kString: {
        NodeP n = Make(N::kString, at);
        n->units = Next().units;
        return n;
      }
      case Tok::kSymbol: {
        NodeP n = Make(N::kSymbol, at);
        // The path is read before Next moves on, after which Peek would show the following token.
        // It is empty for a plain symbol.
        n->names = Peek().path;
        n->name = Next().text;
        return n;
      }
      case Tok::kMagic: {
        NodeP n = Make(N::kMagic, at);
        n->integer = Next().integer;
        return n;
      }
      case Tok::kIdent: {
        NodeP n = Make(N::kIdent, at);
        n->name = Next().text;
        // A name directly before "(" becomes a call that keeps the name on the node, so its
        // children are the arguments alone.
        if (IsPunct(Peek(), "(")) {
          n->kind = N::kCall;
          Arguments(*n);
        }
        return n;
      }
      case Tok::kPunct: return PunctPrimary(at);
      case Tok::kKeyword: return KeywordPrimary(at);
      case Tok::kEnd: break;
    }
    Expected("an expression");
  }

  NodeP PunctPrimary(Pos at) {
    const Token& t = Peek();
    if (t.text == "(") {
      Next();
      // Parentheses leave no node of their own; the inner expression is returned as it is, so "(a)
      // := 1" still assigns to a.
      NodeP e = ParseExpr();
      ExpectPunct(")", "')'");
      return e;
    }
    if (t.text == "[") return ParseArray();
    if (t.text == "{") return ParseFrame();
    if (t.text == "'") {
      Next();
      // The lexer has made quoted names into symbols already, so only an array or a frame can
      // follow this quote.
      if (!IsPunct(Peek(), "[") && !IsPunct(Peek(), "{")) Expected("a name, '[' or '{' after the quote");
      NodeP n = Make(N::kQuoted, at);
      n->Add(ParseConstantLiteral());
      return n;
    }
    if (t.text == ":" || t.text == ":?") {
      NodeP n = Make(N::kSend, Next().pos);
      n->ifDefined = t.text == ":?";
      n->name = ExpectName("a message name after '" + t.text + "'");
      // An empty child stands for the receiver that was not written, so that arguments start at
      // child 1 as in other sends. Code that walks the children must expect a null here.
      n->Add(nullptr);
      MessageArguments(*n);
      return n;
    }
    Expected("an expression");
  }

  NodeP ParseArray() {
    NodeP n = Make(N::kArray, Next().pos);
    // [name: ...] names a class; [x:m()] and [x:m exists] (no blank after
    // the colon, a call or 'exists' after it) are sends.
    if (Peek().kind == Tok::kIdent && IsPunct(Peek(1), ":")) {
      const Token& colon = Peek(1);
      const Token& after = Peek(2);
      // "[x:m()]" is an array with one send in it, while "[x: m()]" has class x and one call.
      // "[x:m]" also names a class, because neither '(' nor 'exists' follows the m. The columns in
      // the token positions tell whether there is a blank.
      bool send = after.kind == Tok::kIdent && after.pos.line == colon.pos.line &&
                  after.pos.column == colon.pos.column + 1 &&
                  (IsPunct(Peek(3), "(") || IsKeyword(Peek(3), "exists"));
      if (!send) {
        NodeP c = Make(N::kSymbol, Peek().pos);
        c->name = Next().text;
        Next();
        n->cls = std::move(c);
      }
    } else if (Peek().kind == Tok::kSymbol && IsPunct(Peek(1), ":")) {
      NodeP c = Make(N::kSymbol, Peek().pos);
      c->name = WholeName(Next());
      Next();
      n->cls = std::move(c);
    }
    for (;;) {
      // Testing for the closer at the start of each turn allows an empty array and a comma after
      // the last element.
      if (AcceptCloser("]")) return n;
      n->Add(ParseExpr());
      if (AcceptCloser("]")) return n;
      ExpectPunct(",", "',' or ']' in the array");
    }
  }

  void SlotName(Node& n) {
    Pos p = Peek().pos;
    std::string name = ExpectName("a slot name");
    // The new name is compared with each one before it, and the error points at the second use.
    // Callers add the value straight after this, so names[k], namePos[k] and child k belong
    // together.
    for (size_t k = 0; k < n.names.size(); k++)
      if (SameName(n.names[k], name)) Fail(p, "slot '" + name + "' given twice in one frame");
    n.names.push_back(name);
    n.namePos.push_back(p);
    ExpectPunct(":", "':' after the slot name");
  }

  NodeP ParseFrame() {
    NodeP n = Make(N::kFrame, Next().pos);
    for (;;) {
      // As in arrays, this accepts an empty frame and a trailing comma.
      if (AcceptCloser("}")) return n;
      SlotName(*n);
      n->Add(ParseExpr());
      if (AcceptCloser("}")) return n;
      ExpectPunct(",", "',' or '}' in the frame");
    }
  }

  // Inside a quote: constants only, and a bare name is a symbol.
  NodeP ParseConstantLiteral() {
    // Nested literals recurse here and not through ParseExpr, so they are counted here.
    Nesting nesting(*this);
    const Token& t = Peek();
    Pos at = t.pos;
    if (IsPunct(t, "[")) {
      NodeP n = Make(N::kArray, Next().pos);
      // No send can occur inside a quote, so a name before a colon is taken as the class whatever
      // the spacing.
      if ((Peek().kind == Tok::kIdent || Peek().kind == Tok::kSymbol) && IsPunct(Peek(1), ":")) {
        NodeP c = Make(N::kSymbol, Peek().pos);
        c->name = WholeName(Next());
        Next();
        n->cls = std::move(c);
      }
      for (;;) {
        if (AcceptCloser("]")) return n;
        n->Add(ParseConstantLiteral());
        if (AcceptCloser("]")) return n;
        ExpectPunct(",", "',' or ']' in the array");
      }
    }
    if (IsPunct(t, "{")) {
      NodeP n = Make(N::kFrame, Next().pos);
      for (;;) {
        if (AcceptCloser("}")) return n;
        SlotName(*n);
        n->Add(ParseConstantLiteral());
        if (AcceptCloser("}")) return n;
        ExpectPunct(",", "',' or '}' in the frame");
      }
    }
    if (t.kind == Tok::kIdent) {
      NodeP n = Make(N::kSymbol, at);
      n->name = Next().text;
      return n;
    }
    // The comma operator takes the keyword first and then returns the node.
    if (IsKeyword(t, "nil")) return Next(), Make(N::kNil, at);
    if (IsKeyword(t, "true")) return Next(), Make(N::kTrue, at);
    if (IsPunct(t, "-") || t.kind == Tok::kInt || t.kind == Tok::kReal || t.kind == Tok::kChar ||
        t.kind == Tok::kString || t.kind == Tok::kSymbol || t.kind == Tok::kMagic) {
      // ParseUnary is used for its handling of signs: "-5" comes back as a number. A minus before
      // something else comes back as a unary node, which is no constant and is refused.
      NodeP n = ParseUnary();
      if (n->kind == N::kUnary) Fail(at, "expected a constant in the quoted literal");
      return n;
    }
    Expected("a constant in the quoted literal");
  }

  NodeP KeywordPrimary(Pos at) {
    // Refers to the text of the first token and keeps that value after Next, so later tests, like
    // the one telling 'break' from 'return', still see the keyword.
    const std::string& k = Peek().text;
    if (k == "nil") return Next(), Make(N::kNil, at);
    if (k == "true") return Next(), Make(N::kTrue, at);
    if (k == "self") return Next(), Make(N::kSelf, at);
    if (k == "func") {
      Next();
      if (Peek().kind == Tok::kIdent && SameName(Peek().text, "native") && IsPunct(Peek(1), "("))
        Fail(Peek().pos, "native functions are compiled to processor code, which ktr does not run: write func (...)");
      NodeP n = Make(N::kFunc, at);
      Params(*n);
      // The body is a single expression that reaches as far as it can: "func (x) x + 1" returns
      // the sum. Several statements need a begin block.
      n->Add(ParseExpr());
      return n;
    }
    if (k == "begin") {
      Next();
      NodeP n = Make(N::kBlock, at);
      n->AddAll(Statements({"end"}, n.get()));
      // Takes the 'end' that Statements left in place.
      Next();
      return n;
    }
    if (k == "if") {
      Next();
      NodeP n = Make(N::kIf, at);
      n->Add(ParseExpr());
      ExpectKeyword("then");
      n->Add(ParseExpr());
      // The period compiler took a ';' before 'else': "if a then b; else c".
      if (IsPunct(Peek(), ";") && IsKeyword(Peek(1), "else")) Next();
      // An 'else' goes to the nearest 'if', because the inner one is still being parsed when it
      // appears. Without an 'else' the node has two children.
      if (AcceptKeyword("else")) n->Add(ParseExpr());
      return n;
    }
    if (k == "while") {
      Next();
      NodeP n = Make(N::kWhile, at);
      n->Add(ParseExpr());
      ExpectKeyword("do");
      n->Add(ParseExpr());
      return n;
    }
    if (k == "repeat") {
      Next();
      NodeP n = Make(N::kRepeat, at);
      // The statements get a block of their own, so the node always has two children: the body and
      // the condition after 'until'.
      NodeP body = Make(N::kBlock, at);
      body->AddAll(Statements({"until"}, body.get()));
      Next();
      n->Add(std::move(body));
      n->Add(ParseExpr());
      return n;
    }
    if (k == "loop") {
      Next();
      NodeP n = Make(N::kLoop, at);
      n->Add(ParseExpr());
      return n;
    }
    if (k == "for") {
      Next();
      NodeP n = Make(N::kFor, at);
      n->namePos.push_back(Peek().pos);
      n->name = ExpectName("the loop variable after 'for'");
      ExpectPunct(":=", "':=' after the loop variable");
      n->Add(ParseExpr());
      ExpectKeyword("to");
      n->Add(ParseExpr());
      if (AcceptKeyword("by")) {
        // Tells how to read the children: start, limit, step and body when set, otherwise start,
        // limit and body.
        n->hasBy = true;
        n->Add(ParseExpr());
      }
      ExpectKeyword("do");
      n->Add(ParseExpr());
      return n;
    }
    if (k == "foreach") {
      Next();
      NodeP n = Make(N::kForeach, at);
      n->namePos.push_back(Peek().pos);
      n->name = ExpectName("a variable after 'foreach'");
      if (AcceptPunct(",")) {
        // The first name is the value variable unless a second follows, when it becomes the key:
        // "foreach k, v in x" has key k and name v. The positions keep the written order.
        n->key = n->name;
        n->namePos.push_back(Peek().pos);
        n->name = ExpectName("the value variable after ','");
      }
      n->deeply = AcceptKeyword("deeply");
      ExpectKeyword("in");
      n->Add(ParseExpr());
      if (AcceptKeyword("collect")) {
        n->collect = true;
      } else if (!AcceptKeyword("do")) {
        Expected("'do' or 'collect'");
      }
      n->Add(ParseExpr());
      return n;
    }
    if (k == "break" || k == "return") {
      Next();
      NodeP n = Make(k == "break" ? N::kBreak : N::kReturn, at);
      // The value is optional; a node without children means that none was written.
      if (StartsExpression(Peek())) n->Add(ParseExpr());
      return n;
    }
    if (k == "call") {
      Next();
      NodeP n = Make(N::kCallWith, at);
      // Child 0 is the function to call and the arguments follow it. The expression stops by
      // itself at 'with', which no operator or postfix form accepts.
      n->Add(ParseExpr());
      ExpectKeyword("with");
      Arguments(*n);
      return n;
    }
    if (k == "inherited") {
      Next();
      NodeP n = Make(N::kInherited, at);
      if (!IsPunct(Peek(), ":") && !IsPunct(Peek(), ":?")) Expected("':' or ':?' after 'inherited'");
      n->ifDefined = Next().text == ":?";
      n->name = ExpectName("a message name");
      // Parentheses are required, so there is no 'exists' form here. Unlike a send, the node has
      // no receiver child, and its arguments start at child 0.
      Arguments(*n);
      return n;
    }
    if (k == "local") {
      Next();
      NodeP n = Make(N::kLocal, at);
      // names, namePos, compares and the children each gain one entry per variable and must stay
      // in step. A type word is skipped only when another name follows, so "local int" declares a
      // variable called int.
      do {
        // A type word (`local int i`) was a hint for the native compiler.
        if (Peek().kind == Tok::kIdent && IsTypeWord(Peek().text) && Peek(1).kind == Tok::kIdent) Next();
        Pos namePos = Peek().pos;
        n->namePos.push_back(namePos);
        n->names.push_back(ExpectName("a local variable name"));
        // `local x = 2` declares x and compares it with 2, as the period
        // compiler read it; the generator warns.
        bool compares = IsPunct(Peek(), "=");
        n->compares.push_back(compares);
        if (compares) {
          NodeP x = Make(N::kIdent, namePos);
          x->name = n->names.back();
          const Token& op = Next();
          // The name is already consumed, so its node is built by hand. The right side is read at
          // the level ParseCompare uses for its operands.
          n->Add(Binary(op.text, op.pos, std::move(x), ParseExists()));
        } else {
          // A null child marks a variable without an initial value and keeps the children lined up
          // with the names.
          n->Add(AcceptPunct(":=") ? ParseExpr() : nullptr);
        }
      } while (AcceptPunct(","));
      return n;
    }
    // Called with the keyword still unread, since ParseConstant takes it itself.
    if (k == "constant") return ParseConstant();
    if (k == "try") {
      Next();
      NodeP n = Make(N::kTry, at);
      NodeP body = Make(N::kBlock, at);
      // Only 'onexception' closes the body, so a try without a handler is an error.
      body->AddAll(Statements({"onexception"}, body.get()));
      n->Add(std::move(body));
      // Child 0 is the body, and the handler for names[k] is child k + 1. Handlers follow one
      // another without semicolons: a ';' after one ends the try.
      while (AcceptKeyword("onexception")) {
        n->namePos.push_back(Peek().pos);
        if (Peek().kind == Tok::kIdent || Peek().kind == Tok::kSymbol) {
          n->names.push_back(WholeName(Next()));
        } else {
          Expected("an exception symbol after 'onexception'");
        }
        ExpectKeyword("do");
        n->Add(ParseExpr());
      }
      return n;
    }
    Expected("an expression");
  }

  const std::vector<Token>& t_;
  size_t i_ = 0;
  // Changed only by Nesting, so it is zero again between top-level statements.
  int depth_ = 0;
};

}  // namespace

// The parser lives only for this call; the unit it returns owns its nodes.
Unit Parse(const std::vector<Token>& tokens) { return Parser(tokens).ParseUnit(); }

}  // namespace nsc
