// Calls and message sends: finding the callee and entering it.
#include "interpreter/calls.h"

#include <string>

#include "builtins/igfn_table.h"
#include "formats/codeblock.h"
#include "native/native.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/lookup_memo.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

bool IsWellFormedCodeBlock(Ref f) {
  if (!IsFrame(f)) return false;
  Offset o = ObjectAddress(f);
  if (SlotCount(o) <= kNumArgsSlot || !HasRunnableCode(o)) return false;
  Ref numArgs = Slot(o, kNumArgsSlot);
  Ref argFrame = Slot(o, kArgFrameSlot);
  if (!IsFrame(argFrame) || !IsInteger(numArgs) || RefToInteger(numArgs) < 0) return false;
  return SlotCount(ObjectAddress(argFrame)) >= kFirstArgument + static_cast<uint32_t>(RefToInteger(numArgs));
}

namespace {

const char* NameText(Ref name) { return IsSymbol(name) ? SymbolName(name) : "function name unknown"; }

// Drops the entry PushFunction took. A collection while it was on top left
// the caller's cached view alone, so the view is re-derived.
void GiveBackEntry() {
  machine.functionStackTop--;
  RefreshCurrentFunction();
}

[[noreturn]] void GiveBackAndFail(const char* prefix) {
  std::string name = NameText(TopEntry().name);
  GiveBackEntry();
  FatalErrorWithName(prefix, name.c_str());
}

// Steps 4.2 to 4.7: the new entry's function, its argument frame holding
// the arguments, then the cached view.
void EnterCodeBlock(Ref f, FunctionMemoEntry* memo, CallKind kind, unsigned count) {
  FunctionStackEntry& e = TopEntry();
  RequireRefs(static_cast<int>(count));
  e.function = f;
  Ref frame = CloneObject(Slot(ObjectAddress(f), kArgFrameSlot));
  e.argFrame = frame;
  // Stores through a Ref may alias the machine's words: what they need is
  // read first.
  int top = machine.refStackTop;
  const Ref* args = machine.refStack + (top + 1 - static_cast<int>(count));
  Ref* slots = PayloadRefs(ObjectAddress(frame));
  if (kind == kCall || kind == kInvoke) {
    e.receiver = slots[kReceiverPosition];
    e.implementor = slots[kImplementorPosition];
  } else {
    slots[kReceiverPosition] = e.receiver;
    slots[kImplementorPosition] = e.implementor;
  }
  // The usual few arguments without a loop.
  Ref* to = slots + kFirstArgument;
  switch (count) {
    default:
      for (unsigned i = 4; i < count; i++) to[i] = args[i];
      [[fallthrough]];
    case 4: to[3] = args[3]; [[fallthrough]];
    case 3: to[2] = args[2]; [[fallthrough]];
    case 2: to[1] = args[1]; [[fallthrough]];
    case 1: to[0] = args[0]; [[fallthrough]];
    case 0: break;
  }
  machine.refStackTop = top - static_cast<int>(count);
  // The memo the checks found serves the view too, unless the clone's
  // collection moved the function (then its entry no longer holds).
  if (memo != nullptr && (memo->function != e.function || (memo->inHeap && memo->epoch != machine.caches.epoch)))
    memo = FunctionMemoFor(e.function);
  // Without a memo (a closure new to the memo), its checks above found the
  // code runnable, which a collection in the clone does not change.
  if (memo == nullptr && !referenceAlgorithms.calls) {
    ViewOfEnteredFunction();
    return;
  }
  RefreshCurrentFunctionFrom(memo);
}

// Step 2 for the send and resend kinds: the method (nil when none) and the
// frame it was found in.
SlotLookup FindMethod(CallKind kind) {
  FunctionStackEntry& e = TopEntry();
  e.name = PopRef();
  if (!IsSymbol(e.name)) FatalError("PushFunction: message name must be a symbol");
  if (kind == kSend || kind == kSendIfDefined) {
    e.receiver = PopRef();
    if (!IsFrame(e.receiver)) FatalError("PushFunction: message receiver must be a frame");
    return FindSlotInherited(e.receiver, e.name);
  }
  if (machine.functionStackTop == 0) return {};  // no calling function: no implementor
  const FunctionStackEntry& caller = machine.functionStack[machine.functionStackTop - 1];
  e.receiver = caller.receiver;
  if (!IsFrame(caller.implementor)) return {};
  return FindSlotInProtos(FindSlotNamed(caller.implementor, kProtoName), e.name);
}

// The class test, and the checks of a CodeBlock before it is entered.
bool IsCodeBlock(Ref f, FunctionMemoEntry* memo) {
  // A function in package memory found a well-formed CodeBlock once stays
  // one (objects/lookup_memo.h).
  if (memo != nullptr && memo->wellFormedCodeBlock) return true;
  // A heap function's new entry found its class already.
  Ref cls = memo != nullptr && memo->inHeap ? memo->classValue : FindSlotNamed(f, kClassName);
  if (!SymbolIsNamedKnown(cls, "CodeBlock", machine.caches.codeBlock)) return false;
  if (!IsWellFormedCodeBlock(f)) GiveBackAndFail("PushFunction: malformed function: ");
  if (memo != nullptr) {
    memo->wellFormedCodeBlock = true;
    RememberRunnableCode(*memo, ObjectAddress(f));  // which the entry's view reads at once
  }
  return true;
}

void EnterCheckedCodeBlock(Ref f, FunctionMemoEntry* memo, CallKind kind, unsigned count) {
  if (count != static_cast<unsigned>(RefToInteger(Slot(ObjectAddress(f), kNumArgsSlot))))
    GiveBackAndFail("PushFunction: wrong number of parameters for ");
  EnterCodeBlock(f, memo, kind, count);
}

}  // namespace

FunctionStackEntry& TakeEntry() {
  if (machine.functionStackTop >= kFunctionStackSize - 1) FatalError("PushFunction: function stack size limit reached");
  machine.functionStack[++machine.functionStackTop] = {NILREF, 0, NILREF, NILREF, NILREF, NILREF};
  return TopEntry();
}

void EnterCallee(Ref f, CallKind kind, unsigned count) {
  FunctionMemoEntry* memo = FunctionMemoFor(f);
  if (IsCodeBlock(f, memo)) {
    EnterCheckedCodeBlock(f, memo, kind, count);
    return;
  }
  if (SymbolIsNamedKnown(FindSlotNamed(f, kClassName), "Win32Function", machine.caches.win32Function)) {
    GiveBackEntry();
    PushRef(Win32CallWin32Function(f, count));
    return;
  }
  GiveBackAndFail("PushFunction: not a function: ");
}

void PushFunction(CallKind kind, unsigned count) {
  FunctionStackEntry& e = TakeEntry();
  Ref f = NILREF;
  switch (kind) {
    case kSend:
    case kSendIfDefined:
    case kResend:
    case kResendIfDefined: {
      SlotLookup method = FindMethod(kind);
      f = method.value;
      if (f == NILREF) {
        MethodMissing(kind, count);
        return;
      }
      e.implementor = method.implementor;
      break;
    }
    case kCall: {
      e.name = PopRef();
      if (!IsSymbol(e.name)) FatalError("PushFunction: global function name must be a symbol");
      SlotLookup global = IsFrame(machine.globalFunctions) ? LookUpSlot(machine.globalFunctions, e.name) : SlotLookup{};
      if (!global.found) {
        Ref name = e.name;
        GiveBackEntry();
        CallIgfn(name, count);
        return;
      }
      f = global.value;
      break;
    }
    case kInvoke: f = PopRef(); break;
    default: FatalError("PushFunction: invalid call kind");
  }
  EnterCallee(f, kind, count);
}

void MethodMissing(CallKind kind, unsigned count) {
  if (kind == kSend || kind == kResend) GiveBackAndFail("PushFunction: no method ");
  DropRefs(static_cast<int>(count));
  GiveBackEntry();
  PushRef(NILREF);
}
