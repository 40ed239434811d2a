// A pending interrupt ends the machine's long loops where they can stop, not
// only the next branch of a script; and the step budget of the fuzz targets
// ends any script.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "heap_fixtures.h"
#include "host/interrupt.h"
#include "printer/printer.h"

namespace {

constexpr char kInterrupted[] = "Win32CtrlHandler: quitting on user's request\n";

class InterruptTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    gcTorture = false;
  }
};

TEST_F(InterruptTest, LongLoopsOfTheMachineHonourAPendingInterrupt) {
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a collection", [] { GCEntryPoint(); }},
      {"a print of an array",
       [] {
         FILE* sink = std::tmpfile();
         PrintObject(machine.refStack[0], sink, true);
         std::fclose(sink);
       }},
  };
  for (const Case& c : cases) {
    Reset(8192);
    int a = Keep(NewObject(kArrayKind, NILREF, {IntegerToRef(1), IntegerToRef(2)}));
    NewBinary(NILREF, 40);  // garbage for the collection to slide over
    Keep(NewObject(kArrayKind, NILREF, {machine.refStack[a]}));
    interruptRequested = 1;
    SCOPED_TRACE(c.what);
    EXPECT_FATAL(c.run(), kInterrupted);
    interruptRequested = 0;
  }
  Reset(8192);
}

}  // namespace
