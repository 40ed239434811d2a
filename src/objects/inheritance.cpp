/*
 * Finds a slot by walking from frame to frame along link slots, nearest frame first. Two walkers
 * do the work: one reads slot and link together for a fixed link name, the other takes the link
 * from a callback. A link that is no frame ends a walk with nothing found, while a chain guard
 * turns a cycle into a fatal error.
 */
#include "objects/inheritance.h"

#include "objects/chain_guard.h"
#include "objects/fatal.h"
#include "objects/lookup_memo.h"
#include "objects/symbols.h"

// Each with its own memo number (see FixedName).
const FixedName kProtoName = {"_proto", SymbolHash("_proto"), 1, 1};
const FixedName kParentName = {"_parent", SymbolHash("_parent"), 2, 2};
const FixedName kClassName = {"class", SymbolHash("class"), 3, 3};
const FixedName kNextArgFrameName = {"_nextArgFrame", SymbolHash("_nextArgFrame"), 4, 4};

SlotLookup NotFound() { return {}; }

SlotLookup LookUpSlotNamed(Ref frame, const FixedName& name) {
  if (!IsFrame(frame)) return {};
  return LookUpSlotByName(frame, name);
}

namespace {

// Looks `name` up in each frame of a chain; `next` gives the link of a frame.
template <typename Next>
SlotLookup SearchChain(Ref start, Ref name, Next next, const char* cycleMessage) {
  ChainGuard guard(start);
  for (Ref p = start; IsFrame(p);) {
    SlotLookup found = LookUpSlot(p, name);
    if (found.found) return found;
    p = next(p);
    if (guard.Cycles(p)) FatalError(cycleMessage);
  }
  return {};
}

// SearchChain along a fixed link name, the name and the link found in one
// walk of each frame's maps.
SlotLookup WalkChain(Ref start, Ref name, const FixedName& link, const char* cycleMessage) {
  // The name stays the same for the whole chain, so its key is made once, before the loop.
  uint64_t nameKey = MemoKey(name);
  ChainGuard guard(start);
  for (Ref p = start; IsFrame(p);) {
    Ref next;
    SlotLookup found = LookUpSlotOrLink(p, name, nameKey, link, &next);
    if (found.found) return found;
    p = next;
    // A name that no frame holds would otherwise keep a cyclic chain looping forever.
    if (guard.Cycles(p)) FatalError(cycleMessage);
  }
  return {};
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

// Searches the whole _proto chain of a frame before stepping to its _parent. The _parent is read
// from the frame that chain started at, not from its protos: with receiver R, proto P and parent
// Q, the order is R, P, Q, then Q's protos, and a _parent slot in P is ignored.
SlotLookup FindSlotInherited(Ref receiver, Ref name) {
  ChainGuard guard(receiver);
  for (Ref p = receiver; IsFrame(p);) {
    SlotLookup found = WalkChain(p, name, kProtoName, "FindSlotInProtos: cyclic _proto chain");
    if (found.found) return found;
    p = FindSlotNamed(p, kParentName);
    if (guard.Cycles(p)) FatalError("FindSlotInherited: cyclic _parent chain");
  }
  return {};
}
