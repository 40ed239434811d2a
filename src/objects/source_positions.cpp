/*
 * Packs the source positions of a function's instructions into a byte table and reads them back
 * for listings and stack dumps. EncodePositionTable writes a header and then each change of
 * position relative to the last entry written; NextPosition undoes this, so the two must change
 * together. ReadPositionTable has to fill a PositionTable before the other readers use it, and
 * checks the entries by walking them once. The PositionTable points into the caller's bytes, which
 * must stay in place while it is used.
 */
#include "objects/source_positions.h"

#include "formats/codeblock.h"

namespace {

// The short entry, one byte below kLongEntry: the same file and line, up to
// three instructions on, the column at most 24 back or 23 on. Most entries
// are such steps inside one line.
constexpr uint32_t kShortSteps = 4;
constexpr uint32_t kShortColumns = 48;
constexpr int64_t kShortColumnBack = 24;
constexpr uint8_t kLongEntry = kShortSteps * kShortColumns;  // 0xC0
constexpr uint8_t kLongEntryWithFile = kLongEntry + 1;

void PutNumber(std::vector<uint8_t>& out, uint32_t v) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 becomes
  // 0xAC 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
  PutNumber(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

uint32_t ZigZag(int64_t step) {
  // The sign moves into the lowest bit so that small steps either way stay short: 2 gives 4, -1
  // gives 1 and -3 gives 5.
  return static_cast<uint32_t>(step < 0 ? ((-step - 1) << 1) | 1 : step << 1);
}

bool GetNumber(const uint8_t* bytes, uint32_t size, uint32_t* at, uint32_t* value) {
  uint32_t v = 0;
  // Five bytes at most. *at moves on even when the read fails, while *value is set only on
  // success.
  for (int shift = 0; shift < 35; shift += 7) {
    if (*at >= size) return false;
    uint8_t b = bytes[(*at)++];
    if (shift == 28 && b > 0x0F) return false;  // beyond 32 bits
    v |= static_cast<uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

bool SkipText(const uint8_t* bytes, uint32_t size, uint32_t* at, uint32_t* length) {
  // The length is held against the bytes left instead of being added to *at first, since that sum
  // could wrap.
  if (!GetNumber(bytes, size, at, length) || *length > size - *at) return false;
  *at += *length;
  return true;
}

// The object a Ref names, when its header and its whole extent lie in object memory.
bool ObjectAt(Ref r, uint8_t kind, Offset* o) {
  // The header must be known to lie in object memory before ObjectKind and ObjectSize read it.
  if (!IsPointer(r) || !InsideObjectMemory(ObjectAddress(r), kHeaderSize)) return false;
  *o = ObjectAddress(r);
  return ObjectKind(*o) == kind && ObjectSize(*o) >= kHeaderSize && InsideObjectMemory(*o, ObjectSize(*o));
}

// A symbol whose name is `text` (ignoring ASCII case, as symbols compare).
bool SymbolNamed(Ref r, const char* text) {
  Offset o;
  if (!ObjectAt(r, kBinaryKind, &o) || ClassWord(o) != kSymbolClass || PayloadSize(o) < 4) return false;
  const uint8_t* name = Payload(o) + 4;
  uint32_t limit = PayloadSize(o) - 4;
  // The limit stops a name without a terminator at the payload's end. `text` needs no bound,
  // because its terminator either matches the name's or ends the loop as a difference.
  for (uint32_t k = 0;; k++) {
    if (k >= limit) return false;
    uint8_t a = name[k], b = static_cast<uint8_t>(text[k]);
    if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 32);
    if (a != b) return false;
    if (a == 0) return true;
  }
}

void Write(TextSink sink, void* context, const char* text) {
  size_t n = 0;
  while (text[n] != 0) n++;
  sink(text, n, context);
}

void WriteNumber(TextSink sink, void* context, uint32_t value) {
  char digits[12];
  int n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  sink(digits + n, sizeof digits - static_cast<size_t>(n), context);
}

// "a.ns:4:12"
void WritePosition(const PositionTable& t, SourcePosition pos, TextSink sink, void* context) {
  const uint8_t* name;
  uint32_t length;
  if (PositionFileName(t, pos.file, &name, &length))
    sink(reinterpret_cast<const char*>(name), length, context);
  else
    Write(sink, context, "?");
  Write(sink, context, ":");
  WriteNumber(sink, context, pos.line);
  Write(sink, context, ":");
  WriteNumber(sink, context, pos.column);
}

// The number of the instruction that holds byte pc - 1 of the function's
// code, from the instruction forms' lengths (3 bytes when B is 7, else 1).
bool RunningInstruction(const FunctionStackEntry& e, uint32_t* index) {
  Offset f, code;
  if (!ObjectAt(e.function, kFrameKind, &f) || SlotCount(f) <= kInstructionsSlot ||
      !ObjectAt(Slot(f, kInstructionsSlot), kBinaryKind, &code))
    return false;
  const uint8_t* bytes = Payload(code);
  uint32_t size = PayloadSize(code), pc = e.pc;
  uint32_t at = 0, k = 0;
  // With instructions of 1, 3 and 1 bytes and pc 4, the first ends at 1 and the second at 4, which
  // is not below pc, so k stays 1.
  while (at < size) {
    uint32_t next = at + ((bytes[at] & 7u) == 7u ? 3 : 1);
    if (next >= pc) break;
    at = next;
    k++;
  }
  *index = k;
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePositionTable(const std::vector<std::string>& files, const std::string& name,
                                         SourcePosition function, const std::vector<PositionEntry>& entries) {
  std::vector<uint8_t> out;
  PutNumber(out, static_cast<uint32_t>(files.size()));
  for (const std::string& f : files) PutText(out, f);
  PutText(out, name);
  PutNumber(out, function.file);
  PutNumber(out, function.line);
  PutNumber(out, function.column);
  uint32_t instruction = 0;
  SourcePosition now = function;
  for (const PositionEntry& e : entries) {
    // A skipped entry leaves `instruction` and `now` alone, so the next step counts from the last
    // entry written, as the reader will count it.
    if (e.pos.file == now.file && e.pos.line == now.line && e.pos.column == now.column) continue;
    uint32_t step = e.instruction - instruction;
    int64_t columnStep = int64_t{e.pos.column} - int64_t{now.column};
    if (e.pos.file == now.file && e.pos.line == now.line && step < kShortSteps && columnStep >= -kShortColumnBack &&
        columnStep < kShortColumns - kShortColumnBack) {
      // Two instructions on and 5 columns right gives 2 * 48 + 5 + 24 = 125; NextPosition gets
      // them back as 125 / 48 = 2 and 125 % 48 - 24 = 5.
      out.push_back(static_cast<uint8_t>(step * kShortColumns + static_cast<uint32_t>(columnStep + kShortColumnBack)));
    } else {
      bool file = e.pos.file != now.file;
      out.push_back(file ? kLongEntryWithFile : kLongEntry);
      PutNumber(out, step);
      if (file) PutNumber(out, e.pos.file);
      PutNumber(out, ZigZag(int64_t{e.pos.line} - int64_t{now.line}));
      PutNumber(out, e.pos.column);
    }
    instruction = e.instruction;
    now = e.pos;
  }
  return out;
}

bool ReadPositionTable(const uint8_t* bytes, uint32_t size, PositionTable* t) {
  t->bytes = bytes;
  t->size = size;
  uint32_t at = 0, length;
  if (!GetNumber(bytes, size, &at, &t->fileCount)) return false;
  t->filesAt = at;
  for (uint32_t k = 0; k < t->fileCount; k++)
    if (!SkipText(bytes, size, &at, &length)) return false;
  if (!SkipText(bytes, size, &at, &t->nameLength)) return false;
  t->name = bytes + at - t->nameLength;
  if (!GetNumber(bytes, size, &at, &t->function.file) || !GetNumber(bytes, size, &at, &t->function.line) ||
      !GetNumber(bytes, size, &at, &t->function.column))
    return false;
  t->entriesAt = at;
  PositionCursor c;  // a table is used whole or not at all
  // The cursor starts from entriesAt and the function's position, so both must be set by now. Each
  // entry takes at least one byte, so the walk ends.
  while (NextPosition(*t, &c)) {
  }
  return !c.malformed;
}

bool PositionFileName(const PositionTable& t, uint32_t index, const uint8_t** name, uint32_t* length) {
  if (index >= t.fileCount) return false;
  uint32_t at = t.filesAt;
  for (uint32_t k = 0;; k++) {
    if (!SkipText(t.bytes, t.size, &at, length)) return false;
    if (k == index) break;
  }
  *name = t.bytes + at - *length;
  return true;
}

bool NextPosition(const PositionTable& t, PositionCursor* c) {
  // Offset 0 can mean not started because the header takes at least five bytes, so no entry lies
  // there.
  if (c->at == 0) {
    c->at = t.entriesAt;
    c->instruction = 0;
    c->pos = t.function;
  }
  if (c->at >= t.size || c->malformed) return false;
  uint8_t first = t.bytes[c->at++];
  if (first < kLongEntry) {
    c->instruction += first / kShortColumns;
    c->pos.column += first % kShortColumns - kShortColumnBack;  // wraps as a 32-bit step
    return true;
  }
  // `file` starts as the current one, for entries that carry none. A malformed entry leaves the
  // cursor's position as it was.
  uint32_t step, file = c->pos.file, line, column;
  if (first > kLongEntryWithFile || !GetNumber(t.bytes, t.size, &c->at, &step) ||
      (first == kLongEntryWithFile && !GetNumber(t.bytes, t.size, &c->at, &file)) ||
      !GetNumber(t.bytes, t.size, &c->at, &line) || !GetNumber(t.bytes, t.size, &c->at, &column)) {
    c->malformed = true;
    return false;
  }
  // Undoes ZigZag: 5 is odd, so ~2 is added, which is -3 in 32 bits; 4 adds 2.
  uint32_t lineStep = (line & 1) != 0 ? ~(line >> 1) : line >> 1;  // wraps as a 32-bit step
  c->instruction += step;
  c->pos.file = file;
  c->pos.line += lineStep;
  c->pos.column = column;
  return true;
}

bool PositionOfInstruction(const PositionTable& t, uint32_t index, SourcePosition* pos) {
  PositionCursor c;
  *pos = t.function;
  // With entries at 3 and 7, index 5 stops at 7 and keeps the position from 3, while index 1 keeps
  // the function's own.
  while (NextPosition(t, &c)) {
    if (c.instruction > index) return true;
    *pos = c.pos;
  }
  return !c.malformed;
}

std::string PositionText(const PositionTable& t, SourcePosition pos, bool withFile) {
  std::string text;
  const uint8_t* name;
  uint32_t length;
  // ReadPositionTable does not hold file indices against the file count, so one without a name
  // shows as "?".
  if (withFile)
    text = (PositionFileName(t, pos.file, &name, &length) ? std::string(reinterpret_cast<const char*>(name), length)
                                                         : std::string("?")) +
           ":";
  return text + std::to_string(pos.line) + ":" + std::to_string(pos.column);
}

// The listing keeps a reference, so the table must outlive it.
PositionListing::PositionListing(const PositionTable& table)
    : table_(table), more_(NextPosition(table, &cursor_)), now_(table.function), shown_(table.function) {}

std::string PositionListing::Beside(uint32_t instruction) {
  // cursor_ stays one entry ahead of now_, the position in force. The walk never goes back, so
  // instructions must come in rising order.
  for (; more_ && cursor_.instruction <= instruction; more_ = NextPosition(table_, &cursor_)) now_ = cursor_.pos;
  bool changed = first_ || now_.file != shown_.file || now_.line != shown_.line || now_.column != shown_.column;
  first_ = false;
  shown_ = now_;
  return changed ? PositionText(table_, now_, now_.file != table_.function.file) : std::string();
}

void PositionListing::Comment(uint32_t instruction, std::string& text, size_t lineStart, size_t column) {
  std::string at = Beside(instruction);
  if (at.empty()) return;
  size_t end = text.find('\n', lineStart);
  if (end == std::string::npos) end = text.size();
  // A line of 18 characters with column 30 gets 12 spaces; a line already that long gets none.
  size_t width = end - lineStart;
  text.insert(end, (width < column ? std::string(column - width, ' ') : std::string()) + "  ; at " + at);
}

bool InsideObjectMemory(Offset o, uint32_t size) {
  // 64 bits keep a large size from wrapping the end round to a low address that would pass.
  uint64_t end = uint64_t{o} + size;
  if (o >= machine.heapStart && end <= machine.heapFrontier) return true;
  int count = machine.packageCount;
  for (int i = 0; i < count && i < kPackageTableSize; i++) {
    const PackageEntry& p = machine.PackageTable[i];
    if (o >= p.block && end <= uint64_t{p.block} + p.blockSize) return true;
  }
  return false;
}

// The CodeBlock's last slot, when its map (without a supermap) names it
// kPositionsSlotName and it holds a well-formed table.
bool EntryPositionTable(const FunctionStackEntry& e, PositionTable* table) {
  Offset f, map, bytes;
  if (!ObjectAt(e.function, kFrameKind, &f) || SlotCount(f) <= kNumArgsSlot) return false;
  uint32_t last = SlotCount(f) - 1;
  // Map slot 0 holds the supermap and the names follow: with 6 frame slots, last is 5, the map has
  // 7 slots and its slot 6 names the last one.
  if (!ObjectAt(ClassWord(f), kArrayKind, &map) || SlotCount(map) != last + 2 || Slot(map, 0) != NILREF ||
      !SymbolNamed(Slot(map, last + 1), kPositionsSlotName) || !ObjectAt(Slot(f, last), kBinaryKind, &bytes))
    return false;
  return ReadPositionTable(Payload(bytes), PayloadSize(bytes), table);
}

bool WriteRecordedName(const FunctionStackEntry& e, TextSink sink, void* context) {
  PositionTable t;
  if (!EntryPositionTable(e, &t)) return false;
  if (t.nameLength > 0) {
    sink(reinterpret_cast<const char*>(t.name), t.nameLength, context);
    return true;
  }
  Write(sink, context, "<func at ");
  WritePosition(t, t.function, sink, context);
  Write(sink, context, ">");
  return true;
}

bool WriteRunningPosition(const FunctionStackEntry& e, TextSink sink, void* context) {
  PositionTable t;
  uint32_t index;
  SourcePosition pos;
  // All that can fail comes before the first Write, so a false return has written nothing.
  if (!EntryPositionTable(e, &t) || !RunningInstruction(e, &index)) return false;
  // Before its first instruction (the heap ran out as the entry was made) an
  // entry stands at the function itself.
  if (e.pc == 0)
    pos = t.function;
  else if (!PositionOfInstruction(t, index, &pos))
    return false;
  Write(sink, context, " at ");
  WritePosition(t, pos, sink, context);
  return true;
}
