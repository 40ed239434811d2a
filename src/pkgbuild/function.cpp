// Functions: CodeBlock frames from instruction lists, with literal pooling
// and branch layout.
#include "formats/codeblock.h"
#include "objects/symbols.h"
#include "pkgbuild/pkgbuild.h"

namespace pkgbuild {

namespace {
// Turns a list of instructions, labels and literals into the bytes, literals array and argument
// frame of a CodeBlock frame. BeginFunction reserves the objects, the Emit calls append to code_,
// and Finish numbers the literals, calls LayOut for the bytes and fills the reserved objects.
// Literals must be numbered before layout, because an index decides whether its instruction is
// short or long.
constexpr uint32_t kMaxCodeBytes = 65535;
constexpr uint32_t kMaxPushedOffset = 8191;  // the largest integer push-constant holds
}  // namespace

// Arguments and locals share slotNames_, and only numArgs_ tells them apart, so all arguments have
// to be added before the first local.
void Function::AddArgument(const std::string& name) {
  slotNames_.push_back(name);
  numArgs_++;
}

void Function::AddLocal(const std::string& name) { slotNames_.push_back(name); }

// The index counts the fixed names that BeginFunction put first, so the first argument follows
// them. When a name occurs twice, the earlier slot wins.
int Function::SlotIndex(const std::string& name) const {
  for (size_t k = 0; k < slotNames_.size(); k++)
    if (NamesEqual(slotNames_[k].c_str(), name.c_str())) return static_cast<int>(k);
  return -1;
}

void Function::Emit(uint8_t opcode, uint32_t b, SourcePos at, bool forceLong) {
  Instr in;
  in.pos = at;
  in.opcode = opcode;
  in.b = b;
  in.forceLong = forceLong;
  code_.push_back(std::move(in));
}

// B stays 0 here; Finish replaces it with the literal's index.
void Function::EmitLiteral(uint8_t opcode, Value literal, SourcePos at, bool forceLong) {
  Emit(opcode, 0, at, forceLong);
  code_.back().hasLiteral = true;
  code_.back().literal = std::move(literal);
}

void Function::EmitBranch(uint8_t opcode, Label target, SourcePos at, bool forceLong) {
  Emit(opcode, 0, at, forceLong);
  code_.back().target = target.id;
}

void Function::EmitOffsetConstant(Label target, SourcePos at) {
  EmitBranch(kOpPushConstant, target, at, true);
  code_.back().offsetAsInteger = true;
}

void Function::EmitBytes(std::vector<uint8_t> bytes, SourcePos at) {
  Instr in;
  in.pos = at;
  in.isRaw = true;
  in.raw = std::move(bytes);
  code_.push_back(std::move(in));
}

Label Function::NewLabel(std::string name) {
  labels_.push_back({std::move(name), kUnbound});
  return Label{static_cast<int>(labels_.size() - 1)};
}

// Records an instruction index, not a byte offset, as sizes are unknown until LayOut. A label
// bound after the last instruction gets code_.size().
void Function::Bind(Label label) { labels_[label.id].at = code_.size(); }

// Operands below 7 take the one-byte form. Branches start short and grow
// until every target is known; offsets only grow, so this ends with every
// short branch pointing below 7. The machine's pc is 16 bits: no function
// may run past offset 65535, so no branch target is beyond it either.
std::vector<uint8_t> Function::LayOut() {
  size_t n = code_.size();
  std::vector<bool> isLong(n);
  for (size_t k = 0; k < n; k++) {
    const Instr& in = code_[k];
    if (in.target >= 0 && labels_[in.target].at == kUnbound)
      Fail(in.pos, "undefined branch label '" + labels_[in.target].name + "'");
    // Final for instructions without a target: operand 6 is short, 7 is long. A branch that is not
    // forced long starts short and may change below.
    isLong[k] = !in.isRaw && (in.forceLong || (in.target < 0 && in.b >= kLongOperand));
  }
  // The extra entry holds the total size, which is also the offset of a label bound at the end.
  std::vector<uint32_t> offsets(n + 1);
  // Every further round needs a branch that has just turned long, and none turns back, so there
  // are at most n + 1 rounds.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t k = 0; k < n; k++) {
      const Instr& in = code_[k];
      uint32_t size = in.isRaw ? static_cast<uint32_t>(in.raw.size()) : isLong[k] ? 3 : 1;
      offsets[k + 1] = offsets[k] + size;
    }
    // Sizes only grow, so the last round's total is the final one.
    if (offsets[n] > kMaxCodeBytes)
      Fail(pos_, "function too long: " + std::to_string(offsets[n]) + " bytes of instructions, more than the " +
                     std::to_string(kMaxCodeBytes) + " the machine runs");
    for (size_t k = 0; k < n; k++) {
      Instr& in = code_[k];
      if (in.target < 0) continue;
      in.b = offsets[labels_[in.target].at];
      // Testing the limit before the layout has settled is sound: a later round can only raise the
      // offset.
      if (in.offsetAsInteger) {
        if (in.b > kMaxPushedOffset)
          Fail(in.pos, "offset " + std::to_string(in.b) + " of the label does not fit in push-constant (at most " +
                           std::to_string(kMaxPushedOffset) + ")");
        in.b = IntegerToRef(static_cast<int32_t>(in.b));
      }
      // A short branch over six one-byte instructions has target 7, so it becomes long; the next
      // round counts 3 bytes for it and moves the target to 9.
      if (!isLong[k] && in.b >= kLongOperand) {
        isLong[k] = true;
        changed = true;
      }
    }
  }
  std::vector<uint8_t> out;
  for (size_t k = 0; k < n; k++) {
    const Instr& in = code_[k];
    if (in.isRaw) {
      out.insert(out.end(), in.raw.begin(), in.raw.end());
    } else {
      // Literal indices and label offsets were kept within 65535 above; an operand given to Emit
      // must already be, as the cast keeps 16 bits.
      EncodeInstruction(out, in.opcode, static_cast<uint16_t>(in.b), isLong[k]);
    }
  }
  return out;
}

Function& Package::BeginFunction(SourcePos at) {
  // Held by pointer, so the reference returned stays valid when functions_ grows.
  functions_.push_back(std::make_unique<Function>());
  Function& f = *functions_.back();
  f.pos_ = at;
  f.codeBlockObject_ = NewObject(kFrameKind, Nil());
  f.instructionsObject_ = NewObject(kBinaryKind, Nil());
  f.literalsObject_ = NewObject(kArrayKind, Nil());
  f.argFrameObject_ = NewObject(kFrameKind, Nil());
  for (const char* fixed : kArgFrameFixedNames) f.slotNames_.push_back(fixed);
  return f;
}

// Literal indices, code bytes and the CodeBlock's slots. Literals are reused
// when they are the same object (symbols are shared by name) or come through
// the same alias.
void Package::Finish(Function& f) {
  // A second run would append every payload again to the same objects.
  if (f.finished_) Fail(f.pos_, "function finished twice");
  f.finished_ = true;
  std::vector<Value> literals;
  std::map<std::string, size_t> indexOf;
  for (Function::Instr& in : f.code_) {
    if (!in.hasLiteral) continue;
    std::string lastAlias;
    Value r = Resolve(in.literal, &lastAlias);
    // The prefixes keep object 5 ("o5") apart from an alias named "5" ("l5"). A plain word has an
    // empty key and is never shared.
    std::string key = r.kind == Value::kObject ? "o" + std::to_string(r.object)
                      : lastAlias.empty()      ? std::string()
                                               : "l" + lastAlias;
    size_t index = literals.size();
    // emplace leaves an existing key alone and returns its index, so literals hello, Print, hello
    // get 0, 1, 0. An index equal to literals.size() therefore marks a new one.
    if (!key.empty()) index = indexOf.emplace(key, index).first->second;
    if (index == literals.size()) literals.push_back(in.literal);
    if (index > 65535) Fail(in.pos, "more than 65536 literals");
    in.b = static_cast<uint32_t>(index);
  }

  std::vector<uint8_t> bytes = f.LayOut();
  SetClass(f.instructionsObject_, Symbol("instructions"));
  AppendBytes(f.instructionsObject_, std::move(bytes));

  Value literalsSlot = Value::Object(f.literalsObject_);
  // The reserved object is only marked omitted, not erased, because erasing it would shift the
  // indices of later objects. The code keeps the indices assigned above, so a replacement array
  // must follow that order.
  if (f.literalsOverride) {
    objects_[f.literalsObject_].omitted = true;
    literalsSlot = *f.literalsOverride;
  } else {
    SetClass(f.literalsObject_, Symbol("literals"));
    for (const Value& v : literals) AppendRef(f.literalsObject_, v);
  }

  Value argFrameSlot = Value::Object(f.argFrameObject_);
  if (f.argFrameOverride && f.nextArgFrame)
    Fail(f.pos_, ".nextArgFrame with .argFrame: the argument frame is given whole");
  if (f.argFrameOverride) {
    objects_[f.argFrameObject_].omitted = true;
    argFrameSlot = *f.argFrameOverride;
  } else {
    // The map names every slot, so the payload needs one Ref per name: slot 0 is appended first,
    // then nil for each of the others.
    SetClass(f.argFrameObject_, Map(Nil(), f.slotNames_));
    AppendRef(f.argFrameObject_, f.nextArgFrame ? *f.nextArgFrame : Nil());
    for (size_t k = 1; k < f.slotNames_.size(); k++) AppendRef(f.argFrameObject_, Nil());
  }

  int cb = f.codeBlockObject_;
  // Extending the range by one takes in the debugger slot's name, which has to stand right after
  // the regular names in the table.
  std::vector<std::string> cbNames(kCodeBlockSlotNames, kCodeBlockSlotNames + kCodeBlockSlotCount + (f.debuggerInfo ? 1 : 0));
  if (f.positions) cbNames.push_back(kPositionsSlotName);
  SetClass(cb, Map(Nil(), cbNames, 0));
  // The values must be appended in the order of cbNames, since position alone ties a value to its
  // name.
  AppendRef(cb, f.classOverride ? *f.classOverride : Symbol("CodeBlock"));
  AppendRef(cb, Value::Object(f.instructionsObject_));
  AppendRef(cb, literalsSlot);
  AppendRef(cb, argFrameSlot);
  AppendRef(cb, f.numArgsOverride ? *f.numArgsOverride : Integer(static_cast<int32_t>(f.numArgs_)));
  if (f.debuggerInfo) AppendRef(cb, *f.debuggerInfo);
  if (f.positions) AppendRef(cb, *f.positions);
}

}  // namespace pkgbuild
