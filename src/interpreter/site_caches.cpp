#include "interpreter/site_caches.h"

#include "builtins/igfn_table.h"
#include "interpreter/variables.h"
#include "formats/codeblock.h"
#include "objects/fatal.h"
#include "objects/paths.h"
#include "objects/lookup_memo.h"

namespace {

// Fills `c` for what a lookup found in `frame`, unless a map it read is
// one no event watches (counted since `untracked`).
void Fill(SiteCache& c, uint32_t untracked, Ref frame, Ref name, const SlotLookup& found) {
  if (machine.caches.untrackedMaps != untracked) return;
  Ref holder = found.found ? found.implementor : NILREF;
  SlotLookup proto = found.found && IsFrame(frame) ? LookUpSlotNamed(frame, kProtoName) : SlotLookup{};
  bool own = holder == frame, viaProto = proto.found && FindSlotInProtos(proto.value, name).implementor == holder;
  // The frame's own slot, or its protos', is so for every frame of that map (and that `_proto`).
  uint32_t epoch = machine.caches.epoch;
  if (own || viaProto)
    c = {.epoch = epoch, .kind = own ? kSiteMap : kSiteProto, .index = found.index,
         .count = SlotCount(ObjectAddress(frame)), .key = ClassWord(ObjectAddress(frame)), .name = name,
         .linkIndex = proto.index, .link = proto.value, .holder = own ? 0 : holder};
  else
    c = {.epoch = epoch, .kind = kSiteFrame, .index = found.index, .key = frame, .name = name, .holder = holder};
}

// A link or class slot written by a store changes lookups: such stores
// take the reference path, which raises their event.
bool IsPlainName(Ref name) {
  return !NamesEqual(SymbolName(name), kProtoName.text) && !NamesEqual(SymbolName(name), kParentName.text) &&
         !NamesEqual(SymbolName(name), kNextArgFrameName.text) && !NamesEqual(SymbolName(name), kClassName.text);
}

// find-var and find-and-set-var: the activation's key. (Its argument frame
// holds `_nextArgFrame` at position 0 or not at all: PlainLinks.)
void FillVariable(SiteCache& c, uint32_t untracked, const FunctionStackEntry& e, Ref name, Ref holder, uint32_t index) {
  if (machine.caches.untrackedMaps != untracked || !IsFrame(e.argFrame)) return;
  Offset a = ObjectAddress(e.argFrame);
  if (SlotCount(a) == 0) return;
  c = {.epoch = machine.caches.epoch, .index = index, .count = SlotCount(a), .key = ClassWord(a), .name = name,
       .link = Slot(a, 0), .receiver = e.receiver, .holder = holder == e.argFrame ? 0 : holder};
}

Ref SiteName(uint16_t literalIndex) {
  Ref name = CurrentLiteral(literalIndex);
  return IsSymbol(name) ? name : NILREF;
}

}  // namespace

void RunCallSite(SiteCache& c, unsigned count) {
  // Anything that fails takes the reference path, which fails with the entry taken.
  Ref name = machine.refStackTop >= 0 ? PeekRef() : NILREF;
  if (machine.functionStackTop >= kFunctionStackSize - 1 || !IsSymbol(name)) {
    PushFunction(kCall, count);  // fails as the reference does
    return;
  }
  // A hit reads the cache in place: only a miss makes a record of its own.
  uint8_t kind = c.kind;
  uint32_t index = c.index;
  Ref functions = machine.globalFunctions;
  if (!IsCurrent(c) || c.name != name || c.key != functions) {
    bool frame = IsFrame(functions);
    Ref map = frame ? ClassWord(ObjectAddress(functions)) : 0;
    uint32_t slots = frame ? SlotCount(ObjectAddress(functions)) : 0;
    if (c.epoch != 0 && c.name == name && c.key == functions && c.ownEpoch == machine.caches.ownEpoch &&
        c.map == map && c.count == slots) {
      // Only slots added elsewhere since: `functions` has the slots it had.
      c.epoch = machine.caches.epoch;
    } else {
      uint32_t untracked = machine.caches.untrackedMaps;
      SlotLookup global = frame ? LookUpSlot(functions, name) : SlotLookup{};
      kind = global.found ? kSiteGlobal : kSiteBuiltIn;
      index = global.found ? global.index : static_cast<uint32_t>(IgfnRowOf(name));
      if (machine.caches.untrackedMaps == untracked)
        c = {.epoch = machine.caches.epoch,
             .kind = kind,
             .index = index,
             .count = slots,
             .key = functions,
             .name = name,
             .ownEpoch = machine.caches.ownEpoch,
             .map = map};
    }
  }
  DropRefs(1);
  if (kind == kSiteBuiltIn) {
    CallIgfnRow(static_cast<int>(index), name, count);
    return;
  }
  Ref f = Slot(ObjectAddress(machine.globalFunctions), index);
  TakeEntry().name = name;
  EnterCallee(f, kCall, count);
}

void RunSendSite(SiteCache& c, CallKind kind, unsigned count) {
  Ref message = machine.refStackTop >= 1 ? RefAt(0) : NILREF;
  Ref receiver = machine.refStackTop >= 1 ? RefAt(1) : NILREF;
  if (machine.functionStackTop >= kFunctionStackSize - 1 || !IsSymbol(message) || !IsFrame(receiver)) {
    PushFunction(kind, count);
    return;
  }
  const Ref* slot = c.name == message ? CachedSlot(c, receiver) : nullptr;
  Ref f = slot != nullptr ? *slot : NILREF;
  Ref implementor = c.holder != 0 ? c.holder : receiver;
  DropRefs(2);
  FunctionStackEntry& e = TakeEntry();
  e.name = message;
  e.receiver = receiver;
  if (slot == nullptr) {
    // With the entry taken, as a lookup that fails shows it in the dump.
    uint32_t untracked = machine.caches.untrackedMaps;
    SlotLookup method = FindSlotInherited(receiver, message);
    Fill(c, untracked, receiver, message, method);
    f = method.value;
    implementor = method.implementor;
  }
  if (f == NILREF) {
    MethodMissing(kind, count);
    return;
  }
  e.implementor = implementor;
  EnterCallee(f, kind, count);
}

void RunFindVarSite(SiteCache& c, uint16_t literalIndex) {
  Ref name = SiteName(literalIndex);
  if (name == NILREF) {
    InsFindVar(literalIndex);
    return;
  }
  const FunctionStackEntry& e = TopEntry();
  uint32_t untracked = machine.caches.untrackedMaps;
  SlotLookup v = FindVariable(e, name);
  if (!v.found) FatalErrorWithName("InstructionLoop: find-var failed for ", SymbolName(name));
  FillVariable(c, untracked, e, name, v.implementor, v.index);
  PushRef(v.value);
}

void RunFindAndSetVarSite(SiteCache& c, uint16_t literalIndex) {
  Ref name = SiteName(literalIndex);
  if (name == NILREF || !IsPlainName(name)) {
    InsFindAndSetVar(literalIndex);
    return;
  }
  RequireRefs(1);
  const FunctionStackEntry& e = TopEntry();
  uint32_t untracked = machine.caches.untrackedMaps;
  Ref frame = AssignmentFrame(e, name);
  SlotLookup existing = LookUpSlot(frame, name);
  if (existing.found && !IsReadOnly(frame)) FillVariable(c, untracked, e, name, frame, existing.index);
  SetSlot(frame, name, PeekRef());
  DropRefs(1);
}

void RunGetPathSite(SiteCache& c, uint8_t flag) {
  Ref path = RefAt(0), object = RefAt(1);
  if (!IsSymbol(path) || !IsFrame(object)) {
    InsGetPath(flag);
    return;
  }
  uint32_t untracked = machine.caches.untrackedMaps;
  SlotLookup v = FindSlotInProtos(object, path);
  Fill(c, untracked, object, path, v);
  DropRefs(1);
  RefAt(0) = v.value;
}

void RunSetPathSite(SiteCache& c, uint8_t flag) {
  RequireRefs(3);
  Ref object = RefAt(2), path = RefAt(1);
  if (IsFrame(object) && IsHeapPointer(object) && IsSymbol(path) && IsPlainName(path)) {
    uint32_t untracked = machine.caches.untrackedMaps;
    SlotLookup existing = LookUpSlot(object, path);
    if (existing.found) Fill(c, untracked, object, path, existing);
  }
  InsSetPath(flag);
}
