// The machine state's one list of roots: every root, in the documented order,
// and nothing above the stack tops or past the loaded packages.
#include <vector>

#include "heap_fixtures.h"
#include "objects/machine.h"

namespace {

TEST(Machine, ForEachRootVisitsEveryRootInOrder) {
  ResetMachineState();
  uint32_t next = 1;
  auto tag = [&next](Ref& r) { r = IntegerToRef(static_cast<int32_t>(next++)); };
  machine.refStackTop = 1;
  tag(machine.refStack[0]);
  tag(machine.refStack[1]);
  machine.refStack[2] = IntegerToRef(-1);  // above the top
  machine.functionStackTop = 1;
  for (int i = 0; i < 2; i++) {
    FunctionStackEntry& e = machine.functionStack[i];
    tag(e.function);
    tag(e.argFrame);
    tag(e.receiver);
    tag(e.implementor);
    tag(e.name);
  }
  machine.functionStack[2].function = IntegerToRef(-1);
  for (Ref& word : machine.IgfnArgs) tag(word);
  machine.packageCount = 2;
  tag(machine.PackageTable[0].packageFrame);
  tag(machine.PackageTable[1].packageFrame);
  machine.PackageTable[2].packageFrame = IntegerToRef(-1);
  tag(machine.globalFrame);
  tag(machine.globalFunctions);

  std::vector<Ref> seen;
  ForEachRoot([&seen](Ref& r) { seen.push_back(r); });
  ASSERT_EQ(seen.size(), next - 1);
  for (uint32_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[i], IntegerToRef(static_cast<int32_t>(i + 1))) << i;
  ResetMachine(8192);
}

}  // namespace
