// The built-in global functions of the printer: Print, Write, _PrintFrameMap.
#include <cstdio>

#include "builtins/igfn_table.h"
#include "printer/printer.h"

Ref IgfnPrint() {
  PrintObject(machine.IgfnArgs[0], stdout, true);
  std::fputc('\n', stdout);
  return NILREF;
}

Ref IgfnWrite() {
  PrintObject(machine.IgfnArgs[0], stdout, false);
  return NILREF;
}

// The slot names of the frame's own map, each followed by a tab; the
// supermap link and the supermaps' names are not shown.
Ref Igfn_PrintFrameMap() {
  if (!IsFrame(machine.IgfnArgs[0])) {
    std::fflush(stdout);  // keeps the two streams in order on one console
    std::fputs("*** Igfn_PrintFrameMap: Not a frame\n", stderr);
    return NILREF;
  }
  // The map is taken afresh from the argument word for every name.
  for (uint32_t i = 1;; i++) {
    Ref map = ClassWord(ObjectAddress(machine.IgfnArgs[0]));
    if (!IsArray(map) || i >= SlotCount(ObjectAddress(map))) break;
    PrintObject(GetElement(map, i), stdout, false);
    std::fputc('\t', stdout);
  }
  std::fputc('\n', stdout);
  return TRUEREF;
}
