#include "objects/lookup_memo.h"

#include "objects/inheritance.h"

#include "objects/symbol_index.h"
#include "objects/symbols.h"

void NoteSlotWritten(Ref name) {
  static const uint32_t kLinks[] = {kProtoName.hash, kParentName.hash, kNextArgFrameName.hash};
  uint32_t hash = SymbolHashWord(name);
  for (uint32_t h : kLinks)
    if (h == hash) {
      const char* text = SymbolName(name);
      if (NamesEqual(text, kProtoName.text) || NamesEqual(text, kParentName.text) ||
          NamesEqual(text, kNextArgFrameName.text))
        RaiseCacheEvent(kLinkWritten);
    }
  if (hash == kClassName.hash && NamesEqual(SymbolName(name), kClassName.text)) RaiseCacheEvent(kClassSet);
}

void ForgetLookups() {
  for (WalkMemoEntry& e : machine.caches.walkMemo) e = {};
  for (FunctionMemoEntry& e : machine.caches.functionMemo) e = {};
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
