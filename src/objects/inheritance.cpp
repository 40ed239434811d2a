#include "objects/inheritance.h"

#include "objects/chain_guard.h"
#include "objects/fatal.h"
#include "objects/lookup_memo.h"
#include "objects/reference_algorithms.h"
#include "objects/symbols.h"

// Each with its own memo number (see FixedName).
const FixedName kProtoName = {"_proto", SymbolHash("_proto"), {}, 1};
const FixedName kParentName = {"_parent", SymbolHash("_parent"), {}, 2};
const FixedName kClassName = {"class", SymbolHash("class"), {}, 3};
const FixedName kNextArgFrameName = {"_nextArgFrame", SymbolHash("_nextArgFrame"), {}, 4};

SlotLookup NotFound() {
  machine.slotFound = false;
  return {};
}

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
