// The run sequence: the global frames, then every package's install script in
// command-line order, then the remove scripts in reverse order.
#include "host/run_sequence.h"

#include "builtins/igfn_table.h"
#include "interpreter/calls.h"
#include "interpreter/construct.h"
#include "interpreter/loop.h"
#include "objects/fatal.h"
#include "objects/frames.h"
#include "objects/inheritance.h"
#include "objects/stacks.h"
#include "objects/symbols.h"
#include "package/loader.h"

namespace {

const FixedName kTheFormName = {"theForm", SymbolHash("theForm"), 0, 5};
constexpr Ref kMapClass = 2u << 2;  // the integer 2: the map flags of every map made here

// A frame with no slots on a map of its own, left on the ref stack.
void PushEmptyFrame() {
  PushRef(NILREF);
  PushRef(kMapClass);
  InsMakeArray(1);
  InsMakeFrame(0);
}

// The part frame of package i; a package whose root holds no frame there
// can't be sent its scripts.
Ref CheckedPartFrame(int i) {
  Ref part = PartFrame(i);
  if (!IsFrame(part)) FatalError("StartInstallScript: the part frame is not a frame");
  return part;
}

// A missing or nil `theForm` is no form.
Ref FormOf(Ref part) { return FindSlotNamed(part, kTheFormName); }

}  // namespace

void CreateGlobalFrame() {
  for (Ref& word : machine.IgfnArgs) word = NILREF;
  machine.globalFrame = NILREF;
  machine.globalFunctions = NILREF;

  PushEmptyFrame();
  machine.globalFunctions = PopRef();

  PushRef(machine.globalFunctions);
  PushRef(NILREF);  // vars: the frame itself, stored below
  PushRef(IntegerToRef(0));
  PushRef(NILREF);
  PushRef(MakeSymbol("functions"));
  PushRef(MakeSymbol("vars"));
  PushRef(MakeSymbol("printDepth"));
  PushRef(kMapClass);
  InsMakeArray(4);
  InsMakeFrame(3);
  machine.globalFrame = PopRef();
  SetArrayElement(machine.globalFrame, 1, machine.globalFrame);
}

void StartInstallScript(int i) {
  machine.refStackTop = -1;
  Ref part = CheckedPartFrame(i);
  PushEmptyFrame();
  machine.PackageTable[i].packageFrame = PopRef();
  // Package objects never move; the package frame is read from its root
  // after the symbol is made.
  Ref form = FormOf(part);
  if (form == NILREF) {
    Ref message = MakeSymbol("devInstallScript");
    PushRef(part);
    PushRef(machine.PackageTable[i].packageFrame);
    PushRef(part);
    PushRef(message);
    PushFunction(kSend, 2);
  } else {
    Ref message = MakeSymbol("_KTRInstallScript");
    PushRef(machine.PackageTable[i].packageFrame);
    PushRef(form);
    PushRef(message);
    PushFunction(kSend, 1);
  }
}

bool StartRemoveScript(int i) {
  machine.refStackTop = -1;
  Ref part = CheckedPartFrame(i);
  Ref form = FormOf(part);
  Ref message = MakeSymbol(form == NILREF ? "devRemoveScript" : "_KTRRemoveScript");
  PushRef(machine.PackageTable[i].packageFrame);
  PushRef(form == NILREF ? part : form);
  PushRef(message);
  PushFunction(kSendIfDefined, 1);
  return machine.functionStackTop == 0;
}

void RunSequence() {
  CreateGlobalFrame();
  for (int i = 0; i < machine.packageCount; i++) {
    StartInstallScript(i);
    InstructionLoop();
  }
  for (int i = machine.packageCount - 1; i >= 0; i--) {
    if (StartRemoveScript(i)) InstructionLoop();
  }
}
