#include "package/loader.h"

#include <bit>
#include <vector>

#include "host/fatal.h"
#include "objects/symbols.h"

PackageEntry PackageTable[kMaxPackages];
int packageCount = 0;
RefusedPlace refusedPlace = {-1, false};

namespace {

// The package being installed, for the messages that end in its name.
const char* installingName = "";

constexpr char kTruncated[] = "InstallPackage: truncated package ";
constexpr char kBadObject[] = "InstallPackage: bad object in package ";
constexpr char kBadReference[] = "InstallPackage: bad reference in package ";
constexpr char kBadSymbol[] = "InstallPackage: bad symbol in package ";

// Package files are big-endian; the arena holds host-order words.
inline uint32_t BigToHost(uint32_t stored) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(stored);
  return stored;
}

// Closes the file (when open) before the message, so nothing is left open.
[[noreturn]] void Refuse(const char* prefix, FILE* file) {
  if (file != nullptr) std::fclose(file);
  FatalErrorWithName(prefix, installingName);
}

bool ReadLong(FILE* file, uint32_t offset, uint32_t* value) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  bool complete = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                  std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
  *value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  return complete;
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
// or derail the walk.
// Records the place of a refusal (a part offset) before the message.
[[noreturn]] void RefuseAt(const char* prefix, uint64_t partOffset, uint32_t directorySize, bool reference) {
  refusedPlace = {static_cast<int64_t>(partOffset + directorySize), reference};
  FatalErrorWithName(prefix, installingName);
}

void ConvertHeaders(Offset base, uint32_t size, uint32_t partOffset, ObjectStarts& starts) {
  uint64_t p = 0;
  while (p < size) {
    if (size - p < kHeaderSize) RefuseAt(kBadObject, p, partOffset, false);
    Offset o = base + static_cast<uint32_t>(p);
    HeaderWord(o) = BigToHost(HeaderWord(o));
    uint32_t objectSize = ObjectSize(o);
    if (objectSize < kHeaderSize || objectSize > size - p) RefuseAt(kBadObject, p, partOffset, false);
    starts.Mark(static_cast<uint32_t>(p));
    p += (uint64_t{objectSize} + 7) & ~uint64_t{7};
  }
}

// Relocates the word at arena offset `at`.
Ref RelocateChecked(Offset at, Offset base, uint32_t partOffset, const ObjectStarts& starts) {
  Ref v = BigToHost(*ArenaWord(at));
  if ((v & kTagMask) != kTagPointer) return v;
  uint32_t target = v - 1u - partOffset;  // offset in the part; wraps below it
  if (!starts.IsStart(target)) RefuseAt(kBadReference, at - base, partOffset, true);
  return base + target + 1u;
}

// Symbol names are read as 0-terminated text: the 0 must lie in the payload.
void CheckSymbol(Offset o, Offset base, uint32_t partOffset) {
  if (!SymbolPayloadIsValid(Payload(o), PayloadSize(o))) RefuseAt(kBadSymbol, o - base, partOffset, false);
}

}  // namespace

uint32_t ReadPackageLong(FILE* file, uint32_t offset) {
  uint32_t value;
  ReadLong(file, offset, &value);  // missing bytes read as 0
  return value;
}

Ref RelocateRef(uint32_t stored, uint32_t partOffset) {
  Ref v = BigToHost(stored);
  if ((v & kTagMask) == kTagPointer) return PackageTable[packageCount].partBase + v - partOffset;
  return v;
}

void RelocatePart(uint32_t size, uint32_t partOffset) {
  if (packageCount >= kMaxPackages) FatalError("InstallPackage: too many packages");
  Offset base = PackageTable[packageCount].partBase;
  ObjectStarts starts(size);
  ConvertHeaders(base, size, partOffset, starts);
  for (uint64_t p = 0; p < size; p += RoundUp8(ObjectSize(base + static_cast<uint32_t>(p)))) {
    Offset o = base + static_cast<uint32_t>(p);
    uint8_t kind = ObjectKind(o);
    if (kind == kArrayKind || kind == kFrameKind) {
      Ref* words = PayloadRefs(o);
      for (uint32_t i = 0, n = SlotCount(o); i < n; i++)
        words[i] = RelocateChecked(o + kHeaderSize + 4 * i, base, partOffset, starts);
    }
    if (kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind) {
      ClassWord(o) = RelocateChecked(o + 8, base, partOffset, starts);
      if (ClassWord(o) == kSymbolClass) {
        // A symbol is a binary object; an array or frame of the symbol class
        // would have its first element swapped a second time.
        if (kind != kBinaryKind) RefuseAt(kBadSymbol, o - base, partOffset, false);
        CheckSymbol(o, base, partOffset);
        *PayloadRefs(o) = BigToHost(*PayloadRefs(o));
      }
    } else if (ClassWord(o) == kSymbolClass) {
      CheckSymbol(o, base, partOffset);  // IsSymbol looks at the class word whatever the kind
    }
  }
}

int InstallPackage(const char* name) {
  if (packageCount >= kMaxPackages) FatalError("InstallPackage: too many packages");
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) FatalErrorWithName("InstallPackage: can't open package ", name);
  return InstallPackageFile(file, name);
}

int InstallPackageFile(FILE* file, const char* name) {
  if (packageCount >= kMaxPackages) {
    std::fclose(file);
    FatalError("InstallPackage: too many packages");
  }
  installingName = name;
  refusedPlace = {-1, false};

  static const char kSignature[] = "package";
  for (int i = 0; i < 7; i++)
    if (std::fgetc(file) != kSignature[i]) Refuse("InstallPackage: not a package: ", file);
  if (std::fgetc(file) != '0') Refuse("InstallPackage: not a \"package0\" package: ", file);

  uint32_t packageSize;
  if (!ReadLong(file, 28, &packageSize)) Refuse(kTruncated, file);
  if (packageSize > UINT32_MAX - 7) Refuse("InstallPackage: package size out of range in ", file);
  PackageEntry& entry = PackageTable[packageCount];
  entry.blockSize = uint64_t{packageSize} + 7;
  if (!ArenaAllocateBlock(entry.blockSize, &entry.block)) Refuse("InstallPackage: not enough memory for ", file);
  entry.partBase = RoundUp8(entry.block);

  uint32_t directorySize;
  if (!ReadLong(file, 44, &directorySize)) Refuse(kTruncated, file);
  if (directorySize > packageSize) Refuse("InstallPackage: directory size above package size in ", file);
  entry.partSize = packageSize - directorySize;
  if (fseeko(file, static_cast<off_t>(directorySize), SEEK_SET) != 0 ||
      std::fread(ArenaPointer(entry.partBase), 1, entry.partSize, file) != entry.partSize)
    Refuse(kTruncated, file);
  std::fclose(file);

  RelocatePart(entry.partSize, directorySize);

  // The run sequence takes element 0 of the root array as the part frame.
  Offset root = entry.partBase;
  if (entry.partSize == 0 || ObjectKind(root) != kArrayKind || SlotCount(root) < 1 || !IsFrame(Slot(root, 0)))
    RefuseAt("InstallPackage: no part frame in package ", 0, directorySize, false);

  ArenaProtectReadOnly(entry.block, entry.blockSize);
  entry.root = PointerRef(root);
  entry.packageFrame = NILREF;
  return packageCount++;
}

Ref PartFrame(int packageIndex) { return GetElement(PackageTable[packageIndex].root, 0); }

void ResetPackages() {
  for (PackageEntry& entry : PackageTable) entry = PackageEntry{0, 0, 0, 0, NILREF, NILREF};
  packageCount = 0;
  installingName = "";
  refusedPlace = {-1, false};
}
