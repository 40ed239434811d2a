// Source positions of compiled functions: the table ktr-nsc stores in a
// CodeBlock's own last slot (kPositionsSlotName, objects/codeblock.h), and
// how the function-stack dumps read it. Nothing reads it while a program
// runs; a dump reads it for each entry whose function has one.
//
// The table is one binary object, all numbers unsigned LEB128 (at most 32
// bits), line steps zigzag-coded:
//   file count, then each file name (length, UTF-8 bytes);
//   the function's recorded name (length, bytes; 0 for an anonymous one);
//   the function's own position: file index, line, column;
//   then entries to the end, each the position from one instruction on:
//     one byte below 0xC0: instruction step * 48 + column step + 24, on the
//       same line (steps of 0 to 3 instructions, -24 to 23 columns);
//     or 0xC0 (0xC1 when a file index follows), instruction step, [file
//       index], line step, column.
// Instructions are counted, not their bytes, so the table depends only on
// the instruction list and not on how its branches are laid out. The state
// before the first entry is instruction 0 at the function's own position.
//
// The reading side allocates nothing and follows a Ref only into memory known
// to hold objects, so the console interrupt's handler may use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/codeblock.h"
#include "objects/machine.h"


struct SourcePosition {
  uint32_t file = 0;  // index into the table's files
  uint32_t line = 1;
  uint32_t column = 1;
};

// ---- Writing (the compiler) ----

struct PositionEntry {
  uint32_t instruction;  // index in the function's instruction list
  SourcePosition pos;
};

// Entries in instruction order; an entry that repeats the position in force is left out.
std::vector<uint8_t> EncodePositionTable(const std::vector<std::string>& files, const std::string& name,
                                         SourcePosition function, const std::vector<PositionEntry>& entries);

// ---- Reading ----

struct PositionTable {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  uint32_t fileCount = 0;
  uint32_t filesAt = 0;   // offset of the first file name's length
  const uint8_t* name = nullptr;
  uint32_t nameLength = 0;
  SourcePosition function;
  uint32_t entriesAt = 0;  // offset of the first entry
};

// Parses the header and checks the entries; false for bytes that are not a
// well-formed table.
bool ReadPositionTable(const uint8_t* bytes, uint32_t size, PositionTable* table);
// File `index`'s name; false when there is none.
bool PositionFileName(const PositionTable& table, uint32_t index, const uint8_t** name, uint32_t* length);

// Walks the entries: each call gives the next one; false at the end or at a malformed one.
struct PositionCursor {
  uint32_t at = 0;  // 0: not started
  uint32_t instruction = 0;
  SourcePosition pos;
  bool malformed = false;  // the walk ended at an entry that is cut short
};
bool NextPosition(const PositionTable& table, PositionCursor* cursor);
// The position in force at instruction `index`; false when the entries are malformed.
bool PositionOfInstruction(const PositionTable& table, uint32_t index, SourcePosition* pos);

// "a.ns:4:12", or "4:12" without the file name.
std::string PositionText(const PositionTable& table, SourcePosition pos, bool withFile);

// The listings' words beside each instruction, taken in order from 0: the
// position where it starts a new one ("3:9", with the file where it is not
// the function's own), else nothing.
class PositionListing {
 public:
  explicit PositionListing(const PositionTable& table);
  std::string Beside(uint32_t instruction);
  // For ktr-asm source: the same as a comment ("  ; at 3:9") at the end of
  // the instruction's first line, which starts at `lineStart` of `text`,
  // from `column` of it on. A comment the line holds already takes it in.
  void Comment(uint32_t instruction, std::string& text, size_t lineStart, size_t column);

 private:
  const PositionTable& table_;
  PositionCursor cursor_;
  bool more_;
  bool first_ = true;
  SourcePosition now_, shown_;
};

// Whether [o, o + size) lies in the heap or in a loaded package's block.
bool InsideObjectMemory(Offset o, uint32_t size);

// The table of a function-stack entry's function, when its CodeBlock has one.
bool EntryPositionTable(const FunctionStackEntry& e, PositionTable* table);

// The dumps' words for an entry, written through `sink` (no allocation):
// the name of an entry that has none of its own (the recorded name, or
// "<func at a.ns:4:12>"), and " at a.ns:LINE:COL" of the instruction that was
// running: the one that ends at the entry's next pc (the failing instruction
// at the top, the call below it). Each is false, writing nothing, for a
// function without a table.
using TextSink = void (*)(const char* text, size_t length, void* context);
bool WriteRecordedName(const FunctionStackEntry& e, TextSink sink, void* context);
bool WriteRunningPosition(const FunctionStackEntry& e, TextSink sink, void* context);
