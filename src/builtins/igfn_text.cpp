// Built-in global functions on strings, symbols and standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "builtins/igfn_table.h"
#include "objects/fatal.h"
#include "objects/heap.h"
#include "objects/stacks.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"
#include "printer/printer.h"

namespace {

constexpr uint32_t kMaxInternLength = 254;

// A string object whose units hold the low bytes of a text. Both the length
// and the text are asked for only after the allocations they may precede, since
// a symbol's name may lie in the heap and move.
template <typename Length, typename Text>
Ref NewStringFrom(Length length, Text text) {
  ParkRef(MakeSymbolRemembered("String", machine.caches.symbols.madeString));
  uint32_t n = length();
  if (n > kMaxPayloadSize / 2) FatalError("NewStringFromText: text too long");
  Offset o = AllocateWrittenObject(2 * n, kBinaryKind);
  ClassWord(o) = PopRef();
  const char* t = text();
  uint8_t* p = Payload(o);
  for (uint32_t i = 0; i < n; i++) {
    p[2 * i] = 0;
    p[2 * i + 1] = static_cast<uint8_t>(t[i]);
  }
  return PointerRef(o);
}

}  // namespace

uint32_t SymbolNameLength(Ref symbol) {
  uint32_t payload = PayloadSize(ObjectAddress(symbol));
  if (payload <= 4) return 0;
  return static_cast<uint32_t>(strnlen(SymbolName(symbol), payload - 4));
}

Ref NewStringFromText(const char* text) {
  return NewStringFrom([text] { return static_cast<uint32_t>(std::strlen(text)); },
                       [text] { return text; });
}

void StringArgumentText(Ref s, uint32_t limit, char* buffer, const char* notString, const char* tooLong) {
  if (!IsString(s)) FatalError(notString);
  uint32_t length = StringLength(s);
  if (length > limit) FatalError(tooLong);
  CopyStringText(s, buffer, length);
}

Ref IgfnStrLen() {
  Ref a = machine.IgfnArgs[0];
  if (!IsString(a)) FatalError("IgfnStrLen: not a string");
  return IntegerToRef(static_cast<int32_t>(StringLength(a)));
}

Ref IgfnIntern() {
  char name[kMaxInternLength + 1];
  // Copied before MakeSymbol may move the string.
  StringArgumentText(machine.IgfnArgs[0], kMaxInternLength, name, "IgfnIntern: expected a string",
                     "IgfnIntern: string must be 254 or less characters long");
  return MakeSymbol(name);
}

Ref Igfn_SymbolName() {
  if (!IsSymbol(machine.IgfnArgs[0])) FatalError("Igfn_SymbolName: not a symbol");
  return NewStringFrom([] { return SymbolNameLength(machine.IgfnArgs[0]); },
                       [] { return SymbolName(machine.IgfnArgs[0]); });
}

Ref Igfn_RealNumberStr() {
  Ref a = machine.IgfnArgs[0];
  if (!IsReal(a)) FatalError("Igfn_RealNumberStr: not a real");
  RealText text;
  return NewStringFromText(RealToString(a, text));
}

// One byte of standard input read as a text stream: 13 is dropped and the next
// byte taken, 26 ends the input, a line feed gives the character 13.
Ref IgfnGetChar() {
  std::fflush(stdout);  // a prompt written before the read is seen
  for (;;) {
    errno = 0;
    int c = std::getc(stdin);
    if (c == EOF) {
      bool interrupted = std::ferror(stdin) && errno == EINTR;
      CheckInterrupt();
      if (!interrupted) return NILREF;
      std::clearerr(stdin);
      continue;
    }
    if (c == 13) continue;
    if (c == 26) {
      std::ungetc(c, stdin);  // end of input stays the end
      return NILREF;
    }
    return MakeCharacter(c == 10 ? 13u : static_cast<uint32_t>(c));
  }
}
