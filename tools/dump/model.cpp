// Analysis of a loaded part. The loader has already checked that every
// pointer Ref lands on an object start inside the part and that every symbol
// name ends inside its object; this file still tests each pointer before it
// follows one, so nothing here can read outside the part.
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "dump/dump.h"
#include "formats/codeblock.h"
#include "objects/symbols.h"

namespace ktrdump {

namespace {

constexpr int kMaxMapChain = 64;  // longer supermap chains are written raw

}  // namespace

Model::Model(const Part& part) : part_(part) {
  for (uint32_t p = 0; p < part_.size; p += RoundUp8(ObjectSize(part_.base + p))) objectCount_++;
  Walk();
  ChooseMapClass();
  FindDerivedMaps();
}

bool Model::InPart(Ref r) const {
  if (!IsPointer(r)) return false;
  Offset o = ObjectAddress(r);
  return o >= part_.base && o - part_.base < part_.size && (o - part_.base) % 8 == 0;
}

uint32_t Model::RefCount(Offset o) const {
  auto it = refCounts_.find(o);
  return it == refCounts_.end() ? 0 : it->second;
}

// Reachable objects from the root, with an explicit stack: a malformed part
// can chain objects deeper than the host stack.
void Model::Walk() {
  std::set<Offset> seen;
  std::vector<Offset> stack;
  auto visit = [&](Ref r) {
    if (!InPart(r)) return;
    Offset o = ObjectAddress(r);
    refCounts_[o]++;
    if (seen.insert(o).second) stack.push_back(o);
  };
  visit(part_.root);
  refCounts_[ObjectAddress(part_.root)]--;  // the root is not referenced by the file itself
  while (!stack.empty()) {
    Offset o = stack.back();
    stack.pop_back();
    uint8_t kind = ObjectKind(o);
    if (kind != kArrayKind && kind != kFrameKind && kind != kBinaryKind) continue;
    visit(ClassWord(o));
    if (kind == kBinaryKind) continue;
    for (uint32_t i = 0, n = SlotCount(o); i < n; i++) visit(Slot(o, i));
  }
  reachable_.assign(seen.begin(), seen.end());
}

bool Model::IsSymbolValue(Ref r) const {
  if (!InPart(r)) return false;
  Offset o = ObjectAddress(r);
  if (FlagByte(o) != kBinaryKind || ClassWord(o) != kSymbolClass || PayloadSize(o) < 5) return false;
  const char* name = reinterpret_cast<const char*>(Payload(o) + 4);
  const void* zero = std::memchr(name, 0, PayloadSize(o) - 4);
  if (zero != name + PayloadSize(o) - 5) return false;  // exactly one 0, at the end
  return SymbolHashWord(r) == SymbolHash(name);
}

std::string Model::SymbolText(Ref r) const {
  Offset o = ObjectAddress(r);
  return std::string(reinterpret_cast<const char*>(Payload(o) + 4), PayloadSize(o) - 5);
}

bool Model::IsClassSymbol(Ref r, const char* exactName) const {
  return IsSymbolValue(r) && SymbolText(r) == exactName;
}

bool Model::IsStringValue(Ref r) const {
  if (!InPart(r)) return false;
  Offset o = ObjectAddress(r);
  uint32_t n = PayloadSize(o);
  return FlagByte(o) == kBinaryKind && IsSymbolValue(ClassWord(o)) && SymbolIsNamed(ClassWord(o), "String") &&
         n >= 2 && n % 2 == 0 && Payload(o)[n - 2] == 0 && Payload(o)[n - 1] == 0;
}

bool Model::IsRealValue(Ref r) const {
  if (!InPart(r)) return false;
  Offset o = ObjectAddress(r);
  return FlagByte(o) == kBinaryKind && PayloadSize(o) == 8 && IsClassSymbol(ClassWord(o), "Real");
}

// An array of symbols after a nil supermap: class, instructions, literals,
// argFrame, numArgs and perhaps DebuggerInfo, exactly, then perhaps ktrPositions.
bool Model::CodeBlockShape(Offset m) const {
  if (FlagByte(m) != kArrayKind || PayloadSize(m) % 4 != 0 || SlotCount(m) < 1 || Slot(m, 0) != NILREF) return false;
  uint32_t n = SlotCount(m);
  if (IsSymbolValue(Slot(m, n - 1)) && SymbolText(Slot(m, n - 1)) == kPositionsSlotName) n--;
  if (n != kCodeBlockSlotCount + 1 && n != kCodeBlockSlotCount + 2) return false;
  for (uint32_t i = 1; i < n; i++)
    if (!IsSymbolValue(Slot(m, i)) || SymbolText(Slot(m, i)) != kCodeBlockSlotNames[i - 1]) return false;
  return true;
}

// The Newton tools give most maps one class (2) and CodeBlock maps 0. The
// class of the maps of most frames becomes .map-class; ties go to 0, then to
// the smaller class.
void Model::ChooseMapClass() {
  std::map<int32_t, uint32_t> frames;
  for (Offset o : reachable_) {
    if (ObjectKind(o) != kFrameKind) continue;
    Ref m = ClassWord(o);
    if (!InPart(m) || ObjectKind(ObjectAddress(m)) != kArrayKind || SlotCount(ObjectAddress(m)) < 1) continue;
    Ref cls = ClassWord(ObjectAddress(m));
    if (!IsInteger(cls) || CodeBlockShape(ObjectAddress(m))) continue;
    frames[RefToInteger(cls)]++;
  }
  uint32_t best = frames.count(0) ? frames[0] : 0;
  for (const auto& [cls, count] : frames)
    if (count > best) {
      best = count;
      mapClass_ = cls;
    }
}

// The shape ktr-asm gives a map: an integer class, a supermap or nil, symbols.
bool Model::MapCandidate(Offset o) const {
  if (FlagByte(o) != kArrayKind || PayloadSize(o) % 4 != 0 || SlotCount(o) < 1) return false;
  if (!IsInteger(ClassWord(o))) return false;
  Ref super = Slot(o, 0);
  if (super != NILREF && !(InPart(super) && ObjectKind(ObjectAddress(super)) == kArrayKind)) return false;
  for (uint32_t i = 1, n = SlotCount(o); i < n; i++)
    if (!IsSymbolValue(Slot(o, i))) return false;
  return true;
}

// ktr-asm makes one map per class, supermap and list of names, so a map is
// written in the derived form only when no other map of the part has its
// contents (which of two twins comes first depends on the layout, so
// neither is derived), its supermap is itself derived and the chain ends in
// nil.
void Model::FindDerivedMaps() {
  std::set<Offset> derived;
  for (Offset o : reachable_)
    if (MapCandidate(o)) derived.insert(o);
  std::map<std::tuple<Ref, Ref, std::vector<std::string>>, std::vector<Offset>> byContent;
  for (Offset o : derived) {
    std::vector<std::string> names;
    for (uint32_t i = 1, n = SlotCount(o); i < n; i++) names.push_back(SymbolText(Slot(o, i)));
    byContent[std::make_tuple(ClassWord(o), Slot(o, 0), names)].push_back(o);
  }
  for (const auto& [key, twins] : byContent)
    if (twins.size() > 1)
      for (Offset o : twins) derived.erase(o);
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = derived.begin(); it != derived.end();) {
      Offset o = *it;
      bool ok = true;
      int length = 0;
      for (Offset m = o; ok;) {
        Ref s = Slot(m, 0);
        if (s == NILREF) break;
        if (!derived.count(ObjectAddress(s)) || ++length > kMaxMapChain) ok = false;  // also ends cycles
        m = ObjectAddress(s);
      }
      if (ok) {
        ++it;
      } else {
        it = derived.erase(it);
        changed = true;
      }
    }
  }
  derivedMaps_.insert(derived.begin(), derived.end());
}

bool Model::IsDerivedMap(Ref r) const { return InPart(r) && derivedMaps_.count(ObjectAddress(r)) != 0; }

bool Model::IsCodeBlockMap(Ref r) const {
  return IsDerivedMap(r) && ClassWord(ObjectAddress(r)) == IntegerToRef(0) && CodeBlockShape(ObjectAddress(r));
}

bool Model::IsPlainMap(Ref r) const {
  for (int length = 0; length <= kMaxMapChain; length++) {
    if (!InPart(r)) return false;
    Offset o = ObjectAddress(r);
    if (ObjectKind(o) != kArrayKind || SlotCount(o) < 1) return false;
    for (uint32_t i = 1, n = SlotCount(o); i < n; i++) {
      Ref s = Slot(o, i);
      if (!InPart(s) || ObjectKind(ObjectAddress(s)) != kBinaryKind || ClassWord(ObjectAddress(s)) != kSymbolClass ||
          PayloadSize(ObjectAddress(s)) < 5)
        return false;
    }
    r = Slot(o, 0);
    if (r == NILREF) return true;
  }
  return false;  // too long, or a cycle
}

bool Model::IsPlainFrame(Ref r) const {
  if (!InPart(r)) return false;
  Offset o = ObjectAddress(r);
  if (ObjectKind(o) != kFrameKind || PayloadSize(o) % 4 != 0 || !IsPlainMap(ClassWord(o))) return false;
  uint32_t names = 0;
  for (Offset m : MapChain(r)) names += SlotCount(m) - 1;
  return names == SlotCount(o);
}

std::vector<Offset> Model::MapChain(Ref frame) const {
  std::vector<Offset> chain;
  Ref m = ClassWord(ObjectAddress(frame));
  while (InPart(m) && ObjectKind(ObjectAddress(m)) == kArrayKind && SlotCount(ObjectAddress(m)) >= 1 &&
         chain.size() < kMaxMapChain) {
    chain.insert(chain.begin(), ObjectAddress(m));
    m = Slot(ObjectAddress(m), 0);
  }
  return chain;
}

bool Model::IsFrameLiteral(Ref r) const {
  if (!InPart(r)) return false;
  Offset o = ObjectAddress(r);
  if (FlagByte(o) != kFrameKind || PayloadSize(o) % 4 != 0 || !IsDerivedMap(ClassWord(o))) return false;
  std::vector<std::string> names;
  for (Offset m : MapChain(r)) {  // derived maps have integer classes, which `.map-class N` gives
    for (uint32_t i = 1, n = SlotCount(m); i < n; i++) names.push_back(SymbolText(Slot(m, i)));
  }
  if (names.size() != SlotCount(o)) return false;
  // The assembler refuses a name twice in one frame, in any case.
  std::set<std::string> folded;
  for (std::string name : names) {
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!folded.insert(name).second) return false;
  }
  return true;
}

std::vector<std::string> Model::SlotNames(Ref frame) const {
  std::vector<std::string> names;
  for (Offset m : MapChain(frame)) {
    for (uint32_t i = 1, n = SlotCount(m); i < n; i++) {
      Ref s = Slot(m, i);
      if (InPart(s) && ClassWord(ObjectAddress(s)) == kSymbolClass && ObjectKind(ObjectAddress(s)) == kBinaryKind &&
          PayloadSize(ObjectAddress(s)) >= 5) {
        names.push_back(SymbolName(s));  // the loader checked the terminator
      } else {
        names.emplace_back();
      }
    }
  }
  names.resize(SlotCount(ObjectAddress(frame)));
  return names;
}

SlotLookup Model::FindSlot(Ref frame, const char* name) const {
  if (!InPart(frame) || ObjectKind(ObjectAddress(frame)) != kFrameKind) return {};
  return LookUpSlotByName(frame, SymbolHash(name), name);
}

bool Model::IsCodeBlock(Ref r) const {
  SlotLookup found = FindSlot(r, "class");
  Ref cls = found.value;
  return found.found && InPart(cls) && ClassWord(ObjectAddress(cls)) == kSymbolClass &&
         ObjectKind(ObjectAddress(cls)) == kBinaryKind && PayloadSize(ObjectAddress(cls)) >= 5 &&
         NamesEqual(SymbolName(cls), "CodeBlock");
}

}  // namespace ktrdump
