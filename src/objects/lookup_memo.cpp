/*
 * Keeps remembered lookups honest: slot writes that can change inheritance or class raise cache
 * events, and a reset empties the memos. It also builds the memo entry of a heap function, which
 * FunctionMemoFor asks for when the entry it has does not hold.
 */
#include "objects/lookup_memo.h"

#include "formats/codeblock.h"
#include "objects/inheritance.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"

void NoteSlotWritten(Ref name) {
  static const uint32_t kLinks[] = {kProtoName.hash, kParentName.hash, kNextArgFrameName.hash};
  uint32_t hash = SymbolHashWord(name);
  for (uint32_t h : kLinks)
    if (h == hash) {
      // Equal hashes may belong to different names, so the text decides.
      const char* text = SymbolName(name);
      if (NamesEqual(text, kProtoName.text) || NamesEqual(text, kParentName.text) ||
          NamesEqual(text, kNextArgFrameName.text))
        RaiseCacheEvent(kLinkWritten);
    }
  if (hash == kClassName.hash && NamesEqual(SymbolName(name), kClassName.text)) RaiseCacheEvent(kClassSet);
}

FunctionMemoEntry* NewHeapFunctionMemo(FunctionMemoEntry& e, Ref f) {
  // An entry is built only when the same function comes twice running to this place; two that
  // alternate here leave the existing entry alone.
  if (e.lastHeapFunction != f) {
    e.lastHeapFunction = f;
    return nullptr;
  }
  if (!IsFrame(f) || !IsHeapPointer(f)) return nullptr;
  // A map in package memory never changes, so the class slot stays where it
  // was found.
  Offset o = ObjectAddress(f);
  if (!InPackage(ClassWord(o)) || SlotCount(o) <= kNumArgsSlot) return nullptr;
  uint32_t untracked = machine.caches.untrackedMaps;
  SlotLookup cls = LookUpSlotNamed(f, kClassName);
  if (!cls.found || machine.caches.untrackedMaps != untracked) return nullptr;
  e = {.function = f,
       .lastHeapFunction = f,
       .inHeap = true,
       .epoch = machine.caches.epoch,
       .map = ClassWord(o),
       .slotCount = SlotCount(o),
       .classIndex = cls.index,
       .classValue = cls.value};
  // HeapFunctionMemoHolds compares these copies with the live slots, so a changed code slot is
  // noticed even without an event.
  for (uint32_t i = 0; i < 4; i++) e.code[i] = Slot(o, kInstructionsSlot + i);
  return &e;
}

void ForgetLookups() {
  for (WalkMemoEntry& e : machine.caches.walkMemo) e = {};
  for (FunctionMemoEntry& e : machine.caches.functionMemo) e = {};
  // Without this, AdoptGeneration would empty the memos again at the next lookup.
  machine.caches.memoGeneration = arenaGeneration;
  machine.caches.epoch++;  // the inline caches may hold package frames of the
                           // old generation
}

void InvalidateMachineCaches() {
  ForgetLookups();
  SymbolIndexInvalidate();  // the heap's symbols may be others now
  for (TranslationSlot& t : machine.caches.translations) t = {};
  machine.caches.translationsDropped++;
}
