// Calls and message sends: finding the callee, entering compiled functions,
// and the inheritance lookups along `_proto` and `_parent`.
#include "interpreter/calls.h"

#include <string>

#include "builtins/igfn_table.h"
#include "native/native.h"
#include "formats/codeblock.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/lookup_memo.h"
#include "objects/reference_algorithms.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

// Each with its own memo number (see FixedName).
const FixedName kProtoName = {"_proto", SymbolHash("_proto"), {}, 1};
const FixedName kParentName = {"_parent", SymbolHash("_parent"), {}, 2};
const FixedName kClassName = {"class", SymbolHash("class"), {}, 3};
const FixedName kNextArgFrameName = {"_nextArgFrame", SymbolHash("_nextArgFrame"), {}, 4};

namespace {

// A lookup that ends without looking into a frame: nothing found.
SlotLookup NotFound() {
  machine.slotFound = false;
  return {};
}

}  // namespace

SlotLookup LookUpSlotNamed(Ref frame, const FixedName& name) {
  if (!IsFrame(frame)) return NotFound();
  return LookUpSlotByName(frame, name);
}

namespace {

// Looks `name` up in each frame of a chain; `next` gives the link of a frame.
// A link that is not a frame (nil, a magic pointer, anything else) ends the
// chain; a chain that comes round again is fatal rather than endless.
template <typename Next>
SlotLookup SearchChain(Ref start, Ref name, Next next, const char* cycleMessage) {
  ChainGuard guard(start);
  for (Ref p = start; IsFrame(p);) {
    SlotLookup found = LookUpSlot(p, name);
    if (found.found) return found;
    p = next(p);
    if (guard.Cycles(p)) FatalError(cycleMessage);
  }
  return NotFound();
}

// The memos' name for a chain: the link's memo number (made even), or 1 for
// the inherited lookup.
uint64_t ChainName(const FixedName& link) { return uint64_t{link.memo} << 1; }
constexpr uint64_t kInheritedChain = 1;

inline uint64_t MemoKeyOrNone(Ref name) { return referenceAlgorithms.walks ? 0 : MemoKey(name); }

// A chain from a frame in package memory (objects/lookup_memo.h): its
// outcome, remembered under that frame, the name and the chain; null when
// the memo holds none.
inline const SlotLookup* RememberedFrom(const ChainKey& key) {
  const SlotLookup* r = RememberedChain(key);
  if (r != nullptr) machine.slotFound = r->found;
  return r;
}

SlotLookup FillChain(const ChainKey& key, Ref name, const FixedName& link, const char* cycleMessage);
SlotLookup FillInherited(const ChainKey& key, Ref name);

// SearchChain along a fixed link name, the name and the link found in one
// walk of each frame's maps. From the first frame in package memory on, the
// rest goes through the chain memo; with `fixed` (filling the memo) it walks
// plainly and tells whether every frame it looked into was fixed.
SlotLookup WalkChain(Ref start, Ref name, const FixedName& link, const char* cycleMessage, bool* fixed = nullptr) {
  uint64_t nameKey = MemoKey(name);
  uint64_t key = fixed == nullptr && link.memo != 0 && !referenceAlgorithms.walks ? nameKey : 0;
  ChainGuard guard(start);
  for (Ref p = start; IsFrame(p);) {
    if (key != 0 && InPackage(p)) {
      ChainKey k{p, key, ChainName(link)};
      if (const SlotLookup* r = RememberedFrom(k)) return *r;
      return FillChain(k, name, link, cycleMessage);
    }
    if (fixed != nullptr && *fixed) *fixed = IsFixedFrame(p);
    Ref next;
    SlotLookup found = LookUpSlotOrLink(p, name, nameKey, link, &next);
    if (found.found) return found;
    p = next;
    if (guard.Cycles(p)) FatalError(cycleMessage);
  }
  return NotFound();
}

// FindSlotInherited's walk: the `_proto` chain of each frame of the
// `_parent` chain; `fixed` as for WalkChain. Out of line, so that the memo's
// probe before it stays small.
[[gnu::noinline]] SlotLookup WalkInherited(Ref receiver, Ref name, bool* fixed) {
  ChainGuard guard(receiver);
  for (Ref p = receiver; IsFrame(p);) {
    // With `fixed`, the walk looks into p first and so checks it.
    SlotLookup found = WalkChain(p, name, kProtoName, "FindSlotInProtos: cyclic _proto chain", fixed);
    if (found.found) return found;
    p = FindSlotNamed(p, kParentName);
    if (guard.Cycles(p)) FatalError("FindSlotInherited: cyclic _parent chain");
  }
  return NotFound();
}

// The walks that fill the chain memo, out of line: the probe is the common case.
[[gnu::noinline]] SlotLookup FillChain(const ChainKey& key, Ref name, const FixedName& link,
                                       const char* cycleMessage) {
  bool fixed = true;
  SlotLookup r = WalkChain(key.start, name, link, cycleMessage, &fixed);
  if (fixed) RememberChain(key, r);
  return r;
}

[[gnu::noinline]] SlotLookup FillInherited(const ChainKey& key, Ref name) {
  bool fixed = true;
  SlotLookup r = WalkInherited(key.start, name, &fixed);
  if (fixed) RememberChain(key, r);
  return r;
}

}  // namespace

SlotLookup FindSlotInChainNamed(Ref start, Ref name, const FixedName& link) {
  return WalkChain(start, name, link, "FindSlotInChain: cyclic link chain");
}

SlotLookup FindSlotInChain(Ref start, Ref name, Ref link) {
  if (!IsSymbol(link)) FatalError("FindSlotInChain: link name must be a symbol");
  return SearchChain(
      start, name, [link](Ref p) { return IsFrame(p) ? FindSlot(p, link) : NILREF; },
      "FindSlotInChain: cyclic link chain");
}

SlotLookup FindSlotInProtos(Ref start, Ref name) {
  return WalkChain(start, name, kProtoName, "FindSlotInProtos: cyclic _proto chain");
}

SlotLookup FindSlotInherited(Ref receiver, Ref name) {
  uint64_t key = MemoKeyOrNone(name);
  if (key != 0 && InPackage(receiver)) {
    ChainKey k{receiver, key, kInheritedChain};
    if (const SlotLookup* r = RememberedFrom(k)) return *r;
    return FillInherited(k, name);
  }
  return WalkInherited(receiver, name, nullptr);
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
void EnterCodeBlock(Ref f, CallKind kind, unsigned count) {
  FunctionStackEntry* e = &TopEntry();
  RequireRefs(static_cast<int>(count));
  e->function = f;
  e->argFrame = CloneObject(Slot(ObjectAddress(f), kArgFrameSlot));
  e = &TopEntry();
  Offset a = ObjectAddress(e->argFrame);
  if (kind == kCall || kind == kInvoke) {
    e->receiver = Slot(a, kReceiverPosition);
    e->implementor = Slot(a, kImplementorPosition);
  }
  Slot(a, kReceiverPosition) = e->receiver;
  Slot(a, kImplementorPosition) = e->implementor;
  const Ref* args = machine.refStack + (machine.refStackTop + 1 - static_cast<int>(count));
  for (unsigned i = 0; i < count; i++) Slot(a, kFirstArgument + i) = args[i];
  DropRefs(static_cast<int>(count));
  RefreshCurrentFunction();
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

}  // namespace

bool IsWellFormedCodeBlock(Ref f) {
  if (!IsFrame(f)) return false;
  Offset o = ObjectAddress(f);
  if (SlotCount(o) <= kNumArgsSlot || !HasRunnableCode(o)) return false;
  Ref numArgs = Slot(o, kNumArgsSlot);
  Ref argFrame = Slot(o, kArgFrameSlot);
  if (!IsFrame(argFrame) || !IsInteger(numArgs) || RefToInteger(numArgs) < 0) return false;
  return SlotCount(ObjectAddress(argFrame)) >= kFirstArgument + static_cast<uint32_t>(RefToInteger(numArgs));
}

void PushFunction(CallKind kind, unsigned count) {
  if (machine.functionStackTop >= kFunctionStackSize - 1) FatalError("PushFunction: function stack size limit reached");
  machine.functionStack[++machine.functionStackTop] = {NILREF, 0, NILREF, NILREF, NILREF, NILREF};
  FunctionStackEntry& e = TopEntry();
  Ref f = NILREF;
  switch (kind) {
    case kSend:
    case kSendIfDefined:
    case kResend:
    case kResendIfDefined: {
      SlotLookup method = FindMethod(kind);
      f = method.value;
      if (f == NILREF) {
        if (kind == kSend || kind == kResend) GiveBackAndFail("PushFunction: no method ");
        DropRefs(static_cast<int>(count));
        GiveBackEntry();
        PushRef(NILREF);
        return;
      }
      e.implementor = method.implementor;
      break;
    }
    case kCall: {
      e.name = PopRef();
      if (!IsSymbol(e.name)) FatalError("PushFunction: global function name must be a symbol");
      SlotLookup global = IsFrame(machine.globalFunctions) ? LookUpSlot(machine.globalFunctions, e.name) : NotFound();
      if (!global.found) {
        Ref name = e.name;
        GiveBackEntry();
        CallIgfn(name, count);
        return;
      }
      f = global.value;
      break;
    }
    case kInvoke:
      f = PopRef();
      break;
    default:
      FatalError("PushFunction: invalid call kind");
  }

  // A function in package memory found a well-formed CodeBlock once stays
  // one (objects/lookup_memo.h); its class lookup found its slot.
  if (FunctionMemoEntry* memo = FunctionMemoFor(f); memo != nullptr && memo->wellFormedCodeBlock) {
    machine.slotFound = true;
    if (count != static_cast<unsigned>(RefToInteger(Slot(ObjectAddress(f), kNumArgsSlot))))
      GiveBackAndFail("PushFunction: wrong number of parameters for ");
    EnterCodeBlock(f, kind, count);
    return;
  }
  Ref cls = FindSlotNamed(f, kClassName);
  static KnownSymbol codeBlock, win32Function;
  if (SymbolIsNamedKnown(cls, "CodeBlock", codeBlock)) {
    if (!IsWellFormedCodeBlock(f)) GiveBackAndFail("PushFunction: malformed function: ");
    if (FunctionMemoEntry* memo = FunctionMemoFor(f)) memo->wellFormedCodeBlock = true;
    if (count != static_cast<unsigned>(RefToInteger(Slot(ObjectAddress(f), kNumArgsSlot))))
      GiveBackAndFail("PushFunction: wrong number of parameters for ");
    EnterCodeBlock(f, kind, count);
    return;
  }
  if (SymbolIsNamedKnown(cls, "Win32Function", win32Function)) {
    GiveBackEntry();
    PushRef(Win32CallWin32Function(f, count));
    return;
  }
  GiveBackAndFail("PushFunction: not a function: ");
}
