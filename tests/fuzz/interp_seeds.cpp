// Seed corpus of the interpreter fuzz targets from real programs:
//   fuzz-interp-seeds OUT_DIR a.pkg b.pkg ...
// takes each package's install script (devInstallScript, or theForm's
// _KTRInstallScript) and writes one input of the layout of interp_harness.h:
// its instruction bytes, and each literal replaced by the pool value most
// like it (the same word, a symbol of the same name, a string of the same
// text, a function of the same parameter count, else one of the same kind).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/fatal.h"
#include "host/reset.h"
#include "interp_harness.h"
#include "interpreter/calls.h"
#include "objects/frames.h"
#include "objects/symbols.h"
#include "package/loader.h"

namespace {

struct Refused {};

Ref Named(Ref frame, const char* name) { return FindSlotNamed(frame, FixedName{name, SymbolHash(name)}); }

// A coarse kind, and for functions their parameter count.
std::string KindOf(Ref r) {
  if (IsInteger(r)) return "integer";
  if (!IsPointer(r)) return "word";
  if (IsSymbol(r)) return "symbol";
  if (IsString(r)) return "string";
  if (IsReal(r)) return "real";
  if (IsFrame(r)) {
    Ref cls = Named(r, "class");
    if (SymbolIsNamed(cls, "CodeBlock")) return "func" + std::to_string(RefToInteger(Named(r, "numArgs")));
    return "frame";
  }
  if (IsArray(r)) return "array";
  return "binary";
}

bool SameValue(Ref a, Ref b) {
  if (a == b) return true;
  if (IsSymbol(a) && IsSymbol(b)) return SymbolEqual(a, b);
  if (IsString(a) && IsString(b)) {
    if (StringLength(a) != StringLength(b)) return false;
    for (uint32_t i = 0; i < StringLength(a); i++)
      if (StringUnit(a, i) != StringUnit(b, i)) return false;
    return true;
  }
  if (IsReal(a) && IsReal(b)) return RealValue(a) == RealValue(b);
  return false;
}

uint8_t PoolIndexFor(Ref value, Ref pool) {
  uint32_t n = SlotCount(ObjectAddress(pool)) - 1;  // element 0 is the marker
  int sameKind = -1, nil = 0;
  for (uint32_t i = 0; i < n && i < 256; i++) {
    Ref p = GetElement(pool, i + 1);
    if (SameValue(value, p)) return static_cast<uint8_t>(i);
    if (p == NILREF) nil = static_cast<int>(i);
    if (sameKind < 0 && KindOf(p) == KindOf(value)) sameKind = static_cast<int>(i);
  }
  return static_cast<uint8_t>(sameKind >= 0 ? sameKind : nil);
}

Ref InstallScript(Ref part) {
  Ref form = Named(part, "theForm");
  return IsFrame(form) ? Named(form, "_KTRInstallScript") : Named(part, "devInstallScript");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz-interp-seeds OUT_DIR package...\n");
    return 1;
  }
  if (!interp_fuzz::Initialize()) return 1;
  SetFatalErrorHook([](const std::string&) { throw Refused{}; });
  std::string harnessPath = std::string(argv[1]) + "/.harness.pkg";
  FILE* h = std::fopen(harnessPath.c_str(), "wb");
  if (h == nullptr) return 1;
  const std::vector<uint8_t>& harness = interp_fuzz::HarnessTemplate();
  std::fwrite(harness.data(), 1, harness.size(), h);
  std::fclose(h);
  int written = 0;
  for (int a = 2; a < argc; a++) {
    std::vector<uint8_t> seed(interp_fuzz::kHeaderBytes, 0);
    try {
      ResetMachine(8192);
      InstallPackage(harnessPath.c_str());
      InstallPackage(argv[a]);
      Ref pool = Named(PartFrame(0), "pool");
      Ref f = InstallScript(PartFrame(1));
      if (!SymbolIsNamed(Named(f, "class"), "CodeBlock")) continue;
      Ref code = Named(f, "instructions");
      Ref literals = Named(f, "literals");
      if (!IsBinary(code)) continue;
      seed[0] = (8192 - 1024) / 128;
      uint32_t n = IsArray(literals) ? SlotCount(ObjectAddress(literals)) : 0;
      for (uint32_t i = 0; i < interp_fuzz::kLiterals; i++)
        seed[1 + i] = PoolIndexFor(i < n ? GetElement(literals, i) : NILREF, pool);
      for (size_t i = 0; i < interp_fuzz::kSlotPicks; i++)
        seed[1 + interp_fuzz::kLiterals + i] = PoolIndexFor(NILREF, pool);
      Offset o = ObjectAddress(code);
      seed.insert(seed.end(), Payload(o), Payload(o) + PayloadSize(o));
    } catch (const Refused&) {
      continue;
    }
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    FILE* out = std::fopen((std::string(argv[1]) + "/" + name + ".seed").c_str(), "wb");
    if (out == nullptr) return 1;
    std::fwrite(seed.data(), 1, seed.size(), out);
    std::fclose(out);
    written++;
  }
  std::remove(harnessPath.c_str());
  std::printf("fuzz-interp-seeds: %d seeds\n", written);
  return 0;
}
