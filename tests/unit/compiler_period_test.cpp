// The period compiler's code for the three scripts of Gauges.pkg whose source
// survives (../shared/realpkgs/sources): ktr-nsc compiles that source to the
// same instruction bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "host/reset.h"
#include "objects/frames.h"
#include "objects/ref.h"
#include "objects/symbols.h"
#include "package/loader.h"
#include "test_support.h"

namespace {

const std::string kFolder = KTR_SOURCE_DIR "/../shared/realpkgs";
const char* const kScripts[] = {"changedSlider", "textChanged", "viewSetupFormScript"};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The instruction bytes of the function in slot `name` of any frame of the
// package, or empty.
std::vector<uint8_t> InstructionsOf(int package, const char* name) {
  const PackageEntry& e = machine.PackageTable[package];
  for (uint32_t p = 0; p < e.partSize; p += RoundUp8(ObjectSize(e.partBase + p))) {
    Offset o = e.partBase + p;
    if (ObjectKind(o) != kFrameKind) continue;
    SlotLookup slot = LookUpSlotByName(PointerRef(o), SymbolHash(name), name);
    Ref f = slot.value;
    if (!slot.found || !IsFrame(f) || SlotCount(ObjectAddress(f)) < 2) continue;
    Ref code = GetElement(f, 1);
    if (!IsPointer(code) || ObjectKind(ObjectAddress(code)) != kBinaryKind) continue;
    const uint8_t* bytes = Payload(ObjectAddress(code));
    return std::vector<uint8_t>(bytes, bytes + PayloadSize(ObjectAddress(code)));
  }
  return {};
}

TEST(CompilerPeriodShapes, GaugesScriptsCompileToThePeriodBytes) {
  struct stat info;
  if (stat(kFolder.c_str(), &info) != 0) GTEST_SKIP() << kFolder << " is absent";
  // The three sources as methods of one part frame.
  std::string source = "{";
  for (const char* name : kScripts) {
    std::string text = ReadText(kFolder + "/sources/Gauges-" + name + ".ns");
    while (!text.empty() && (text.back() == ';' || text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    source += std::string(name) + ": " + text + ",\n";
  }
  source += "}";
  NsCompileResult compiled = CompileNewtonScript({{"gauges.ns", source}}, "gauges");
  ASSERT_TRUE(compiled.ok) << compiled.diagnostics;

  ResetMachine(8192);
  std::string gauges = kFolder + "/Gauges.pkg";
  InstallPackage(gauges.c_str());
  InstallPackageBytes(compiled.package, "gauges.ns");
  for (const char* name : kScripts) {
    std::vector<uint8_t> period = InstructionsOf(0, name);
    ASSERT_FALSE(period.empty()) << name;
    EXPECT_EQ(InstructionsOf(1, name), period) << name;
  }
}

}  // namespace
