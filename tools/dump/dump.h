// ktr-dump internals: the package directory, the analysis of a loaded part,
// and the three views (person, ktr-asm source, raw objects). DumpFile is the
// whole tool for one file; main.cpp only parses the command line.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/instructions.h"
#include "objects/frames.h"
#include "objects/ref.h"

namespace ktrdump {

struct Options {
  enum class Mode { kPerson, kAsm, kRaw } mode = Mode::kPerson;
  std::string slotPath;  // person view: only the value at this path of the part frame
  bool full = false;     // binary objects in full instead of abbreviated
};

// Dumps one package file: text for standard output into `out`, diagnostics
// into `err`. Returns the exit code: 0 when everything was shown, 1 otherwise.
int DumpFile(const std::string& path, const Options& options, std::string& out, std::string& err);

// ---- The package directory ------------------------------------------------

struct PartEntry {
  uint32_t offset = 0, size = 0, size2 = 0;
  char type[4] = {0, 0, 0, 0};
  uint32_t reserved1 = 0, flags = 0;
  uint16_t infoOffset = 0, infoLength = 0;
  uint32_t reserved2 = 0;
};

struct Directory {
  uint64_t fileSize = 0;
  char signature[8] = {};
  char type[4] = {};
  uint32_t flags = 0, version = 0;
  uint16_t copyrightOffset = 0, copyrightLength = 0, nameOffset = 0, nameLength = 0;
  uint32_t size = 0, date = 0, reserved2 = 0, reserved3 = 0, directorySize = 0, numParts = 0;
  std::vector<PartEntry> parts;      // the entries that lie inside the file and the directory
  uint32_t variableStart = 0;        // file offset of the variable data
  std::vector<uint8_t> variable;     // variable data, up to the directory size or the file's end
  std::vector<std::string> problems; // what does not add up, in reading order
};

// Reads a file whole ("-" is standard input): regular files, pipes and
// devices alike. False (with a message) when it can't be read.
bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Reads the directory from the file's bytes. False (with a message) when it
// does not start with "package"; every other oddity is noted in `problems`.
bool ReadDirectory(const std::vector<uint8_t>& file, const std::string& path, Directory& dir, std::string& error);
// 16-bit text of the variable data named by an InfoRef, without its 0 unit.
// False when the reference runs outside the variable data.
bool InfoText(const Directory& dir, uint16_t offset, uint16_t length, std::vector<uint16_t>& units);
// Bytes of the variable data after everything a field names (a tool's
// signature), without the trailing zeros that rounding the directory size up
// to 8 would restore; `offset` is where they start in the variable data.
std::vector<uint8_t> ExtraDirectoryBytes(const Directory& dir, uint32_t* offset);
// Seconds since 1904-01-01 as "YYYY-MM-DD HH:MM:SS UTC", or "?".
std::string DateText(uint32_t seconds);
void PrintDirectory(const Directory& dir, std::string& out);

// ---- The loaded part -------------------------------------------------------

struct Part {
  Offset base = 0;          // arena offset of the part's first object
  uint32_t size = 0;
  uint32_t fileOffset = 0;  // file offset of the part data
  Ref root = NILREF;
};

// What ktr-dump knows of the objects reachable from the root: which can be
// written in the derived forms of ktr-asm, and how often each is referenced.
class Model {
 public:
  explicit Model(const Part& part);

  const Part& part() const { return part_; }
  bool InPart(Ref r) const;
  uint32_t FileOffset(Offset o) const { return part_.fileOffset + (o - part_.base); }
  const std::vector<Offset>& Reachable() const { return reachable_; }
  uint32_t ObjectCount() const { return objectCount_; }
  // Pointer Refs to the object from reachable objects (class words included).
  uint32_t RefCount(Offset o) const;

  bool IsSymbolValue(Ref r) const;      // written 'name: well-formed, hash as computed
  std::string SymbolText(Ref r) const;  // its name
  // Written "text" (class 'String) or string('string, "text") (its class a
  // symbol of another spelling): even length, 0 unit last.
  bool IsStringValue(Ref r) const;
  bool IsRealValue(Ref r) const;        // written as a number
  // The class ktr-asm's .map-class gets: that of the maps of most frames,
  // CodeBlock frames aside (0 when nothing says otherwise).
  int32_t MapClass() const { return mapClass_; }
  bool IsDerivedMap(Ref r) const;       // written map(...): ktr-asm makes the same object
  // A derived map of class 0 that a func's CodeBlock frame can have: the
  // five slots of a CodeBlock, or six with DebuggerInfo.
  bool IsCodeBlockMap(Ref r) const;
  bool IsFrameLiteral(Ref r) const;     // written {a: 1 | b: 2}, with .map-class N where it differs
  bool IsClassSymbol(Ref r, const char* exactName) const;
  // Looser forms of the person view: any array of symbols after a supermap
  // chain that ends in nil is a map, whatever its class and twins.
  bool IsPlainMap(Ref r) const;
  bool IsPlainFrame(Ref r) const;
  // A frame whose class slot is a symbol named CodeBlock (any case).
  bool IsCodeBlock(Ref r) const;

  // The maps of a frame literal, the one without a supermap first.
  std::vector<Offset> MapChain(Ref frame) const;
  // Slot names of a frame by position, from its map chain; empty names where
  // the map says nothing usable.
  std::vector<std::string> SlotNames(Ref frame) const;
  // The named slot of a frame of the part, looked up as the machine does.
  SlotLookup FindSlot(Ref frame, const char* name) const;

 private:
  void Walk();
  void ChooseMapClass();
  void FindDerivedMaps();
  bool MapCandidate(Offset o) const;
  bool CodeBlockShape(Offset map) const;

  Part part_;
  std::vector<Offset> reachable_;
  uint32_t objectCount_ = 0;
  std::unordered_map<Offset, uint32_t> refCounts_;
  std::unordered_set<Offset> derivedMaps_;
  int32_t mapClass_ = 0;
};

// ---- Bytecode ----------------------------------------------------------------

struct Instruction {
  enum class Status : uint8_t { kOk, kInvalidOpcode, kInvalidSimple, kTruncated };
  uint32_t at = 0, length = 1;
  uint8_t opcode = 0;
  uint32_t b = 0;
  bool longForm = false;  // the three-byte form
  Status status = Status::kOk;
  const char* mnemonic = nullptr;  // set when kOk
  Operand operand = Operand::kNone;
};

// Splits instruction bytes as the instruction loop reads them.
std::vector<Instruction> Decode(const uint8_t* code, uint32_t size);
const char* PrimitiveName(uint32_t index);  // null beyond the table

// ---- Views -----------------------------------------------------------------

// The value as person-readable text (person) or as ktr-asm source (asm).
// Returns false with a message when the value can't be written as source.
bool PrintValue(const Model& model, Ref value, bool asSource, bool full, int indent, std::string& out,
                std::string& error);
void PrintRaw(const Model& model, bool full, std::string& out);

// Text helpers shared by the views.
std::string Hex(uint32_t value, int digits);
std::string SymbolLiteral(const std::string& name);  // 'name or '|odd name|
std::string SlotNameText(const std::string& name);   // name or '|odd name|
std::string StringLiteral(const std::vector<uint16_t>& units);
std::string ImmediateText(Ref r);  // integers, characters, nil, true, @N, #0x...

}  // namespace ktrdump
