#include "interpreter/translation.h"

#include <memory>

#include "builtins/fqfn_table.h"
#include "interpreter/execute.h"
#include "interpreter/integer_fast_path.h"
#include "objects/lookup_memo.h"

namespace {

bool InHeap(const uint8_t* p) { return p >= ArenaPointer(machine.heapStart) && p < ArenaPointer(machine.heapEnd); }

bool IsSite(uint8_t step) {
  switch (step) {
    case kStepCall:
    case kStepSend:
    case kStepSendIfDefined:
    case kStepFindVar:
    case kStepFindAndSetVar:
    case kStepGetPath:
    case kStepSetPath: return true;
    default: return false;
  }
}

// The step of the instruction at `pc` alone. Steps the loop runs itself
// only where their operand is good; anything else goes to Execute, which
// fails the way the bytes say.
TranslatedStep Decode(const uint8_t* code, uint32_t length, uint32_t pc, const Ref* literals, uint32_t literalCount) {
  DecodedInstruction in = DecodeInstruction(code, length, pc);
  TranslatedStep s{kStepInvalid, kStepInvalid, in.opcode, 0, in.b, static_cast<uint16_t>(pc + in.length), 0};
  if (in.truncated) {
    s.step = kStepTruncated;
  } else if (in.opcode == kOpSimple) {
    if (in.b <= kSimplePopHandlers) s.step = static_cast<uint8_t>(kStepPop + in.b);
  } else if (in.opcode >= kOpPush && in.opcode <= kOpNewHandlers) {
    s.step = static_cast<uint8_t>(kStepPush + (in.opcode - kOpPush));
    if (in.opcode == kOpPush) {
      if (in.b < literalCount)
        s.operand = literals[in.b];
      else
        s.step = kStepInvalid;  // Execute: "literal index out of range"
    } else if (in.opcode == kOpPushConstant) {
      s.operand = ConstantWord(in.b);
      if (IsPointer(s.operand)) s.step = kStepInvalid;
    }
  }
  s.plain = s.step;
  return s;
}

bool IsLoad(const TranslatedStep& s) {
  return s.step == kStepGetVar || s.step == kStepPushConstant || s.step == kStepPush;
}
bool IsTest(const TranslatedStep& s) { return s.step == kStepBranchIfTrue || s.step == kStepBranchIfFalse; }
bool IsComparison(const TranslatedStep& s) {
  return s.step == kStepFreqFunc && HasIntegerCase(s.b) && s.b != kFqfnAdd && s.b != kFqfnSubtract;
}
bool IsAddOrSubtract(const TranslatedStep& s) {
  return s.step == kStepFreqFunc && (s.b == kFqfnAdd || s.b == kFqfnSubtract);
}

// The superinstruction that can start at `at`, or its plain step.
uint8_t Peephole(const std::vector<TranslatedStep>& steps, uint32_t at) {
  const TranslatedStep* s[4] = {&steps[at], nullptr, nullptr, nullptr};
  for (int i = 1; i < 4; i++) {
    uint32_t next = s[i - 1]->next;
    if (next >= steps.size()) break;
    s[i] = &steps[next];
  }
  auto is = [&s](int i, auto test) { return s[i] != nullptr && test(*s[i]); };
  auto step = [](uint8_t k) { return [k](const TranslatedStep& t) { return t.step == k; }; };
  switch (s[0]->step) {
    case kStepGetVar:
      if (is(1, step(kStepIncrVar)) && is(2, IsLoad) && is(3, step(kStepBranchIfLoopNotDone))) return kStepLoopEnd;
      if (is(1, IsLoad) && is(2, IsAddOrSubtract) && is(3, step(kStepSetVar))) return kStepAddToLocal;
      if (is(1, IsLoad) && is(2, IsComparison) && is(3, IsTest)) return kStepCompareBranch;
      break;
    case kStepFreqFunc:
      if (IsComparison(*s[0]) && is(1, IsTest)) return kStepTestBranch;
      break;
    case kStepDup:
      if (is(1, IsTest) && is(2, step(kStepPop))) return kStepKeepBranch;
      break;
    case kStepPush:
      if (!IsSymbol(s[0]->operand)) break;
      if (is(1, step(kStepCall))) return kStepPushCall;
      if (is(1, step(kStepSend)) || is(1, step(kStepSendIfDefined))) return kStepPushSend;
      if (is(1, step(kStepGetPath))) return kStepPushGetPath;
      break;
    default: break;
  }
  return s[0]->step;
}

std::shared_ptr<Translation> Translate(const CurrentFunctionView& view) {
  auto t = std::make_shared<Translation>();
  uint32_t length = view.instructionsLength;
  // Every pc the entry can hold, and the place past the end when a pc can name
  // it.
  uint32_t places = length < 0x10000u ? length + 1 : 0x10000u;
  const Ref* literals = view.literals != 0 ? PayloadRefs(view.literals) : nullptr;
  uint32_t literalCount = view.literals != 0 ? SlotCount(view.literals) : 0;
  t->steps.resize(places);
  for (uint32_t pc = 0; pc < places; pc++) {
    if (pc == length) {
      t->steps[pc] = {kStepPastEnd, kStepPastEnd, 0, 0, 0, static_cast<uint16_t>(pc), 0};
      continue;
    }
    TranslatedStep s = Decode(view.instructions, length, pc, literals, literalCount);
    if (IsSite(s.step)) {
      s.operand = static_cast<Ref>(t->caches.size());
      t->caches.emplace_back();
    }
    t->steps[pc] = s;
  }
  for (uint32_t pc = 0; pc < places; pc++) t->steps[pc].step = Peephole(t->steps, pc);
  return t;
}

}  // namespace

Translation* TranslationOfCurrentFunction() {
  const CurrentFunctionView& view = machine.currentFunction;
  if (view.instructions == nullptr || InHeap(view.instructions) ||
      (view.literals >= machine.heapStart && view.literals < machine.heapEnd))
    return nullptr;
  MachineCaches& caches = machine.caches;
  if (caches.translationGeneration != arenaGeneration) {
    for (TranslationSlot& slot : caches.translations) slot = {};
    caches.translationGeneration = arenaGeneration;
  }
  uintptr_t key = reinterpret_cast<uintptr_t>(view.instructions);
  TranslationSlot& slot = caches.translations[(key ^ (key >> 10)) % kTranslationSlots];
  if (slot.code != view.instructions || slot.literals != view.literals || slot.form == nullptr)
    slot = {view.instructions, view.literals, Translate(view)};
  return slot.form.get();
}
