// The object printer: one 8-bit text form for every value.
#include "printer/printer.h"

#include <cmath>
#include <cstdio>

#include "builtins/igfn_table.h"
#include "objects/frames.h"
#include "objects/stacks.h"
#include "objects/symbols.h"


namespace {

// printDepth is script-controlled, and arrays and binary classes may be
// cyclic: beyond this nesting level arrays print as "<array>" and other binary
// objects as "<binary>", so the host stack stays small. No real data nests so
// deep.
constexpr int32_t kPrintNestingLimit = 1024;

// Newton text stores line ends as 13; this system's streams use 10.
inline int OutputByte(uint32_t code) {
  uint8_t b = static_cast<uint8_t>(code);
  return b == 13 ? 10 : b;
}

int32_t PrintDepth() {
  if (!IsFrame(machine.globalFrame)) return 0;
  Ref name = MakeSymbol("printDepth");  // may move globalFrame: read it after
  Ref value = FindSlot(machine.globalFrame, name);
  return IsInteger(value) ? RefToInteger(value) : 0;
}

void PrintArray(Ref array, FILE* stream) {
  // The lookup may allocate the symbol (and so collect) only the first time in
  // a print: afterwards it exists and nothing else in the printer allocates,
  // so the address taken below stays good while the elements print.
  ParkRef(array);
  int32_t depth = PrintDepth();
  array = PopRef();
  if (depth < printLevel || printLevel > kPrintNestingLimit) {
    std::fputs("<array>", stream);
    return;
  }
  std::fputc('[', stream);
  Offset o = ObjectAddress(array);
  Ref cls = ClassWord(o);
  if (cls != NILREF && !SymbolIsNamed(cls, "array")) {
    PrintObject(cls, stream, true);
    std::fputs(": ", stream);
  }
  uint32_t n = SlotCount(o);
  for (uint32_t i = 0; i < n; i++) {
    // A print of nested arrays can be long, exponentially so when elements
    // repeat a cycle under a large printDepth: each element is a step, as a
    // branch is, so an interrupt or a step budget ends it.
    ScriptStep();
    if (i > 0) std::fputs(", ", stream);
    PrintObject(Slot(o, i), stream, true);
  }
  std::fputc(']', stream);
}

void PrintBinary(Ref value, FILE* stream, bool quote) {
  Offset o = ObjectAddress(value);
  if (IsString(value)) {
    if (quote) std::fputc('"', stream);
    uint32_t n = StringLength(value);
    for (uint32_t i = 0; i < n; i++) std::fputc(OutputByte(StringUnit(value, i)), stream);
    if (quote) std::fputc('"', stream);
  } else if (IsReal(value)) {
    RealText text;
    std::fputs(RealToString(value, text), stream);
  } else if (IsSymbol(value)) {
    std::fwrite(SymbolName(value), 1, SymbolNameLength(value), stream);
  } else if (printLevel > kPrintNestingLimit) {
    std::fputs("<binary>", stream);
  } else {
    // A class that is an array looks up printDepth, which may make its
    // symbol and move this object: read what it needs before.
    uint32_t length = PayloadSize(o);
    std::fputc('<', stream);
    Ref cls = ClassWord(o);
    if (!IsSymbol(cls)) std::fputs("Binary, class ", stream);
    PrintObject(cls, stream, true);
    std::fprintf(stream, ", length %lu>", static_cast<unsigned long>(length));
  }
}

void PrintValue(Ref value, FILE* stream, bool quote) {
  if (IsInteger(value)) {
    std::fprintf(stream, "%ld", static_cast<long>(RefToInteger(value)));
  } else if (value == TRUEREF) {
    std::fputs("TRUE", stream);
  } else if (value == NILREF) {
    std::fputs("NIL", stream);
  } else if (IsCharacter(value)) {
    if (quote) std::fputc('$', stream);
    std::fputc(OutputByte(CharacterCode(value)), stream);
  } else if (IsImmediate(value)) {
    std::fprintf(stream, "#%lX", static_cast<unsigned long>(value));
  } else if (IsPointer(value)) {
    switch (ObjectKind(ObjectAddress(value))) {
      case kBinaryKind: PrintBinary(value, stream, quote); break;
      case kArrayKind: PrintArray(value, stream); break;
      case kFrameKind: std::fputs("<frame>", stream); break;
      default: break;  // an object of another kind prints nothing
    }
  }
  // A magic pointer prints nothing.
}

}  // namespace

void PrintObject(Ref value, FILE* stream, bool quote) {
  printLevel++;
  PrintValue(value, stream, quote);
  printLevel--;
}

const char* RealToString(Ref real, RealText& text) {
  double v = RealValue(real);
  bool negative = std::signbit(v);
  if (std::isinf(v)) return negative ? "-1.#INF0" : "1.#INF0";
  if (std::isnan(v)) return negative ? "-1.#IND0" : "1.#QNAN";
  std::snprintf(text.text, sizeof text.text, "%g", v);
  return text.text;
}
