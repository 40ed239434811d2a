// The package loader: conversion and relocation of package0 files, and the
// refusal of every malformed file without a crash, a hang or a stray read.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "interpreter/calls.h"
#include "objects/heap.h"
#include "objects/ref.h"
#include "objects/reference_algorithms.h"
#include "objects/symbols.h"
#include "objects/arena.h"
#include "package/loader.h"
#include "test_support.h"

namespace {

// Lays out a package0 file by hand: the 48 fixed bytes of the directory
// (plus padding up to the directory size), then the part's objects, each at
// the next 8-byte boundary. Values are given in host form, stored big-endian.
class PackageImage {
 public:
  // The default of 56 is the 48 fixed bytes plus 8 of padding, so a part offset of 16 is file
  // offset 72 and its stored Ref is 73.
  explicit PackageImage(uint32_t directorySize = 56) : directorySize(directorySize) {}

  // The stored pointer Ref of the object at this part offset.
  uint32_t Ptr(uint32_t partOffset) const { return directorySize + partOffset + 1; }

  // Appends an object; returns its part offset.
  uint32_t Add(uint8_t flags, uint32_t classWord, const std::vector<uint8_t>& payload,
               uint32_t reserved = 0) {
    while (part.size() % 8 != 0) part.push_back(0);
    // The offset is taken after the padding loop, so it is always a multiple of 8. Padding goes in
    // front of the next object and not behind the last, so the part may end off the 8-byte grid.
    uint32_t at = static_cast<uint32_t>(part.size());
    // The size field sits above the 8 flag bits and counts the three header words as well as the
    // payload: one payload word gives (16 << 8) | flags. The payload is not padded here, so 6
    // bytes of it give a size of 18.
    Put32((static_cast<uint32_t>(payload.size() + 12) << 8) | flags);
    Put32(reserved);
    Put32(classWord);
    part.insert(part.end(), payload.begin(), payload.end());
    return at;
  }
  // For arrays and frames, whose payload is nothing but words. With an empty list the object is
  // its 12 header bytes alone, as the frame of Minimal is.
  uint32_t AddWords(uint8_t flags, uint32_t classWord, const std::vector<uint32_t>& words) {
    std::vector<uint8_t> payload;
    for (uint32_t w : words) AppendBig(payload, w);
    return Add(flags, classWord, payload);
  }
  // The payload is the hash word followed by the name, and the + 1 takes the name's closing 0
  // along. The class word is the immediate kSymbolClass, so unlike other binaries a symbol needs
  // no pointer to its class.
  uint32_t AddSymbol(const char* name) {
    std::vector<uint8_t> payload;
    AppendBig(payload, SymbolHash(name));
    payload.insert(payload.end(), name, name + std::strlen(name) + 1);
    return Add(kBinaryKind, kSymbolClass, payload);
  }
  // Word `index` of the object at `at`, counted from its header word.
  void SetWord(uint32_t at, uint32_t index, uint32_t value) {
    // Word 0 is size and flags, 1 the reserved word, 2 the class or map, and 3 the first element
    // or slot. The object must already be in the part, as nothing grows here. Callers add objects
    // with placeholder words first and patch in the pointers once the targets have offsets.
    for (int i = 0; i < 4; i++) part[at + 4 * index + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }

  // Builds the file from the current fields, so edits to the part or to directorySize made before
  // this call show up in both size words. Apart from the signature at 0 and the sizes at 28 and
  // 44, the directory is left zero.
  std::vector<uint8_t> File() const {
    std::vector<uint8_t> file(directorySize, 0);
    std::memcpy(file.data(), "package0", 8);
    uint32_t packageSize = directorySize + static_cast<uint32_t>(part.size());
    PutBig(file, 28, packageSize);
    PutBig(file, 44, directorySize);
    file.insert(file.end(), part.begin(), part.end());
    return file;
  }

  static void AppendBig(std::vector<uint8_t>& bytes, uint32_t w) {
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(w >> (24 - 8 * i)));
  }
  // Overwrites in place and grows the vector with zeros if it is too short. The tests also use it
  // on a finished file, to falsify a size word or plant a pointer; there the offset counts from
  // the file's start, not the part's.
  static void PutBig(std::vector<uint8_t>& bytes, size_t at, uint32_t w) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
  }

  // Public so that a test can change it after the objects are in. Pointers already stored with Ptr
  // then still count from the old size and must be set again.
  uint32_t directorySize;
  std::vector<uint8_t> part;

 private:
  void Put32(uint32_t w) { AppendBig(part, w); }
};

// The smallest package the loader accepts: root [frame], the frame {} and
// its map [0: nil].
struct Minimal {
  PackageImage image;
  uint32_t root, frame, map;
  Minimal() {
    // The offsets that follow are relied on by the tests: the root takes 0 to 16, the frame 16 to
    // 28, and the map, after 4 bytes of padding, 32 to 48. The root's 0 and the frame's class 0
    // are placeholders until both targets exist.
    root = image.AddWords(kArrayKind, NILREF, {0});
    frame = image.AddWords(kFrameKind, 0, {});
    map = image.AddWords(kArrayKind, IntegerToRef(0), {NILREF});
    image.SetWord(root, 3, image.Ptr(frame));
    image.SetWord(frame, 2, image.Ptr(map));
  }
};

// Six bytes for a string of length 2: two bytes a character, high byte first, and a two-byte
// terminator.
const std::vector<uint8_t> kHiString = {0x00, 0x48, 0x00, 0x69, 0x00, 0x00};
const std::vector<uint8_t> kOneReal = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
// Four different bytes, so that a swap of the byte order in the reserved word would show.
constexpr uint32_t kReserved = 0xA1B2C3D4;

// A part frame with one slot of every kind of value:
// {a: 42, b: nil, c: true, d: $A, e: @12, f: "Hi", g: 1.0, h: 'foo}
struct Sample {
  PackageImage image;
  uint32_t root, frame, map, string, real, foo;
  Sample() {
    root = image.AddWords(kArrayKind, NILREF, {0});
    // Nil placeholders reserve the 8 slots, and below the 9 map words, so that frame and map get
    // their offsets before the symbols and values behind them are added.
    frame = image.AddWords(kFrameKind, 0, std::vector<uint32_t>(8, NILREF));
    // Element 0 of a map is its supermap, here nil. The name of slot i is therefore element i + 1,
    // which is why the list starts with one entry that is no name.
    std::vector<uint32_t> names = {NILREF};
    map = image.AddWords(kArrayKind, IntegerToRef(0), std::vector<uint32_t>(9, NILREF));
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) names.push_back(image.Ptr(image.AddSymbol(name)));
    for (uint32_t i = 0; i < names.size(); i++) image.SetWord(map, 3 + i, names[i]);
    string = image.Add(kBinaryKind, image.Ptr(image.AddSymbol("String")), kHiString, kReserved);
    real = image.Add(kBinaryKind, image.Ptr(image.AddSymbol("Real")), kOneReal);
    foo = image.AddSymbol("foo");
    image.SetWord(root, 3, image.Ptr(frame));
    image.SetWord(frame, 2, image.Ptr(map));
    // In slot order a to h: five immediates that loading must keep, then three pointers that it
    // must relocate. The fifth is 12 * 4 + 3 = 0x33, whose low two bits are both set, unlike the
    // 01 of a pointer.
    const uint32_t slots[] = {IntegerToRef(42), NILREF, TRUEREF, MakeCharacter('A'), (12u << 2) | 3u,
                              image.Ptr(string), image.Ptr(real), image.Ptr(foo)};
    for (uint32_t i = 0; i < 8; i++) image.SetWord(frame, 3 + i, slots[i]);
  }
};

class Loader : public testing::Test {
 protected:
  // Starts each test with an empty package table, so the first package installed is number 0,
  // which Base and most of the checks assume.
  void SetUp() override { ResetMachine(8192); }

  // Process id and test name keep tests that run in parallel from overwriting each other's files.
  // Within one test the same name is reused, so a second Write replaces the first file. An empty
  // vector still creates a file, of length 0.
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "package.pkg") {
    std::string path = testing::TempDir() + "ktr_loader_" + std::to_string(getpid()) + "_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  // The whole fatal text of a refused load (empty when it loaded).
  static std::string Refusal(const std::string& path) {
    // Under test a fatal error arrives as an exception, so one process can try many bad files.
    // Callers compare the entire text, path and newline included, and treat an empty result as a
    // successful load.
    try {
      InstallPackage(path.c_str());
    } catch (const FatalErrorException& e) {
      return e.what();
    }
    return "";
  }

  // Valid only once package 0 is loaded. Adding a part offset from the image gives the address of
  // that object, and one more gives its Ref.
  static Offset Base() { return machine.PackageTable[0].partBase; }
};

TEST_F(Loader, RelocatesPointersAndConvertsHeadersAndHashes) {
  Sample s;
  ASSERT_EQ(InstallPackage(Write(s.image.File()).c_str()), 0);
  EXPECT_EQ(machine.packageCount, 1);
  Offset base = Base();
  EXPECT_EQ(base % 8, 0u);
  // The frame sits at file offset directory size + 16.
  Ref frame = PartFrame(0);
  // The frame's part offset 16 plus the pointer tag 1. In the file the same Ref was 56 + 16 + 1 =
  // 73, so relocation took off the directory size and added the base.
  EXPECT_EQ(frame, base + 17);
  EXPECT_EQ(machine.PackageTable[0].packageFrame, NILREF);
  ASSERT_TRUE(IsFrame(frame));
  // Twelve header bytes and 8 slots of 4 bytes. A size field left in stored byte order would not
  // give 44.
  EXPECT_EQ(ObjectSize(ObjectAddress(frame)), 12u + 32u);
  EXPECT_EQ(ClassWord(ObjectAddress(frame)), PointerRef(base + s.map));
  EXPECT_TRUE(IsArray(ClassWord(ObjectAddress(frame))));
  EXPECT_EQ(ClassWord(base + s.map), IntegerToRef(0));

  const Ref immediates[] = {IntegerToRef(42), NILREF, TRUEREF, MakeCharacter('A'), (12u << 2) | 3u};
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(GetElement(frame, i), immediates[i]) << "slot " << i;
  EXPECT_EQ(GetElement(frame, 5), PointerRef(base + s.string));
  EXPECT_EQ(GetElement(frame, 6), PointerRef(base + s.real));

  Ref foo = GetElement(frame, 7);
  ASSERT_TRUE(IsSymbol(foo));
  EXPECT_EQ(SymbolHashWord(foo), SymbolHash("foo"));
  EXPECT_STREQ(SymbolName(foo), "foo");
  // Element 1, since element 0 is the supermap. The stored name is the lower-case a, so the check
  // below also shows that names match without regard to case.
  Ref nameA = GetElement(ClassWord(ObjectAddress(frame)), 1);
  EXPECT_TRUE(SymbolIsNamed(nameA, "A"));
}

TEST_F(Loader, LeavesStringsRealsAndReservedWordsAsStored) {
  Sample s;
  InstallPackage(Write(s.image.File()).c_str());
  Ref string = GetElement(PartFrame(0), 5);
  ASSERT_TRUE(IsString(string));
  EXPECT_EQ(StringLength(string), 2u);
  // The payload must keep its file order although the header and class words around it are
  // converted; IsString above already depended on the converted class word.
  EXPECT_EQ(std::vector<uint8_t>(Payload(Base() + s.string), Payload(Base() + s.string) + 6), kHiString);
  const uint8_t reserved[] = {0xA1, 0xB2, 0xC3, 0xD4};
  // The reserved word is at offset 4, between two words that do get converted, so a loop that
  // swapped the entire header would be caught here.
  EXPECT_EQ(std::memcmp(ArenaPointer(Base() + s.string + 4), reserved, 4), 0);

  Ref real = GetElement(PartFrame(0), 6);
  ASSERT_TRUE(IsReal(real));
  EXPECT_EQ(RealValue(real), 1.0);
  EXPECT_EQ(std::vector<uint8_t>(Payload(Base() + s.real), Payload(Base() + s.real) + 8), kOneReal);
}

TEST_F(Loader, PackageSymbolEqualsRunTimeSymbolInAnyCase) {
  Sample s;
  InstallPackage(Write(s.image.File()).c_str());
  Ref foo = GetElement(PartFrame(0), 7);
  // The run-time symbols are separate objects from the one in the package, so equality has to come
  // from hash and name and not from the Ref.
  for (const char* name : {"foo", "FOO", "fOo"}) EXPECT_TRUE(SymbolEqual(foo, MakeSymbol(name))) << name;
  EXPECT_FALSE(SymbolEqual(foo, MakeSymbol("fob")));
}

TEST_F(Loader, PackageMemoryIsReadOnly) {
  Sample s;
  InstallPackage(Write(s.image.File()).c_str());
  Ref frame = PartFrame(0);
  EXPECT_TRUE(IsReadOnly(frame));
  // The string is checked besides the frame, so the answer holds for a binary object in the block
  // as well as for the part frame itself.
  EXPECT_TRUE(IsReadOnly(GetElement(frame, 5)));
  EXPECT_FALSE(IsHeapPointer(frame));
  // The block is write-protected, not merely outside the heap's bounds.
  EXPECT_DEATH(Slot(ObjectAddress(frame), 0) = NILREF, "");
}

TEST_F(Loader, LeavesObjectsOfOtherKindsUntouched) {
  Minimal m;
  // The first word, 0x11, carries the low bits of a pointer, and so does the class word 0x15
  // below. Both would point into the directory, so a loader that took them for Refs would refuse
  // the file or change the bytes.
  const std::vector<uint8_t> payload = {0x00, 0x00, 0x00, 0x11, 0xDE, 0xAD};
  uint32_t odd = m.image.Add(0x42, 0x00000015, payload);
  // Point the root's class at it: a reference to any object start is sound.
  m.image.SetWord(m.root, 2, m.image.Ptr(odd));
  InstallPackage(Write(m.image.File()).c_str());
  Offset o = Base() + odd;
  // The header word alone is converted for such an object, since the walk over the part needs its
  // size: 12 + 6 = 18. The class word and payload are compared as raw bytes in stored order.
  EXPECT_EQ(ObjectKind(o), 0x42);
  EXPECT_EQ(ObjectSize(o), 18u);
  EXPECT_EQ(ClassWord(Base()), PointerRef(o));
  const uint8_t classBytes[] = {0x00, 0x00, 0x00, 0x15};
  EXPECT_EQ(std::memcmp(ArenaPointer(o + 8), classBytes, 4), 0);
  EXPECT_EQ(std::memcmp(Payload(o), payload.data(), payload.size()), 0);
}

TEST_F(Loader, SevenPackagesLoadAndAnEighthIsRefused) {
  std::string path = Write(Minimal().image.File());
  for (int i = 0; i < kMaxPackages; i++) EXPECT_EQ(InstallPackage(path.c_str()), i);
  // The same file is installed each time, so different bases show that every load gets its own
  // block and does not reuse that of the package before.
  for (int i = 1; i < kMaxPackages; i++) EXPECT_NE(machine.PackageTable[i].partBase, machine.PackageTable[i - 1].partBase);
  EXPECT_FATAL(InstallPackage(path.c_str()), "InstallPackage: too many packages\n");
  // A path that does not exist gives the same message, which pins the order: the table is checked
  // for room before the file is opened.
  EXPECT_FATAL(InstallPackage("/nonexistent/eighth.pkg"), "InstallPackage: too many packages\n");
  EXPECT_EQ(machine.packageCount, kMaxPackages);
  for (int i = 0; i < kMaxPackages; i++) EXPECT_TRUE(IsFrame(PartFrame(i)));
}

TEST_F(Loader, RefusesWhatIsNotAPackage0File) {
  std::vector<uint8_t> good = Minimal().image.File();
  // Both helpers copy the valid file and falsify one place in it, so that a refusal can only come
  // from that place.
  auto with = [&](size_t at, uint8_t byte) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  auto sized = [&](uint32_t packageSize) {
    std::vector<uint8_t> bytes = good;
    PackageImage::PutBig(bytes, 28, packageSize);
    return bytes;
  };
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* prefix;
  };
  // The size cases sit on either side of a 32-bit wrap: 0xFFFFFFF8 + 7 is 0xFFFFFFFF and still
  // fits, while 0xFFFFFFF9 + 7 becomes 0. The first must fail for lack of memory and the second be
  // refused as out of range. The seven bytes of "package" pass the first signature check and fail
  // at the missing eighth.
  const Case cases[] = {
      {"capital P", with(0, 'P'), "InstallPackage: not a package: "},
      {"empty file", {}, "InstallPackage: not a package: "},
      {"three bytes", {'p', 'a', 'c'}, "InstallPackage: not a package: "},
      {"package1", with(7, '1'), "InstallPackage: not a \"package0\" package: "},
      {"7 bytes", {'p', 'a', 'c', 'k', 'a', 'g', 'e'}, "InstallPackage: not a \"package0\" package: "},
      {"size too big for memory", sized(0xFFFFFFF8u), "InstallPackage: not enough memory for "},
      {"size wraps with 7 more", sized(0xFFFFFFF9u), "InstallPackage: package size out of range in "},
      {"size beyond the file", sized(static_cast<uint32_t>(good.size()) + 1), "InstallPackage: truncated package "},
  };
  for (const Case& c : cases) {
    std::string path = Write(c.bytes, "case.pkg");
    EXPECT_EQ(Refusal(path), c.prefix + path + "\n") << c.label;
    // The machine is not reset between cases, so an entry left behind by one refusal would also
    // upset the ones that follow.
    EXPECT_EQ(machine.packageCount, 0) << c.label;
  }
  std::string missing = testing::TempDir() + "ktr_loader_no_such_file.pkg";
  EXPECT_FATAL(InstallPackage(missing.c_str()), "InstallPackage: can't open package " + missing + "\n");
  // A refused file leaves no entry behind: the next package is number 0.
  EXPECT_EQ(InstallPackage(Write(good).c_str()), 0);
}

// A few bytes claiming a package of 1 GiB are refused as truncated before the
// loader fills the block's pages (the peak memory of the process stays low).
TEST_F(Loader, AShortFileWithAHugeSizeTouchesNoMemory) {
  std::vector<uint8_t> bytes = Minimal().image.File();
  // Only the size word claims 1 GiB; the file keeps its few real bytes, so the loader has to
  // notice the shortage before it touches the block.
  PackageImage::PutBig(bytes, 28, 1u << 30);
  std::string path = Write(bytes);
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(Refusal(path), "InstallPackage: truncated package " + path + "\n");
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the peak so far and never falls, so the difference is what this load added to it.
  // Filling the block would add about 1048576 kilobytes, four times the limit of 262144.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes";
}

TEST_F(Loader, RefusesMalformedParts) {
  using Edit = std::function<void(Minimal&)>;
  // Objects of other kinds keep their class word in stored order. On a little-endian host the
  // stored bytes 52 55 05 00 read as 0x00055552, so such an object would pass for one of the
  // symbol class.
  constexpr uint32_t kSymbolClassAsStoredRaw = 0x52550500;  // reads as 0x55552 unconverted
  struct Case {
    const char* label;
    Edit edit;
    const char* prefix;
  };
  // The numbers follow from the layout of Minimal, whose part ends at 48. The map at 32 with a
  // size of 17 would end at 49, offset 8 is inside the root, and 48 is aligned but starts no
  // object. The root cut to size 12 still leads to the frame at 16 after rounding up, so only the
  // missing element is wrong there.
  const Case cases[] = {
      {"trailing bytes too short for a header", [](Minimal& m) { m.image.part.resize(m.image.part.size() + 4); },
       "InstallPackage: bad object in package "},
      {"size field 0", [](Minimal& m) { m.image.part.resize(m.image.part.size() + 16); },
       "InstallPackage: bad object in package "},
      {"size field 11", [](Minimal& m) { m.image.SetWord(m.map, 0, (11u << 8) | kArrayKind); },
       "InstallPackage: bad object in package "},
      {"object past the end", [](Minimal& m) { m.image.SetWord(m.map, 0, (17u << 8) | kArrayKind); },
       "InstallPackage: bad object in package "},
      {"class word inside an object", [](Minimal& m) { m.image.SetWord(m.root, 2, m.image.Ptr(8)); },
       "InstallPackage: bad reference in package "},
      {"map word off the 8-byte grid", [](Minimal& m) { m.image.SetWord(m.frame, 2, m.image.Ptr(m.map + 4)); },
       "InstallPackage: bad reference in package "},
      {"element into the directory", [](Minimal& m) { m.image.SetWord(m.map, 3, 1); },
       "InstallPackage: bad reference in package "},
      {"element just past the part", [](Minimal& m) { m.image.SetWord(m.root, 3, m.image.Ptr(48)); },
       "InstallPackage: bad reference in package "},
      {"element far away", [](Minimal& m) { m.image.SetWord(m.map, 3, 0xFFFFFFFDu); },
       "InstallPackage: bad reference in package "},
      {"frame slot inside an object",
       [](Minimal& m) {
         // Minimal's own frame has no slots, so a frame with one is added and made the part frame.
         // Its slot points at the map's class word, which is on the 8-byte grid, so an alignment
         // check alone would let it through.
         uint32_t f = m.image.AddWords(kFrameKind, m.image.Ptr(m.map), {m.image.Ptr(m.map + 8)});
         m.image.SetWord(m.root, 3, m.image.Ptr(f));
       },
       "InstallPackage: bad reference in package "},
      {"symbol of 4 payload bytes", [](Minimal& m) { m.image.Add(kBinaryKind, kSymbolClass, {0, 0, 0, 1}); },
       "InstallPackage: bad symbol in package "},
      {"symbol name without its 0", [](Minimal& m) { m.image.Add(kBinaryKind, kSymbolClass, {0, 0, 0, 1, 'a', 'b'}); },
       "InstallPackage: bad symbol in package "},
      {"array of the symbol class", [](Minimal& m) { m.image.AddWords(kArrayKind, kSymbolClass, {0, 0x1A}); },
       "InstallPackage: bad symbol in package "},
      {"other kind of the symbol class", [](Minimal& m) { m.image.Add(0x42, kSymbolClassAsStoredRaw, {1, 2}); },
       "InstallPackage: bad symbol in package "},
      {"root is a frame", [](Minimal& m) { m.image.SetWord(m.root, 0, (16u << 8) | kFrameKind); },
       "InstallPackage: no part frame in package "},
      {"root is empty", [](Minimal& m) { m.image.SetWord(m.root, 0, (12u << 8) | kArrayKind); },
       "InstallPackage: no part frame in package "},
      {"part frame is an integer", [](Minimal& m) { m.image.SetWord(m.root, 3, IntegerToRef(1)); },
       "InstallPackage: no part frame in package "},
      {"part frame is an array", [](Minimal& m) { m.image.SetWord(m.root, 3, m.image.Ptr(m.map)); },
       "InstallPackage: no part frame in package "},
      {"no objects at all", [](Minimal& m) { m.image.part.clear(); }, "InstallPackage: no part frame in package "},
  };
  for (const Case& c : cases) {
    // A fresh image for each case, since the edits change it and must not add up.
    Minimal m;
    c.edit(m);
    std::string path = Write(m.image.File(), "case.pkg");
    EXPECT_EQ(Refusal(path), c.prefix + path + "\n") << c.label;
    EXPECT_EQ(machine.packageCount, 0) << c.label;
  }
}

TEST_F(Loader, RefusesADirectorySizeAboveThePackageSize) {
  std::vector<uint8_t> bytes = Minimal().image.File();
  // One above the package size, which here equals the file's length: the smallest value that has
  // to be refused.
  PackageImage::PutBig(bytes, 44, static_cast<uint32_t>(bytes.size()) + 1);
  std::string path = Write(bytes);
  EXPECT_FATAL(InstallPackage(path.c_str()), "InstallPackage: directory size above package size in " + path + "\n");
}

TEST_F(Loader, AcceptsAnyDirectorySize) {
  // Pointers count from the file's start, wherever the part begins.
  for (uint32_t directorySize : {48u, 52u, 200u, 4100u}) {
    ResetMachine(8192);
    Minimal m;
    // The image was built for a directory of 56 bytes, so its two pointers are stored anew below.
    // With 52 the part starts at a file offset that is no multiple of 8; the expected base + 17 is
    // the same for all four sizes.
    m.image.directorySize = directorySize;
    m.image.SetWord(m.root, 3, m.image.Ptr(m.frame));
    m.image.SetWord(m.frame, 2, m.image.Ptr(m.map));
    std::string path = Write(m.image.File());
    ASSERT_EQ(Refusal(path), "") << directorySize;
    EXPECT_EQ(PartFrame(0), Base() + 17) << directorySize;
    EXPECT_EQ(ClassWord(ObjectAddress(PartFrame(0))), Base() + m.map + 1) << directorySize;
  }
}

TEST_F(Loader, ReadsBigEndianWordsAndRelocatesStoredRefs) {
  std::string path = Write({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(ReadPackageLong(f, 0), 0x00112233u);
  // Offset 3 is not a multiple of 4, so the word must be put together from the bytes 33 44 55 66
  // wherever it starts.
  EXPECT_EQ(ReadPackageLong(f, 3), 0x33445566u);
  std::fclose(f);

  // RelocateRef is not handed a base but takes it from the package table, so entry 0 is filled in
  // by hand and no package has to be loaded.
  machine.PackageTable[0].partBase = 0x10000;
  // Gives the word as it looks when read raw from a file: the bytes are laid down high byte first
  // and picked up in host order, so the helper works on a host of either byte order.
  auto stored = [](uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
  };
  // The stored Ref is 73; less the directory's 56 that leaves 17, object offset 16 plus the tag,
  // to be added to the base.
  EXPECT_EQ(RelocateRef(stored(56 + 16 + 1), 56), 0x10000u + 17);
  for (Ref immediate : {IntegerToRef(-3), NILREF, TRUEREF, kSymbolClass, MakeCharacter(0x141), Ref{0x33}})
    EXPECT_EQ(RelocateRef(stored(immediate), 56), immediate);
}

TEST_F(Loader, RefusesEveryTruncationOfAValidPackage) {
  std::vector<uint8_t> good = Sample().image.File();
  for (size_t length = 0; length < good.size(); length++) {
    ResetMachine(8192);
    std::string path = Write(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)), "cut.pkg");
    // Up to 6 bytes the word "package" is incomplete, and at 7 only the digit is missing. From 8
    // on the signature is whole, so even a cut inside the directory, before the size words, must
    // be reported as a truncation.
    const char* prefix = length < 7    ? "InstallPackage: not a package: "
                         : length == 7 ? "InstallPackage: not a \"package0\" package: "
                                       : "InstallPackage: truncated package ";
    ASSERT_EQ(Refusal(path), prefix + path + "\n") << "length " << length;
    ASSERT_EQ(machine.packageCount, 0);
  }
}

// The one-pass loading must accept exactly what the checked passes accept,
// with the same bytes, and refuse the rest with the same message and place.
// A part of some 600 KB is damaged at random: a byte, or a word made a
// pointer at or beside an object start.
struct Outcome {
  // Everything that two ways of loading must agree on. The part is filled only when the refusal is
  // empty; place and reference tell where a bad file was refused.
  std::string refusal;
  int64_t place;
  bool reference;
  std::vector<uint8_t> part;
};

// The outcome of inspecting an open file (closed by the loader).
Outcome InspectOpen(FILE* f, bool reference) {
  // The switch is global, so it is set around this one call and cleared straight after; otherwise
  // the next inspection, meant to use the one pass, would run the checked passes and be compared
  // with itself.
  referenceAlgorithms.loading = reference;
  InspectedPackage p = InspectPackage(f, "p.pkg");
  referenceAlgorithms.loading = false;
  Outcome out{p.refusal, p.place.fileOffset, p.place.reference, {}};
  if (p.refusal.empty()) {
    const uint8_t* part = ArenaPointer(p.entry.partBase);
    out.part.assign(part, part + p.entry.partSize);
    // The pass keeps its notes behind the part when the block has room: they
    // must not stay there.
    const uint8_t* end = ArenaPointer(p.entry.block) + p.entry.blockSize;
    EXPECT_EQ(std::find_if(part + p.entry.partSize, end, [](uint8_t b) { return b != 0; }), end);
    // Released only after the bytes are copied out. Relocated Refs contain the base, so two parts
    // can be equal only when both were loaded at the same address; giving the block back lets the
    // next inspection get it again.
    ReleaseInspectedPackage(p);
  }
  return out;
}

Outcome Inspect(const std::vector<uint8_t>& file, bool reference) {
  // The stream reads straight from the vector, which must outlive the call. The cast drops const
  // only to suit fmemopen, as mode rb does not write.
  return InspectOpen(fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb"), reference);
}

// `good` with one random byte of its part changed (even seeds), or one word
// made a pointer to near one of `objects` (odd seeds).
std::vector<uint8_t> Damaged(const std::vector<uint8_t>& good, const PackageImage& image,
                             const std::vector<uint32_t>& objects, std::mt19937& random, int seed) {
  std::vector<uint8_t> bad = good;
  // Only the part is hit, never the directory, so signature and sizes stay valid and the file
  // reaches the checks of the objects.
  size_t at = image.directorySize + random() % image.part.size();
  if (seed % 2 == 0) {
    // The new byte may equal the old one or fall on padding, reserved words or plain data, so a
    // good share of the even seeds leave a package that still loads.
    bad[at] = static_cast<uint8_t>(random());
  } else {
    // Rounds down to a word; the directory's 56 bytes are a multiple of 4, so the result stays
    // inside the part.
    at &= ~size_t{3};
    const int32_t offsets[] = {-8, -4, 0, 4, 8};  // an object start or not, aligned or not
    // A negative offset wraps as unsigned and so subtracts. With an object at 48, an offset of -8
    // gives the Ref of part offset 40, 4 gives the misaligned 52, and 8 gives 56, which is aligned
    // but is that object's class word.
    uint32_t target = image.Ptr(objects[random() % objects.size()]) + static_cast<uint32_t>(offsets[random() % 5]);
    PackageImage::PutBig(bad, at, target);
  }
  return bad;
}

TEST_F(Loader, OnePassLoadingMatchesTheCheckedPasses) {
  Minimal m;
  PackageImage& image = m.image;
  // Comes before the small objects it will point to, so the pass meets 100000 pointers to objects
  // it has not reached yet. They are nil until those objects have offsets.
  uint32_t big = image.AddWords(kArrayKind, NILREF, std::vector<uint32_t>(100000, NILREF));
  std::vector<uint32_t> objects;
  for (int i = 0; i < 12000; i++) {
    // Symbols, arrays and frames take turns. Array and frame point back to the object before them;
    // object 0 is a symbol, so there is always one by then.
    uint32_t at = i % 3 == 0 ? image.AddSymbol(i % 2 ? "x" : "Yy")
                             : image.AddWords(i % 3 == 1 ? kArrayKind : kFrameKind, image.Ptr(m.map),
                                              {IntegerToRef(i), image.Ptr(objects.empty() ? m.map : objects.back())});
    objects.push_back(at);
  }
  // As 7 and 12000 share no factor, the index visits all the objects before it repeats, jumping
  // ahead 7 at a time and wrapping around.
  for (uint32_t i = 0; i < 100000; i++) image.SetWord(big, 3 + i, image.Ptr(objects[i * 7 % objects.size()]));
  const std::vector<uint8_t> good = image.File();
  ASSERT_GT(good.size(), 600000u);

  Outcome fast = Inspect(good, false);
  ASSERT_EQ(fast.refusal, "");
  // The undamaged part is compared first: without equal bytes there, agreement on damaged files
  // would mean little.
  EXPECT_EQ(fast.part, Inspect(good, true).part);

  // A fixed seed makes the same damage on each run, so a seed number in a failure message can be
  // reproduced.
  std::mt19937 random(14);
  int refused = 0;
  for (int seed = 0; seed < 200; seed++) {
    std::vector<uint8_t> bad = Damaged(good, image, objects, random, seed);
    Outcome one = Inspect(bad, false), checked = Inspect(bad, true);
    EXPECT_EQ(one.refusal, checked.refusal) << "seed " << seed;
    EXPECT_EQ(one.place, checked.place) << "seed " << seed;
    EXPECT_EQ(one.reference, checked.reference) << "seed " << seed;
    EXPECT_TRUE(one.part == checked.part) << "seed " << seed;
    refused += !checked.refusal.empty();
  }
  // Both outcomes must turn up often among the 200 seeds. If nearly all were refused or nearly all
  // accepted, one half of the comparison would hardly be tested.
  EXPECT_GT(refused, 20);
  EXPECT_LT(refused, 180);
}

// The same from a file on disk, over a part where the one pass must not be
// misled: long binary objects whose bytes read as headers or as a chain of
// arrays, objects of other kinds, pointers ahead into objects not yet
// converted, and the same random damage.
Outcome InspectFile(const std::string& path, bool reference) { return InspectOpen(std::fopen(path.c_str(), "rb"), reference); }

TEST_F(Loader, OnePassLoadingOfAFileMatchesTheCheckedPasses) {
  Minimal m;
  PackageImage& image = m.image;
  // A binary object up to part offset 4400 whose bytes read as a chain of
  // 16-byte arrays.
  const uint32_t blobAt = RoundUp8(static_cast<uint32_t>(image.part.size())), blobEnd = 4400;
  // Size 16, class nil and one integer element: a well-formed array when read on its own, so
  // nothing in the bytes gives away that they are payload.
  const uint32_t fakeArray[] = {(16u << 8) | kArrayKind, 0, NILREF, IntegerToRef(0)};
  std::vector<uint8_t> fake;
  // q is the part offset, so a false header falls on every multiple of 16 and not relative to the
  // blob. The payload starts at 60 with the last word of the pattern, the first full false array
  // is at 64, and the last ends at 4400, exactly where the next real object begins.
  for (uint32_t q = blobAt + 12; q < blobEnd; q++) fake.push_back(static_cast<uint8_t>(fakeArray[q % 16 / 4] >> (24 - 8 * (q % 4))));
  // The pattern was computed for this offset, so the blob has to land there.
  ASSERT_EQ(image.Add(kBinaryKind, NILREF, fake), blobAt);
  uint32_t big = image.AddWords(kArrayKind, NILREF, std::vector<uint32_t>(20000, NILREF));
  std::vector<uint32_t> objects;
  std::vector<uint8_t> text;
  // Zeros at even places and letters at odd ones, 300000 bytes in all, which make a long stretch
  // without any object start in the middle of the small objects.
  for (int i = 0; i < 300000; i++) text.push_back(static_cast<uint8_t>(i % 2 ? 'a' + i % 26 : 0));
  for (int i = 0; i < 12000; i++) {
    uint32_t at = i % 3 == 0   ? image.AddSymbol(i % 2 ? "x" : "Yy")
                  : i == 4000  ? image.Add(kBinaryKind, NILREF, text)
                  : i % 97 == 1 ? image.Add(0x12, image.Ptr(m.map), {1, 2, 3, 4, 5})  // another kind
                               : image.AddWords(i % 3 == 1 ? kArrayKind : kFrameKind, image.Ptr(m.map),
                                                {IntegerToRef(i), image.Ptr(objects.empty() ? m.map : objects.back())});
    objects.push_back(at);
  }
  for (uint32_t i = 0; i < 20000; i++) image.SetWord(big, 3 + i, image.Ptr(objects[i * 7 % objects.size()]));
  const std::vector<uint8_t> good = image.File();
  const std::string path = Write(good);
  Outcome fast = InspectFile(path, false);
  ASSERT_EQ(fast.refusal, "");
  EXPECT_TRUE(fast.part == InspectFile(path, true).part);

  // A pointer ahead, inside an object not yet converted; and one to where
  // the blob's bytes read as an object start.
  size_t from = 0;
  while (objects[from] < 100000 || from % 3 != 1 || from % 97 == 1) from++;
  // The first edit replaces the second element of an array with a pointer to the class word of an
  // object 30 further on. The second sets the first element of the big array to 4096, a multiple
  // of 16 and so a false header in the blob. Both targets are aligned, and only knowledge of the
  // real object starts can refuse them.
  const std::pair<size_t, uint32_t> edits[] = {{objects[from] + 16, image.Ptr(objects[from + 30]) + 8},
                                               {big + 12, image.Ptr(4096)}};
  for (const auto& [at, target] : edits) {
    std::vector<uint8_t> bad = good;
    PackageImage::PutBig(bad, image.directorySize + at, target);
    const std::string badPath = Write(bad, "bad.pkg");
    Outcome checked = InspectFile(badPath, true), one = InspectFile(badPath, false);
    ASSERT_EQ(checked.refusal, "InstallPackage: bad reference in package p.pkg") << at;
    EXPECT_EQ(one.refusal, checked.refusal) << at;
    EXPECT_EQ(one.place, checked.place) << at;
  }

  // Another seed than in the test from memory, so the two do not draw the same sequence of damage.
  std::mt19937 random(41);
  int refused = 0;
  for (int seed = 0; seed < 150; seed++) {
    std::vector<uint8_t> bad = Damaged(good, image, objects, random, seed);
    const std::string damaged = Write(bad, "damaged.pkg");
    Outcome checked = InspectFile(damaged, true), one = InspectFile(damaged, false);
    EXPECT_EQ(one.refusal, checked.refusal) << "seed " << seed;
    EXPECT_EQ(one.place, checked.place) << "seed " << seed;
    EXPECT_EQ(one.reference, checked.reference) << "seed " << seed;
    EXPECT_TRUE(one.part == checked.part) << "seed " << seed;
    refused += !checked.refusal.empty();
  }
  EXPECT_GT(refused, 20);
  EXPECT_LT(refused, 140);
}

// A part of over 2 MiB gets a block of whole huge pages, and the pass then
// keeps its notes in the room behind the part: the same outcomes there.
TEST_F(Loader, OnePassLoadingBehindABigPartMatchesTheCheckedPasses) {
  Minimal m;
  PackageImage& image = m.image;
  std::vector<uint32_t> objects;
  for (int i = 0; i < 90000; i++)
    objects.push_back(i % 3 == 0 ? image.AddSymbol(i % 2 ? "x" : "Yy")
                                 : image.AddWords(i % 3 == 1 ? kArrayKind : kFrameKind, image.Ptr(m.map),
                                                  {IntegerToRef(i), image.Ptr(objects.back())}));
  const std::vector<uint8_t> good = image.File();
  // The 90000 objects take 24 bytes each with padding, about 2160000 in all, just over the 2097152
  // this test needs to get a block of the larger sort.
  ASSERT_GT(good.size(), 2u << 20);
  const std::string path = Write(good);
  Outcome fast = InspectFile(path, false);
  ASSERT_EQ(fast.refusal, "");
  EXPECT_TRUE(fast.part == InspectFile(path, true).part);
  std::mt19937 random(7);
  // Few seeds, as each one writes and inspects a file of over 2 MiB twice. There is no count of
  // refusals here, unlike in the two tests above.
  for (int seed = 0; seed < 16; seed++) {
    const std::string damaged = Write(Damaged(good, image, objects, random, seed), "damaged.pkg");
    Outcome checked = InspectFile(damaged, true), one = InspectFile(damaged, false);
    EXPECT_EQ(one.refusal, checked.refusal) << "seed " << seed;
    EXPECT_EQ(one.place, checked.place) << "seed " << seed;
    EXPECT_TRUE(one.part == checked.part) << "seed " << seed;
  }
}

// A block given back reads as zeros when handed out again.
TEST_F(Loader, AReleasedBlockReadsAsZerosWhenHandedOutAgain) {
  const std::string path = Write(Sample().image.File());
  InspectedPackage p = InspectPackage(std::fopen(path.c_str(), "rb"), "p.pkg");
  ASSERT_EQ(p.refusal, "");
  // Address and size are noted before the release, for the comparison after it.
  const Offset block = p.entry.block;
  const uint64_t bytes = p.entry.partSize;
  ReleaseInspectedPackage(p);
  std::optional<Offset> again = ArenaAllocateBlock(bytes);
  // The allocation must return the very same block; zeros in a different one would say nothing
  // about the release. It also shows that the address is reused, which the comparisons of whole
  // parts rely on.
  ASSERT_EQ(again, block);
  const uint8_t* q = ArenaPointer(*again);
  EXPECT_TRUE(std::all_of(q, q + bytes, [](uint8_t b) { return b == 0; }));
}

// Real packages built by the period tools.
class RealPackages : public Loader {
 protected:
  void SetUp() override {
    Loader::SetUp();
    struct stat info;
    // A skip in SetUp keeps the test body from running, so a checkout without the folder reports
    // these tests as skipped and not as failed.
    if (stat(kFolder, &info) != 0) GTEST_SKIP() << kFolder << " is absent";
  }
  static std::string Path(const char* file) { return std::string(kFolder) + "/" + file; }
  static constexpr const char* kFolder = KTR_SOURCE_DIR "/../shared/realpkgs";
};

TEST_F(RealPackages, LoadsExceptionPrinterAndGauges) {
  for (const char* file : {"ExceptionPrinter.pkg", "Gauges.pkg"}) {
    ResetMachine(8192);
    ASSERT_EQ(Refusal(Path(file)), "") << file;
    EXPECT_TRUE(IsFrame(PartFrame(0))) << file;
    EXPECT_TRUE(IsReadOnly(PartFrame(0))) << file;
    // Every symbol's hash is in host order and the one the VM computes.
    int symbols = 0;
    const PackageEntry& e = machine.PackageTable[0];
    // Steps from object to object as the file lays them out, each at the next 8-byte boundary
    // after the one before. This needs a part that loaded, since the loader has refused sizes
    // below the 12 header bytes that could stall or derail the walk.
    for (uint32_t p = 0; p < e.partSize; p += RoundUp8(ObjectSize(e.partBase + p))) {
      Offset o = e.partBase + p;
      if (ObjectKind(o) != kBinaryKind || ClassWord(o) != kSymbolClass) continue;
      symbols++;
      // The hash stored in the file is compared with one computed from the name, so both a wrong
      // byte order and a different hash function would fail.
      EXPECT_EQ(SymbolHashWord(PointerRef(o)), SymbolHash(SymbolName(PointerRef(o)))) << SymbolName(PointerRef(o));
    }
    // Without this, a walk that recognised no symbols at all would pass.
    EXPECT_GT(symbols, 0) << file;
  }
}

// The period compiler's functions all pass the checks PushFunction makes
// before it enters one, nil literals included: no check may refuse a real
// function unnoticed.
TEST_F(RealPackages, EveryCodeBlockPassesTheCallChecks) {
  for (const char* file : {"ExceptionPrinter.pkg", "Gauges.pkg"}) {
    ResetMachine(8192);
    ASSERT_EQ(Refusal(Path(file)), "") << file;
    int codeBlocks = 0, nilLiterals = 0;
    const PackageEntry& e = machine.PackageTable[0];
    for (uint32_t p = 0; p < e.partSize; p += RoundUp8(ObjectSize(e.partBase + p))) {
      Ref f = PointerRef(e.partBase + p);
      // Walks over all objects and not just those reachable from the part frame, so functions
      // nested in the literals of others are checked too.
      if (!IsFrame(f) || !SymbolIsNamed(FindSlotNamed(f, kClassName), "CodeBlock")) continue;
      codeBlocks++;
      // Slot 2 holds the literals. The count is tested first so that a shorter frame is not read
      // past its end.
      if (SlotCount(ObjectAddress(f)) > 2 && Slot(ObjectAddress(f), 2) == NILREF) nilLiterals++;
      EXPECT_TRUE(IsWellFormedCodeBlock(f)) << file << " CodeBlock at part offset " << p;
    }
    EXPECT_GT(codeBlocks, 0) << file;
    // Makes sure the nil case really occurs in the data; otherwise the check above could refuse
    // such functions and no test would notice.
    if (std::string(file) == "Gauges.pkg") {
      EXPECT_GT(nilLiterals, 0) << "Gauges.pkg has functions without literals";
    }
  }
}

TEST_F(RealPackages, RefusesHeapShowAndCheckbook) {
  std::string heapShow = Path("HeapShow.pkg");
  std::string refusal = Refusal(heapShow);
  // Two messages are accepted, since the test only pins that the part is refused for its objects
  // or its references and not which of the two is met first.
  EXPECT_TRUE(refusal == "InstallPackage: bad object in package " + heapShow + "\n" ||
              refusal == "InstallPackage: bad reference in package " + heapShow + "\n")
      << refusal;
  std::string checkbook = Path("Checkbook.pkg");
  EXPECT_FATAL(InstallPackage(checkbook.c_str()), "InstallPackage: not a \"package0\" package: " + checkbook + "\n");
  EXPECT_EQ(machine.packageCount, 0);
}

}  // namespace
