// The inline caches of the translated form: at each site, the place the last
// lookup found (the frame holding the slot and the slot's index), for the
// frame or map it was made for. The value is read afresh from that slot at
// every hit, so a store into an existing slot needs no event; a cache whose
// epoch is not the machine's (objects/lookup_memo.h) is empty.
//
// A site reads as one walk downward: its cache; on a miss, one pure lookup
// (objects/frames.h, interpreter/variables.h), whose outcome fills the cache
// unless the walk read a map no event watches; then what the instruction
// does with it, through the same routines as the reference.
//
// Each Run*Site takes the stack as its instruction does, pc and stack top
// already written back.
#pragma once

#include <cstdint>

#include "interpreter/calls.h"
#include "interpreter/translation.h"
#include "objects/stacks.h"

enum SiteKind : uint8_t {
  kSiteFrame,    // keyed by the frame itself
  kSiteMap,      // keyed by the frame's map and slot count: the slot is its own
  kSiteProto,    // keyed by the map, slot count and `_proto` value: the slot is its protos'
  kSiteGlobal,   // a call: a slot of globalFunctions
  kSiteBuiltIn,  // a call: the built-in of that row
};

inline bool IsCurrent(const SiteCache& c) { return c.epoch == machine.caches.epoch; }

// Whether a call site's cache says that `name` is the built-in of row
// c.index: no function of that name in the functions frame.
inline bool FoundBuiltIn(const SiteCache& c, Ref name) {
  return c.kind == kSiteBuiltIn && IsCurrent(c) && c.name == name && c.key == machine.globalFunctions;
}

// The slot the cache names for `frame`, or null on a miss.
inline const Ref* CachedSlot(const SiteCache& c, Ref frame) {
  if (!IsCurrent(c)) return nullptr;
  if (c.kind == kSiteFrame) {
    if (frame != c.key) return nullptr;
  } else if (!IsFrame(frame) || ClassWord(ObjectAddress(frame)) != c.key ||
             SlotCount(ObjectAddress(frame)) != c.count ||
             (c.kind == kSiteProto && Slot(ObjectAddress(frame), c.linkIndex) != c.link)) {
    return nullptr;
  }
  static constexpr Ref kMissing = NILREF;  // a remembered miss reads nil
  Ref holder = c.holder != 0 ? c.holder : frame;
  if (holder == NILREF) return &kMissing;
  return &PayloadRefs(ObjectAddress(holder))[c.index];
}

void RunCallSite(SiteCache& c, unsigned count);  // ( a1 ... aN name -- )
void RunSendSite(SiteCache& c, CallKind kind,
                 unsigned count);  // ( a1 ... aN receiver message -- )
void RunFindVarSite(SiteCache& c, uint16_t literalIndex);
void RunFindAndSetVarSite(SiteCache& c, uint16_t literalIndex);
void RunGetPathSite(SiteCache& c, uint8_t flag);
void RunSetPathSite(SiteCache& c, uint8_t flag);

// find-var and find-and-set-var: the slot for the running activation.
inline Ref* CachedVariable(const SiteCache& c, const FunctionStackEntry& e, Ref* args, uint32_t argCount) {
  if (!IsCurrent(c) || e.receiver != c.receiver || argCount != c.count || argCount == 0 ||
      ClassWord(ObjectAddress(e.argFrame)) != c.key || args[0] != c.link)
    return nullptr;
  return c.holder == 0 ? &args[c.index] : &PayloadRefs(ObjectAddress(c.holder))[c.index];
}
