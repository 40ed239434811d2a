#include "objects/lookup_memo.h"

WalkMemoEntry walkMemo[kMemoEntries];
ChainMemoEntry chainMemo[kMemoEntries];
FunctionMemoEntry functionMemo[kFunctionMemoEntries];
uint32_t memoGeneration = 0;  // arenaGeneration starts at 1: the first probe empties the memos

void ForgetLookups() {
  for (WalkMemoEntry& e : walkMemo) e = {};
  for (ChainMemoEntry& e : chainMemo) e = {};
  for (FunctionMemoEntry& e : functionMemo) e = {};
  memoGeneration = arenaGeneration;
}
