#include "package/loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/package_format.h"
#include "objects/arena.h"
#include "objects/fatal.h"
#include "objects/reference_algorithms.h"
#include "objects/symbols.h"

namespace {

// Package files are big-endian; the arena holds host-order words.
inline uint32_t BigToHost(uint32_t stored) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(stored);
  return stored;
}

constexpr char kTruncated[] = "InstallPackage: truncated package ";
constexpr char kBadObject[] = "InstallPackage: bad object in package ";
constexpr char kBadReference[] = "InstallPackage: bad reference in package ";
constexpr char kBadSymbol[] = "InstallPackage: bad symbol in package ";

// Why a package is refused: the start of the message that ends in its name
// (null when the package is accepted), and where, when the message names a
// place in the part.
struct Refusal {
  const char* why = nullptr;
  RefusedPlace place;
  explicit operator bool() const { return why != nullptr; }
};

Refusal RefuseAt(const char* why, uint64_t partOffset, uint32_t directorySize, bool reference) {
  return {why, {static_cast<int64_t>(partOffset + directorySize), reference}};
}

// Big-endian; missing bytes read as 0, and then the result is empty.
std::optional<uint32_t> ReadLong(FILE* file, uint32_t offset, uint32_t* partial = nullptr) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  bool complete = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                  std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
  uint32_t value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  if (partial != nullptr) *partial = value;
  if (!complete) return std::nullopt;
  return value;
}

// One bit per 8-byte unit of the part: set where an object starts. Pointer
// Refs may land only there, so nothing that trusts a package Ref can be sent
// into the middle of an object, outside the part or into the heap.
class ObjectStarts {
 public:
  explicit ObjectStarts(uint32_t partSize) : bits_((uint64_t{partSize} / 8 + 7) / 8, 0) {}
  void Mark(uint32_t offset) { bits_[offset / 64] |= static_cast<uint8_t>(1u << (offset / 8 % 8)); }
  bool IsStart(uint32_t offset) const {
    return offset % 8 == 0 && offset / 64 < bits_.size() && (bits_[offset / 64] >> (offset / 8 % 8) & 1u) != 0;
  }

 private:
  std::vector<uint8_t> bits_;
};

// Converts the header words and records where the objects start. Every
// object must fit whole in the part; a size below the header's would stall
// or derail the walk. Returns the part offset of the first object that does
// not, if any.
std::optional<uint64_t> ConvertHeaders(Offset base, uint32_t size, ObjectStarts& starts) {
  uint64_t p = 0;
  while (p < size) {
    if (size - p < kHeaderSize) return p;
    Offset o = base + static_cast<uint32_t>(p);
    HeaderWord(o) = BigToHost(HeaderWord(o));
    uint32_t objectSize = ObjectSize(o);
    if (objectSize < kHeaderSize || objectSize > size - p) return p;
    starts.Mark(static_cast<uint32_t>(p));
    p += (uint64_t{objectSize} + 7) & ~uint64_t{7};
  }
  return std::nullopt;
}

// The relocated word, or nothing for a pointer that lands on no object start.
std::optional<Ref> RelocateChecked(uint32_t stored, Offset base, uint32_t partOffset, const ObjectStarts& starts) {
  Ref v = BigToHost(stored);
  if ((v & kTagMask) != kTagPointer) return v;
  uint32_t target = v - 1u - partOffset;  // offset in the part; wraps below it
  if (!starts.IsStart(target)) return std::nullopt;
  return base + target + 1u;
}

// Symbol names are read as 0-terminated text: the 0 must lie in the payload.
bool SymbolIsValid(Offset o) { return SymbolPayloadIsValid(Payload(o), PayloadSize(o)); }

// Converts and relocates the part at `base` in place, with the checks of
// loader.h; `partOffset` is the part's offset in the file.
Refusal RelocatePart(Offset base, uint32_t size, uint32_t partOffset) {
  ObjectStarts starts(size);
  if (std::optional<uint64_t> bad = ConvertHeaders(base, size, starts))
    return RefuseAt(kBadObject, *bad, partOffset, false);
  // The word at arena offset `at`, relocated in place.
  auto relocate = [&](Offset at) {
    std::optional<Ref> word = RelocateChecked(*ArenaWord(at), base, partOffset, starts);
    if (word) *ArenaWord(at) = *word;
    return word.has_value();
  };
  for (uint64_t p = 0; p < size; p += RoundUp8(ObjectSize(base + static_cast<uint32_t>(p)))) {
    Offset o = base + static_cast<uint32_t>(p);
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind) {
      for (uint32_t i = 0, n = SlotCount(o); i < n; i++) {
        Offset at = o + kHeaderSize + 4 * i;
        if (!relocate(at)) return RefuseAt(kBadReference, at - base, partOffset, true);
      }
    }
    if (kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind) {
      if (!relocate(o + 8)) return RefuseAt(kBadReference, o + 8 - base, partOffset, true);
      if (ClassWord(o) == kSymbolClass) {
        // A symbol is a binary object; an array or frame of the symbol class
        // would have its first element swapped a second time.
        if (kind != kBinaryKind || !SymbolIsValid(o)) return RefuseAt(kBadSymbol, p, partOffset, false);
        *PayloadRefs(o) = BigToHost(*PayloadRefs(o));
      }
    } else if (ClassWord(o) == kSymbolClass && !SymbolIsValid(o)) {
      return RefuseAt(kBadSymbol, p, partOffset, false);  // IsSymbol looks at the class word whatever the kind
    }
  }
  return {};
}

// The loading of a well-formed part in one pass: the part is read into the
// block whole, then each object is converted and relocated as the walk meets
// it. A pointer is only checked to land on an 8-byte unit inside the part;
// the units it lands on are noted and, at the end, must all be object
// starts. Anything amiss (a short read too) returns false, and the part is
// then loaded afresh by ReadPart and RelocatePart, which find the refusal
// and the place it names.
class OnePassLoader {
 public:
  // The bitmaps' bytes for a part of `size` bytes.
  static uint64_t ScratchBytes(uint32_t size) { return 2 * 8 * Units(size); }

  // `scratch` holds ScratchBytes(size) bytes of zeros, or is null, and the
  // pass then takes them from the C++ heap.
  OnePassLoader(Offset base, uint32_t size, uint32_t partOffset, uint64_t* scratch)
      : base_(base), size_(size), partOffset_(partOffset) {
    if (scratch == nullptr) {
      own_.assign(2 * Units(size), 0);
      scratch = own_.data();
    }
    starts_ = scratch;
    targets_ = scratch + Units(size);
  }

  // Reads the part into the block and converts it there.
  bool Load(FILE* file) { return std::fread(ArenaPointer(base_), 1, size_, file) == size_ && Convert(); }

  // The walk over the part read into the block.
  bool Convert() {
    // Everything the walk reads is a local: the words it writes through
    // uint32_t pointers could otherwise alias the members, to be read again
    // after every store.
    const uint32_t size = size_;
    const Offset base = base_;
    const uint64_t units = (uint64_t{size} + 7) / 8;
    const uint32_t relocation = base - partOffset_;  // stored pointer to arena Ref, wrapping
    const uint32_t toPart = 1u + partOffset_;        // stored pointer to offset in the part
    uint8_t* const part = ArenaPointer(base);
    uint64_t* const starts = starts_;
    uint64_t* const targets = targets_;
    // A pointer must land on an 8-byte unit inside the part, noted for the
    // end. The pointers of an array mostly land near one another, so the
    // bits of one 64-bit word are gathered in a register, not in memory;
    // so are those of the object starts.
    uint64_t targetWord = 0, targetBits = 0;
    // The unit a stored pointer lands on, rotated so that one comparison
    // refuses an offset that is not a multiple of 8 along with one past the
    // part; false for a pointer refused.
    auto relocate = [&](uint32_t* word) {
      Ref v = BigToHost(*word);
      if ((v & kTagMask) == kTagPointer) {
        uint64_t unit = std::rotr(v - toPart, 3);
        if (unit >= units) return false;
        if (unit / 64 != targetWord) {
          targets[targetWord] |= targetBits;
          targetWord = unit / 64;
          targetBits = 0;
        }
        targetBits |= uint64_t{1} << (unit % 64);
        v += relocation;
      }
      *word = v;
      return true;
    };
    // The checked passes' test of a symbol's name, for the object there.
    auto validSymbol = [&](const uint32_t* object) {
      return SymbolIsValid(base + static_cast<Offset>(reinterpret_cast<const uint8_t*>(object) - part));
    };
    // Most objects share a few classes: the last two class words, as
    // stored and relocated, skip the relocation (their landing is noted).
    uint32_t storedClass[2] = {0, 0}, classValue[2] = {0, 0};  // 0 is stored and relocated as 0
    uint64_t startWord = 0, startBits = 0;
    for (uint64_t p = 0; p < size;) {
      if (size - p < kHeaderSize) return false;
      uint32_t* object = reinterpret_cast<uint32_t*>(part + p);
      uint32_t header = BigToHost(object[0]);
      object[0] = header;
      uint32_t objectSize = header >> 8;
      if (objectSize < kHeaderSize || objectSize > size - p) return false;
      if (p / 512 != startWord) {
        starts[startWord] = startBits;
        startWord = p / 512;
        startBits = 0;
      }
      startBits |= uint64_t{1} << (p / 8 % 64);
      p = (p + objectSize + 7) & ~uint64_t{7};  // p is a multiple of 8: a step less on the walk's chain
      uint8_t kind = static_cast<uint8_t>(header) & kKindMask;
      if (kind != kArrayKind && kind != kFrameKind && kind != kBinaryKind) {
        // Left as stored; IsSymbol looks at the class word whatever the kind.
        if (object[2] == kSymbolClass && !validSymbol(object)) return false;
        continue;
      }
      uint32_t stored = object[2];
      if (stored == storedClass[0]) {
        object[2] = classValue[0];
      } else if (stored == storedClass[1]) {
        object[2] = classValue[1];
        std::swap(storedClass[0], storedClass[1]);
        std::swap(classValue[0], classValue[1]);
      } else {
        if (!relocate(object + 2)) return false;
        storedClass[1] = storedClass[0];
        classValue[1] = classValue[0];
        storedClass[0] = stored;
        classValue[0] = object[2];
      }
      if (kind == kBinaryKind) {
        if (object[2] == kSymbolClass) {
          if (!validSymbol(object)) return false;
          object[3] = BigToHost(object[3]);
        }
        continue;
      }
      // An array or frame of the symbol class would have its first element
      // swapped a second time.
      if (object[2] == kSymbolClass) return false;
      for (uint32_t *word = object + 3, *end = object + objectSize / 4; word < end; word++)
        if (!relocate(word)) return false;
    }
    starts[startWord] = startBits;
    targets[targetWord] |= targetBits;
    for (size_t i = 0, n = Units(size); i < n; i++)
      if ((targets[i] & ~starts[i]) != 0) return false;
    return true;
  }

 private:
  static size_t Units(uint32_t size) { return (uint64_t{size} / 8 + 63) / 64 + 1; }

  Offset base_;
  uint32_t size_;
  uint32_t partOffset_;
  uint64_t* starts_;   // one bit per 8-byte unit: an object starts there
  uint64_t* targets_;  // one bit per 8-byte unit: a pointer lands there
  std::vector<uint64_t> own_;
};

// The part, from its place in the file into the block, whole.
bool ReadPart(FILE* file, const PackageEntry& entry, uint32_t partOffset) {
  return fseeko(file, static_cast<off_t>(partOffset), SEEK_SET) == 0 &&
         std::fread(ArenaPointer(entry.partBase), 1, entry.partSize, file) == entry.partSize;
}

// Closes the file before the refusal, so nothing is left open.
Refusal Refuse(const char* why, FILE* file) {
  std::fclose(file);
  return {why, {}};
}

// Reads, relocates and checks one package file (read from its start, closed
// before return) into a fresh arena block. `entry` gets the block (also when
// the package is then refused), the part and its root.
Refusal ReadPackage(FILE* file, PackageEntry& entry) {
  entry = PackageEntry{0, 0, 0, 0, NILREF, NILREF};

  static const char kSignature[] = "package";
  for (int i = 0; i < 7; i++)
    if (std::fgetc(file) != kSignature[i]) return Refuse("InstallPackage: not a package: ", file);
  if (std::fgetc(file) != '0') return Refuse("InstallPackage: not a \"package0\" package: ", file);

  std::optional<uint32_t> packageSize = ReadLong(file, kPackageSizeField);
  if (!packageSize) return Refuse(kTruncated, file);
  if (*packageSize > UINT32_MAX - 7) return Refuse("InstallPackage: package size out of range in ", file);
  uint64_t span = 0;
  std::optional<Offset> block = ArenaAllocatePackageBlock(uint64_t{*packageSize} + 7, &span);
  if (!block) return Refuse("InstallPackage: not enough memory for ", file);
  entry.block = *block;
  entry.blockSize = span;
  entry.partBase = RoundUp8(entry.block);

  std::optional<uint32_t> directorySize = ReadLong(file, kDirectorySizeField);
  if (!directorySize) return Refuse(kTruncated, file);
  if (*directorySize > *packageSize) return Refuse("InstallPackage: directory size above package size in ", file);
  entry.partSize = *packageSize - *directorySize;
  // A file shorter than its package size is refused before its block is
  // touched: a few bytes must not make the loader fill gigabytes of pages.
  if (fseeko(file, 0, SEEK_END) != 0 || ftello(file) < static_cast<off_t>(*packageSize))
    return Refuse(kTruncated, file);
  // A sound part loads in one pass; any part that pass does not accept is
  // read again and checked pass by pass, which finds the refusal and its place.
  ArenaPrefault(entry.block, entry.blockSize);
  // The pass's bitmaps go behind the part when the block's last pages have
  // room for them: those pages are present already, and fresh memory from
  // the C++ heap would cost a fault a page.
  const uint64_t scratchStart = RoundUp8(entry.partBase + uint64_t{entry.partSize}) + 8;
  const uint64_t scratchBytes = OnePassLoader::ScratchBytes(entry.partSize);
  const bool behind = scratchStart + scratchBytes <= entry.block + entry.blockSize;
  uint64_t* scratch = behind ? reinterpret_cast<uint64_t*>(ArenaPointer(static_cast<Offset>(scratchStart))) : nullptr;
  bool loaded = !referenceAlgorithms.loading && fseeko(file, static_cast<off_t>(*directorySize), SEEK_SET) == 0 &&
                OnePassLoader(entry.partBase, entry.partSize, *directorySize, scratch).Load(file);
  if (behind) std::memset(scratch, 0, scratchBytes);  // the block reads as zeros past the part
  if (!loaded) {
    if (!ReadPart(file, entry, *directorySize)) return Refuse(kTruncated, file);
    std::fclose(file);
    if (Refusal refused = RelocatePart(entry.partBase, entry.partSize, *directorySize)) return refused;
  } else {
    std::fclose(file);
  }

  // The run sequence takes element 0 of the root array as the part frame.
  Offset root = entry.partBase;
  if (entry.partSize == 0 || ObjectKind(root) != kArrayKind || SlotCount(root) < 1 || !IsFrame(Slot(root, 0)))
    return RefuseAt("InstallPackage: no part frame in package ", 0, *directorySize, false);

  ArenaProtectReadOnly(entry.block, entry.blockSize);
  entry.root = PointerRef(root);
  entry.packageFrame = NILREF;
  return {};
}

}  // namespace

uint32_t ReadPackageLong(FILE* file, uint32_t offset) {
  uint32_t value = 0;
  ReadLong(file, offset, &value);  // missing bytes read as 0
  return value;
}

Ref RelocateRef(uint32_t stored, uint32_t partOffset) {
  Ref v = BigToHost(stored);
  if ((v & kTagMask) == kTagPointer) return machine.PackageTable[machine.packageCount].partBase + v - partOffset;
  return v;
}

int InstallPackage(const char* name) {
  if (machine.packageCount >= machine.packageLimit) FatalError("InstallPackage: too many packages");
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) FatalErrorWithName("InstallPackage: can't open package ", name);
  return InstallPackageFile(file, name);
}

int InstallPackageBytes(const std::vector<uint8_t>& bytes, const char* name) {
  return InstallPackageBytes(bytes.data(), bytes.size(), name);
}

int InstallPackageBytes(const uint8_t* bytes, size_t size, const char* name) {
  // Opened for reading only: the bytes are never written.
  FILE* file = size == 0 ? nullptr : fmemopen(const_cast<uint8_t*>(bytes), size, "rb");
  if (file == nullptr) FatalErrorWithName("InstallPackage: can't open package ", name);
  return InstallPackageFile(file, name);
}

int InstallPackageFile(FILE* file, const char* name) {
  if (machine.packageCount >= machine.packageLimit) {
    std::fclose(file);
    FatalError("InstallPackage: too many packages");
  }
  if (Refusal refused = ReadPackage(file, machine.PackageTable[machine.packageCount]))
    FatalErrorWithName(refused.why, name);
  return machine.packageCount++;
}

InspectedPackage InspectPackage(FILE* file, const char* name) {
  InspectedPackage out;
  if (Refusal refused = ReadPackage(file, out.entry)) {
    out.refusal = std::string(refused.why) + name;
    out.place = refused.place;
    ReleaseInspectedPackage(out);
  }
  return out;
}

void ReleaseInspectedPackage(InspectedPackage& package) {
  if (package.entry.blockSize != 0) ArenaReleaseBlock(package.entry.block, package.entry.blockSize);
  package.entry.blockSize = 0;
}

Ref PartFrame(int packageIndex) { return GetElement(machine.PackageTable[packageIndex].root, 0); }
