#include "objects/ref.h"

#include <cstring>

#include "objects/heap.h"
#include "objects/stacks.h"
#include "objects/symbols.h"

bool IsString(Ref r) {
  return IsBinary(r) && SymbolIsNamed(ClassWord(ObjectAddress(r)), "String");
}

bool IsReal(Ref r) {
  return IsBinary(r) && PayloadSize(ObjectAddress(r)) == 8 &&
         SymbolIsNamed(ClassWord(ObjectAddress(r)), "Real");
}

void StoreRealBytes(uint8_t* payload, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; i++) payload[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

Ref MakeReal(double value) {
  ParkRef(MakeSymbol("Real"));
  Offset o = AllocateObject(8, kBinaryKind);
  ClassWord(o) = PopRef();
  StoreRealBytes(Payload(o), value);
  return PointerRef(o);
}

double RealValue(Ref r) {
  const uint8_t* p = Payload(ObjectAddress(r));
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = (bits << 8) | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t StringUnit(Ref r, uint32_t i) {
  const uint8_t* p = Payload(ObjectAddress(r)) + 2 * i;
  return (uint32_t{p[0]} << 8) | p[1];
}

uint32_t StringLength(Ref r) {
  uint32_t n = PayloadSize(ObjectAddress(r)) / 2;
  if (n >= 1 && StringUnit(r, n - 1) == 0) return n - 1;
  return n;
}

void CopyStringText(Ref r, char* buffer, uint32_t n) {
  const uint8_t* p = Payload(ObjectAddress(r));
  for (uint32_t i = 0; i < n; i++) buffer[i] = static_cast<char>(p[2 * i + 1]);
  buffer[n] = 0;
}
