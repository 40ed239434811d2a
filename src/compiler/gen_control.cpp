// The code generator: blocks, conditionals, loops, break, return and try.
#include "compiler/generator.h"

namespace nsc {

void Generator::GenBlock(const Node& n, bool want) {
  if (n.kids.empty()) {
    if (want) PushNil();
    return;
  }
  for (size_t k = 0; k + 1 < n.kids.size(); k++) Statement(*n.kids[k]);
  // The value of a file's last statement goes nowhere either.
  if (&n == scriptBody_) WarnIfNoEffect(*n.kids.back());
  Gen(*n.kids.back(), want);
}

void Generator::Statement(const Node& n) {
  WarnIfNoEffect(n);
  Gen(n, false);
}

// A bare nil is a placeholder (`if c then x := 1 else nil`), not a slip.
void Generator::WarnIfNoEffect(const Node& n) {
  if (n.kind == N::kNil || !NoEffect(n)) return;
  bool equals = n.kind == N::kBinary && n.name == "=";
  Warn(n.pos, equals ? "has no effect; did you mean :=?" : "has no effect");
}

// An expression that only computes a value: literals, variables, operators,
// paths and constructors over such parts.
bool Generator::NoEffect(const Node& n) {
  switch (n.kind) {
    case N::kInt: case N::kReal: case N::kChar: case N::kString: case N::kSymbol: case N::kMagic:
    case N::kNil: case N::kTrue: case N::kSelf: case N::kQuoted: case N::kIdent: case N::kFunc:
      return true;
    case N::kBinary: case N::kNot: case N::kUnary: case N::kAnd: case N::kOr: case N::kConcat: case N::kSlot:
    case N::kSlotExpr: case N::kIndex: case N::kExists: case N::kArray: case N::kFrame:
      for (const NodeP& k : n.kids)
        if (k && !NoEffect(*k)) return false;
      return true;
    default: return false;
  }
}

void Generator::GenIf(const Node& n, bool want) {
  int otherwise = NewLabel(), end = NewLabel();
  Value(*n.kids[0]);
  bool hasElse = n.kids.size() > 2;
  if (!want && !hasElse) {
    Branch(kOpBranchIfFalse, end);
    Statement(*n.kids[1]);
    Place(end);
    return;
  }
  Branch(kOpBranchIfFalse, otherwise);
  if (!want) WarnIfNoEffect(*n.kids[1]);
  Gen(*n.kids[1], want);
  Branch(kOpBranch, end);
  Place(otherwise);
  if (want) F().depth--;
  if (hasElse) {
    if (!want) WarnIfNoEffect(*n.kids[2]);
    Gen(*n.kids[2], want);
  } else {
    PushNil();
  }
  Place(end);
}

void Generator::LeaveLoop(bool want, int breakLabel) {
  F().loops.pop_back();
  Place(breakLabel);
  Done(want);
}

void Generator::GenLoop(const Node& n, bool want) {
  int top = NewLabel(), exit = NewLabel(), brk = NewLabel();
  EnterLoop(brk);
  if (n.kind == N::kWhile) {
    // The period shape: the test at the bottom, reached first.
    int test = NewLabel();
    Branch(kOpBranch, test);
    Place(top);
    Statement(*n.kids[1]);
    Place(test);
    Value(*n.kids[0]);
    Branch(kOpBranchIfTrue, top);
    PushNil();
    LeaveLoop(want, brk);
    return;
  }
  Place(top);
  if (n.kind == N::kRepeat) {
    Gen(*n.kids[0], false);
    Value(*n.kids[1]);
    Branch(kOpBranchIfFalse, top);
  } else {
    Statement(*n.kids[0]);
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

void Generator::GenFor(const Node& n, bool want) {
  int var = LoopVar(n.name), limit = Slot(LimitSlot(n.name)), incr = Slot(IncrSlot(n.name));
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
  Statement(*n.kids.back());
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
void Generator::GenForeach(const Node& n, bool want) {
  int iter = Slot(IterSlot(n.name)), value = LoopVar(n.name);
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
    SetVar(LoopVar(n.key));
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
    Statement(*n.kids[1]);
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
void Generator::IsFrame(int slot) {
  GetVar(slot);
  CallBuiltin(KTR_BUILTIN("PrimClassOf"), 1);
  PushSymbol("frame");
  Fqfn("equals");
}

void Generator::GenBreak(const Node& n, bool want) {
  if (F().loops.empty()) Fail(n.pos, "'break' outside a loop");
  const Loop loop = F().loops.back();  // a copy: the value may hold loops of its own, which grow the list
  int base = F().depth;
  if (n.kids.empty()) {
    PushNil();
  } else {
    Value(*n.kids[0]);
  }
  DropUnder(base - loop.depth);
  PopHandlers(F().tries - loop.tries);
  Branch(kOpBranch, loop.breakLabel);
  // What follows is not reached; the enclosing expression sees a value.
  F().depth = base + (want ? 1 : 0);
}

void Generator::GenReturn(const Node& n, bool want) {
  int base = F().depth;
  if (n.kids.empty()) {
    PushNil();
  } else {
    Value(*n.kids[0]);
  }
  DropUnder(base);
  PopHandlers(F().tries);
  Simple(kSimpleReturn, 0);
  F().depth = base + (want ? 1 : 0);
}

// new-handlers takes a pair per handler, the exception symbol and the
// handler's pc (an integer), and installs them as one set; pop-handlers
// removes the set, at the end of the body and of each handler, and before a
// break or return that leaves them. A handler starts with the stack as it
// was under the pairs and leaves the try's value. This machine refuses
// new-handlers when it runs.
void Generator::GenTry(const Node& n, bool want) {
  int end = NewLabel();
  std::vector<int> handlers;
  for (const std::string& name : n.names) {
    handlers.push_back(NewLabel());
    PushSymbol(name);
    PushOffset(handlers.back());
  }
  int pairs = static_cast<int>(n.names.size());
  Emit(kOpNewHandlers, Count(static_cast<size_t>(pairs)), -2 * pairs);
  F().tries++;
  Gen(*n.kids[0], want);
  Simple(kSimplePopHandlers, 0);
  for (size_t k = 1; k < n.kids.size(); k++) {
    Branch(kOpBranch, end);
    Place(handlers[k - 1]);
    if (want) F().depth--;
    Gen(*n.kids[k], want);
    Simple(kSimplePopHandlers, 0);
  }
  F().tries--;
  Place(end);
}

}  // namespace nsc
