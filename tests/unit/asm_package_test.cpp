// ktr-asm: the package file and the values of the text format.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

#include "asm_test_support.h"
#include "objects/symbols.h"
#include "package/loader.h"
#include "test_support.h"

namespace {

// Reads the header fields back at their fixed byte offsets. The directives that set them come
// before the part frame in the source.
TEST(AsmPackage, DirectoryFieldsAndVariableData) {
  AsmPackage p = AssembleOk(
      ".name \"Hi\"\n.copyright \"C\"\n.flags 0x10\n.part-flags 0x85\n.part-type \"auto\"\n{}\n");
  EXPECT_EQ(std::string(p.bytes.begin(), p.bytes.begin() + 8), "package0");
  EXPECT_EQ(std::string(p.bytes.begin() + 8, p.bytes.begin() + 12), "xxxx");
  EXPECT_EQ(p.Word(12), 0x10u);
  // The size field at 28 covers the whole file, while the part's two sizes below count from the
  // end of the directory, where the part data starts.
  EXPECT_EQ(p.Word(28), p.bytes.size());
  uint32_t dir = p.Directory();
  EXPECT_EQ(dir % 8, 0u);
  EXPECT_EQ(p.Word(48), 1u);
  // The part entry: right after the directory, running to the end.
  EXPECT_EQ(p.Word(52), 0u);
  EXPECT_EQ(p.Word(56), p.bytes.size() - dir);
  EXPECT_EQ(p.Word(60), p.bytes.size() - dir);
  EXPECT_EQ(std::string(p.bytes.begin() + 64, p.bytes.begin() + 68), "auto");
  EXPECT_EQ(p.Word(72), 0x85u);
  // InfoRefs into the variable data at 84: copyright "C", then name "Hi".
  EXPECT_EQ(p.Word(20), 0x00000004u);
  // An InfoRef holds an offset in its upper 16 bits and a byte length in its lower 16. "C" with
  // its terminator is 4 bytes at offset 0, so "Hi" with its terminator is 6 bytes at offset 4. The
  // data ends at 84 + 10 = 94, and rounding up to a multiple of 8 puts the part data at 96.
  EXPECT_EQ(p.Word(24), 0x00040006u);
  EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin() + 84, p.bytes.begin() + 94), Hex("0043 0000 0048 0069 0000"));
  EXPECT_EQ(dir, 96u);
}

// Version, creation date, part info and extra bytes: the header of a period
// package, laid out after the copyright and name as the Newton tools do.
TEST(AsmPackage, VersionDateInfoAndExtraBytes) {
  AsmPackage p = AssembleOk(".name \"Hi\"\n.copyright \"C\"\n.version 7\n.created \"1997-04-17 17:14:26 UTC\"\n"
                            ".part-info \"auto\"\n.directory-extra x\"00FFFF\"\n{}\n");
  EXPECT_EQ(p.Word(16), 7u);
  // The date is a count of seconds since the start of 1904, in UTC: 2082844800 up to 1970 plus
  // 861297266 of Unix time gives 2944142066, which is this word.
  EXPECT_EQ(p.Word(32), 0xAF7C0AF2u);  // as the Newton tools wrote this date
  EXPECT_EQ(p.Word(76), 0x000A0004u);  // info after the copyright and name
  EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin() + 94, p.bytes.begin() + 101), Hex("6175746F 00FFFF"));
  EXPECT_EQ(p.Directory(), 104u);
  EXPECT_EQ(p.bytes[101], 0);  // padding
  // A date without a time means midnight, and the UTC suffix may be left out. The cases cover both
  // ends of the 32-bit range and the leap days of 1904 and 2000; an error of one day in either
  // would shift the count by 86400.
  struct Date {
    const char* text;
    uint32_t seconds;
  } dates[] = {{"1904-01-01", 0},
               {"1904-01-01 00:00:01 UTC", 1},
               {"1904-03-01 00:00:00", 60u * 86400},  // 1904 is a leap year
               {"2000-03-01 12:00:00", 2082844800u + 951868800u + 43200u},  // the epochs' gap plus Unix time
               {"2040-02-06 06:28:15", 0xFFFFFFFFu}};
  for (const Date& d : dates)
    EXPECT_EQ(AssembleOk(std::string(".created \"") + d.text + "\"\n{}").Word(32), d.seconds) << d.text;
  EXPECT_EQ(AssembleOk(".part-info x\"0102\"\n{}").Word(76), 0x00040002u);  // after the two empty texts
}

// The creation date stays 0 unless the source gives one. Taking it from the clock would make two
// runs over the same text differ, and the last check compares all bytes.
TEST(AsmPackage, DefaultsAndReproducibleOutput) {
  AsmPackage p = AssembleOk("{a: 1}");
  EXPECT_EQ(std::string(p.bytes.begin() + 64, p.bytes.begin() + 68), "form");
  EXPECT_EQ(p.Word(72), 0x81u);
  EXPECT_EQ(p.Word(32), 0u);  // creation date
  EXPECT_EQ(AssembleOk("{a: 1}").bytes, p.bytes);
}

TEST(AsmPackage, RootArrayHoldsThePartFrameAndObjectsAreAligned) {
  AsmPackage p = AssembleOk("{a: [1, \"xyz\", 'q], b: 2.5}");
  uint32_t dir = p.Directory();
  // An object's first word has its size in the upper 24 bits and its flags in the low 8. The size
  // counts the 12-byte header too, so an array of one element is 16 bytes.
  EXPECT_EQ(p.Word(dir), (16u << 8) | 0x41u);
  EXPECT_EQ(p.Word(dir + 4), 0u);
  EXPECT_EQ(p.Word(dir + 8), 0x2u);
  EXPECT_EQ(p.Flags(p.PartFrame()), 0x43);
  EXPECT_EQ(p.Names(p.PartFrame()), (std::vector<std::string>{"a", "b"}));
  // Every object starts at a multiple of 8 from the part data, and the last
  // one ends at the package size.
  auto objects = p.Objects();
  for (uint32_t at : objects) EXPECT_EQ((at - dir) % 8, 0u) << at;
  // The size field leaves out alignment padding, so this also shows that the file isn't padded
  // after its last object.
  EXPECT_EQ(objects.back() + (p.Word(objects.back()) >> 8), p.bytes.size());
}

// The word is the complete 32-bit ref as stored in the slot, tag bits included.
struct ImmediateCase {
  const char* text;
  uint32_t word;
};

TEST(AsmPackage, ImmediateValues) {
  // An integer n is stored as 4 * n, so 42 gives 0xA8 and -7 gives 0xFFFFFFE4. A character is its
  // code times 16 plus 6: $a is 0x61 and gives 0x616. Both \n and \r stand for the carriage return
  // 0x0D. @12 is 4 * 12 + 3 = 0x33. A word after # is stored untouched, even one like 0x1001 that
  // carries the tag of a pointer.
  const ImmediateCase cases[] = {
      {"42", 0xA8},          {"-7", 0xFFFFFFE4},     {"0x1F", 0x7C},      {"536870911", 0x7FFFFFFC},
      {"-536870912", 0x80000000}, {"$a", 0x616},     {"$\\n", 0xD6},      {"$\\r", 0xD6},
      {"$\\t", 0x96},        {"$\\\\", 0x5C6},       {"$\\u0141", 0x1416}, {"$\\x0D", 0xD6},
      {"$\xC5\x81", 0x1416}, {"nil", 0x2},          {"true", 0x1A},      {"@12", 0x33},
      {"#0x55552", 0x55552}, {"#0xFFFFFFFF", 0xFFFFFFFF}, {"#0x1001", 0x1001},
  };
  for (const auto& c : cases) {
    AsmPackage p = AssembleOk(std::string("{v: ") + c.text + "}");
    EXPECT_EQ(p.Part("v"), c.word) << c.text;
  }
}

TEST(AsmPackage, FrameMapsAreSharedByNamesInOrder) {
  AsmPackage p = AssembleOk("{p: {a: 1, b: \"x\"}, q: {a: 3, b: 4}, r: {b: 5, a: 6}, s: {}}");
  // A frame's class word refers to its map, an array with the supermap in element 0 and the slot
  // names after it. Two names therefore make three elements, and slot i of a frame without a
  // supermap is named by element i + 1.
  uint32_t pf = p.Part("p"), map = p.Class(pf);
  EXPECT_EQ(p.Flags(map), 0x41);
  EXPECT_EQ(p.Class(map), 0u);  // the integer 0
  ASSERT_EQ(p.Count(map), 3u);
  EXPECT_EQ(p.Slot(map, 0), 0x2u);
  EXPECT_EQ(p.SymbolName(p.Slot(map, 1)), "a");
  EXPECT_EQ(p.SymbolName(p.Slot(map, 2)), "b");
  EXPECT_EQ(p.Slot(pf, 0), 0x4u);
  EXPECT_EQ(p.Class(p.Part("q")), map);
  // The same two names in the other order need a map of their own, since the map's order gives the
  // position of each value in the frame.
  EXPECT_NE(p.Class(p.Part("r")), map);
  EXPECT_EQ(p.Names(p.Part("r")), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(p.Count(p.Class(p.Part("s"))), 1u);  // just the supermap
}

TEST(AsmPackage, SupermapChain) {
  AsmPackage p = AssembleOk("{f: {a: 1, b: 2 | c: 3}, g: {a: 0, b: 0}, h: {x: 1 | y: 2 | z: 3}}");
  // The group after '|' gets its own map, whose element 0 leads to the map of the group before it.
  // The frame's values stay in one flat run, supermap names first: c is the third slot, with 3
  // stored as 0xC.
  uint32_t f = p.Part("f"), map = p.Class(f);
  ASSERT_EQ(p.Count(map), 2u);
  EXPECT_EQ(p.SymbolName(p.Slot(map, 1)), "c");
  uint32_t m1 = p.Slot(map, 0);
  ASSERT_EQ(p.Count(m1), 3u);
  EXPECT_EQ(p.Slot(m1, 0), 0x2u);
  EXPECT_EQ(p.SymbolName(p.Slot(m1, 1)), "a");
  EXPECT_EQ(p.SymbolName(p.Slot(m1, 2)), "b");
  EXPECT_EQ(p.Class(m1), 0u);
  EXPECT_EQ(p.Class(p.Part("g")), m1);  // the same names make the same map
  EXPECT_EQ(p.Count(f), 3u);
  EXPECT_EQ(p.Slot(f, 0), 0x4u);
  EXPECT_EQ(p.Slot(f, 2), 0xCu);
  uint32_t h = p.Part("h");
  EXPECT_EQ(p.Names(h), (std::vector<std::string>{"x", "y", "z"}));
  // Three groups make a chain of three maps; the first group's map ends it with nil.
  EXPECT_EQ(p.Slot(p.Slot(p.Slot(p.Class(h), 0), 0), 0), 0x2u);
}

// The maps Newton tools write: class 2 for frames and argument frames, 0 for
// CodeBlocks; map(class: ...) makes any other class and shares like the rest.
TEST(AsmPackage, MapClassDirective) {
  AsmPackage p = AssembleOk(
      ".map-class 2\n"
      "{f: {a: 1 | b: 2}, g: frame(map(a), 7), z: frame(map(class: 0, a), 8), y: frame(map(class: 0, a), 9),\n"
      " code: func(x) locals t\n"
      "   .nextArgFrame {_nextArgFrame: nil, _parent: nil, _implementor: nil}\n"
      "   .debuggerInfo 'dbg\n"
      "   get-var t\n"
      "   return\n"
      " end}\n");
  uint32_t f = p.Part("f"), sub = p.Class(f), a = p.Slot(sub, 0);
  EXPECT_EQ(p.Class(sub), 0x8u);  // the integer 2
  EXPECT_EQ(p.Class(a), 0x8u);
  // Sharing needs the same class as well as the same names: z asks for class 0 and gets a map
  // apart from the class 2 one, and y then shares z's.
  EXPECT_EQ(p.Class(p.Part("g")), a);  // map(a) is the supermap of {a | b}
  uint32_t z = p.Class(p.Part("z"));
  EXPECT_EQ(p.Class(z), 0u);
  EXPECT_NE(z, a);
  EXPECT_EQ(p.Class(p.Part("y")), z);

  // The file's map class does not reach the map of a function frame, which keeps class 0; the maps
  // of its argument frames do take class 2. The extra debugger slot is added after the five
  // derived ones, so their positions stay put.
  uint32_t code = p.Part("code"), cbMap = p.Class(code);
  EXPECT_EQ(p.Class(cbMap), 0u);
  EXPECT_EQ(p.Names(code), (std::vector<std::string>{"class", "instructions", "literals", "argFrame", "numArgs",
                                                     "DebuggerInfo"}));
  EXPECT_EQ(p.SymbolName(p.Get(code, "DebuggerInfo")), "dbg");
  EXPECT_EQ(p.Get(code, "numArgs"), 0x4u);
  uint32_t args = p.Get(code, "argFrame");
  EXPECT_EQ(p.Class(p.Class(args)), 0x8u);
  EXPECT_EQ(p.Names(args), (std::vector<std::string>{"_nextArgFrame", "_parent", "_implementor", "x", "t"}));
  EXPECT_EQ(p.Payload(p.Get(code, "instructions")), Hex("7C02"));  // get-var t is slot 4
  // The value given by .nextArgFrame lands in slot 0 of the derived argument frame, and the other
  // slots keep their nil. Being written in braces, it has a map of the file's class like other
  // frames.
  uint32_t next = p.Slot(args, 0);
  EXPECT_EQ(p.Class(p.Class(next)), 0x8u);
  EXPECT_EQ(p.Names(next), (std::vector<std::string>{"_nextArgFrame", "_parent", "_implementor"}));
  for (uint32_t i = 1; i < 5; i++) EXPECT_EQ(p.Slot(args, i), 0x2u) << i;

  // Without the directive the CodeBlock map and {...} maps are one object.
  AsmPackage q = AssembleOk("{c: func() return end, d: {class: 1, instructions: 2, literals: 3, argFrame: 4, numArgs: 5}}");
  // This holds because the default map class is 0 too, and the names and their order match those
  // of a function frame.
  EXPECT_EQ(q.Class(q.Part("c")), q.Class(q.Part("d")));
  // .argFrame replaces the derived frame as a whole, so combining it with .nextArgFrame is
  // refused. The check looks for part of the message and leaves its position open.
  AssemblyResult bad = Assemble("{c: func() .argFrame nil .nextArgFrame nil return end}", "t.nsa");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find(".nextArgFrame with .argFrame"), std::string::npos) << bad.error;
}

// `.map-class N` inside braces: the class of that group's map and of the
// maps below it, down to the frame's own; maps still share by class.
TEST(AsmPackage, FrameNamesItsMapClass) {
  AsmPackage p = AssembleOk(
      ".map-class 2\n"
      "{f: {.map-class 0, a: 1 | .map-class 4, b: 2}, g: {.map-class 0, a: 3 | c: 4}, h: frame(map(class: 0, a), 5),\n"
      " k: {a: 6 | .map-class -1}, e: {.map-class 7}}\n");
  // f has two maps of different classes: 0 for the map of a and 4, stored as 0x10, for its own.
  // The directive takes up no slot, so b is still slot 1.
  uint32_t f = p.Part("f"), fOwn = p.Class(f), fSuper = p.Slot(fOwn, 0);
  EXPECT_EQ(p.Class(fOwn), 0x10u);  // the integer 4
  EXPECT_EQ(p.Class(fSuper), 0u);
  EXPECT_EQ(p.Names(f), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.Slot(f, 1), 0x8u);
  uint32_t gOwn = p.Class(p.Part("g"));
  EXPECT_EQ(p.Class(gOwn), 0u);  // the class carries on past '|'
  // One map serves as supermap of f and of g and as the map of h, since all three ask for the name
  // a under class 0. That h spells it with map(...) makes no difference.
  EXPECT_EQ(p.Slot(gOwn, 0), fSuper);
  EXPECT_EQ(p.Class(p.Part("h")), fSuper);
  uint32_t kOwn = p.Class(p.Part("k"));
  EXPECT_EQ(p.Class(kOwn), 0xFFFFFFFCu);
  // In k the directive stands after '|', so the map of a was already settled with the file's class
  // 2. It has the same name as the class 0 map above and still must not be shared with it.
  EXPECT_EQ(p.Class(p.Slot(kOwn, 0)), 0x8u);  // before the directive, the file's class
  EXPECT_NE(p.Slot(kOwn, 0), fSuper);
  EXPECT_EQ(p.Class(p.Class(p.Part("e"))), 0x1Cu);
  EXPECT_TRUE(p.Names(p.Part("e")).empty());
}

TEST(AsmPackage, SymbolsCarryTheVmHashAndAreSharedByName) {
  // Objects are shared by exact spelling: 'foo twice is one object, 'FOO another, although both
  // hash alike and the slot names of a frame clash whatever their case.
  AsmPackage p = AssembleOk("{v: ['foo, 'foo, 'FOO, '|odd name|, 'a-b], foo: 1}");
  uint32_t v = p.Part("v");
  uint32_t foo = p.Slot(v, 0);
  EXPECT_EQ(p.Slot(v, 1), foo);
  EXPECT_NE(p.Slot(v, 2), foo);
  // Element 0 of the part frame's map is the supermap and element 1 the name v, so foo is element
  // 2.
  EXPECT_EQ(p.Slot(p.Class(p.PartFrame()), 2), foo);  // the slot name too
  const char* names[] = {"foo", "foo", "FOO", "odd name", "a-b"};
  for (uint32_t i = 0; i < 5; i++) {
    uint32_t s = p.Slot(v, i);
    EXPECT_EQ(p.Flags(s), 0x40);
    EXPECT_EQ(p.Class(s), 0x55552u);
    // A 12-byte header, the 4-byte hash, then the name and a zero byte: foo takes 12 + 4 + 3 + 1 =
    // 20. The bars around |odd name| are quoting and are not stored.
    EXPECT_EQ(p.Size(s), 12 + 4 + std::strlen(names[i]) + 1);
    EXPECT_EQ(p.Word(p.At(s) + 12), SymbolHash(names[i])) << names[i];
    EXPECT_EQ(p.SymbolName(s), names[i]);
  }
  // The value package files hold for the name, whatever its case.
  AsmPackage abc = AssembleOk("{s: 'ABC}");
  EXPECT_EQ(abc.Word(abc.At(abc.Part("s")) + 12), 0x5EE82516u);
}

TEST(AsmPackage, StringsAreUtf16BigEndianWithATerminator) {
  // A newline escape is stored as 000D, not 000A. A character beyond 16 bits becomes a surrogate
  // pair: U+1F600 gives D83D DE00. A semicolon inside quotes is text and starts no comment. The
  // empty string still has its terminator, so its payload is 2 bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"\"Hi\"", "0048 0069 0000"},
      {"\"\"", "0000"},
      {"\"a\\n\\t\\\\\\\"\"", "0061 000D 0009 005C 0022 0000"},
      {"\"\\u0141\\x41\"", "0141 0041 0000"},
      {"\"\xC5\x81\"", "0141 0000"},
      {"\"\xF0\x9F\x98\x80\"", "D83D DE00 0000"},
      {"\"; not a comment\"", "003B 0020 006E 006F 0074 0020 0061 0020 0063 006F 006D 006D 0065 006E 0074 0000"},
  };
  for (const auto& [text, hex] : cases) {
    AsmPackage p = AssembleOk(std::string("{s: ") + text + "}");
    uint32_t s = p.Part("s");
    EXPECT_EQ(p.Flags(s), 0x40);
    EXPECT_EQ(p.SymbolName(p.Class(s)), "String");
    EXPECT_EQ(p.Payload(s), Hex(hex)) << text;
  }
}

TEST(AsmPackage, RealsAreBigEndianDoubles) {
  // The payloads are compared as bytes because a NaN equals nothing, not even itself. real(...)
  // takes the bit pattern as written, which allows a NaN with a sign and low bits of its own.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "3FF0000000000000"},  {"1.5", "3FF8000000000000"}, {"-2.0", "C000000000000000"},
      {"1e6", "412E848000000000"},  {"inf", "7FF0000000000000"}, {"-inf", "FFF0000000000000"},
      {"nan", "7FF8000000000000"},  {"real(0xFFF8000000000001)", "FFF8000000000001"},
  };
  for (const auto& [text, hex] : cases) {
    AsmPackage p = AssembleOk(std::string("{r: ") + text + "}");
    uint32_t r = p.Part("r");
    EXPECT_EQ(p.SymbolName(p.Class(r)), "Real") << text;
    EXPECT_EQ(p.Payload(r), Hex(hex)) << text;
  }
}

TEST(AsmPackage, LabelsShareObjectsAndAllowCycles) {
  // A label names a value where it is written and may be used before that point or inside its own
  // value. For an object each use is a reference to that one object; for an immediate such as k =
  // 5 the uses just hold the same word.
  AsmPackage p = AssembleOk(
      "{a: x = {self: x, n: 1}, b: x, c: [y, y], d: y = \"s\", e: k = 5, f: k,\n"
      " ring: r1 = [r2], other: r2 = [r1]}");
  uint32_t x = p.Part("a");
  EXPECT_EQ(p.Part("b"), x);
  EXPECT_EQ(p.Get(x, "self"), x);
  uint32_t c = p.Part("c");
  EXPECT_EQ(p.Slot(c, 0), p.Part("d"));  // a forward reference
  EXPECT_EQ(p.Slot(c, 1), p.Part("d"));
  EXPECT_EQ(p.Part("e"), 0x14u);
  EXPECT_EQ(p.Part("f"), 0x14u);
  EXPECT_EQ(p.Slot(p.Part("ring"), 0), p.Part("other"));
  EXPECT_EQ(p.Slot(p.Part("other"), 0), p.Part("ring"));
}

TEST(AsmPackage, ArrayClasses) {
  // A value before a colon is the array's class and not an element. Without it the class is nil,
  // foo and 'foo mean the same symbol, and [bar:] gives a class to an array with no elements.
  AsmPackage p = AssembleOk("{a: [1, 2, 3], b: [foo: 1, 2], c: ['foo: 1], d: [0: nil, 'a], e: [], f: [bar:]}");
  EXPECT_EQ(p.Class(p.Part("a")), 0x2u);
  EXPECT_EQ(p.Count(p.Part("a")), 3u);
  EXPECT_EQ(p.SymbolName(p.Class(p.Part("b"))), "foo");
  EXPECT_EQ(p.Count(p.Part("b")), 2u);
  EXPECT_EQ(p.Class(p.Part("c")), p.Class(p.Part("b")));
  EXPECT_EQ(p.Class(p.Part("d")), 0u);
  EXPECT_EQ(p.Count(p.Part("e")), 0u);
  EXPECT_EQ(p.SymbolName(p.Class(p.Part("f"))), "bar");
  EXPECT_EQ(p.Count(p.Part("f")), 0u);
}

TEST(AsmPackage, RawForms) {
  // The raw forms write what the braces can't express: a frame whose map word is the integer 5, a
  // map with the name a twice, and objects with flags given by number. The body of object(...) is
  // its pieces one after another, so the four bytes 00000008 become slot 0 of o and the two values
  // slots 1 and 2.
  AsmPackage p = AssembleOk(
      "{m: map(a, b), s: map(super: M = map(a), c), f: frame(5, 1, 2), d: frame(map(a, a), 1, 2),\n"
      " ar: array('foo, 1), b: binary('blob, x\"0102FF\"), o: object(0x43, nil, x\"00000008\", #0x1A, 'foo),\n"
      " odd: object(0x55, 7, x\"01 02 03\"), n: {a: 1, b: 2}, sup: M}");
  uint32_t m = p.Part("m");
  EXPECT_EQ(p.Class(m), 0u);
  EXPECT_EQ(p.Slot(m, 0), 0x2u);
  EXPECT_EQ(p.MapNames(m), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.Class(p.Part("n")), m);  // map(...) is shared with frames like any map
  uint32_t s = p.Part("s");
  EXPECT_EQ(p.Slot(s, 0), p.Part("sup"));
  EXPECT_EQ(p.MapNames(s), (std::vector<std::string>{"a", "c"}));
  uint32_t f = p.Part("f");
  EXPECT_EQ(p.Flags(f), 0x43);
  EXPECT_EQ(p.Class(f), 0x14u);  // the map word as written
  EXPECT_EQ(p.Count(f), 2u);
  EXPECT_EQ(p.Names(p.Part("d")), (std::vector<std::string>{"a", "a"}));
  uint32_t ar = p.Part("ar");
  EXPECT_EQ(p.Flags(ar), 0x41);
  EXPECT_EQ(p.SymbolName(p.Class(ar)), "foo");
  uint32_t b = p.Part("b");
  EXPECT_EQ(p.Flags(b), 0x40);
  EXPECT_EQ(p.SymbolName(p.Class(b)), "blob");
  EXPECT_EQ(p.Payload(b), Hex("0102FF"));
  uint32_t o = p.Part("o");
  EXPECT_EQ(p.Flags(o), 0x43);
  EXPECT_EQ(p.Class(o), 0x2u);
  ASSERT_EQ(p.Count(o), 3u);
  EXPECT_EQ(p.Slot(o, 0), 8u);
  EXPECT_EQ(p.Slot(o, 1), 0x1Au);
  EXPECT_EQ(p.SymbolName(p.Slot(o, 2)), "foo");
  uint32_t odd = p.Part("odd");
  EXPECT_EQ(p.Flags(odd), 0x55);
  EXPECT_EQ(p.Class(odd), 0x1Cu);
  EXPECT_EQ(p.Payload(odd), Hex("010203"));
}

TEST(AsmPackage, CommentsAndLayoutAreFree) {
  // A comma may follow the last element or slot; it adds no element, so b holds one value.
  AsmPackage p = AssembleOk("; head\n{ a : 1 , ; one\n  b:[ 2 , ] , }\n; tail\n");
  EXPECT_EQ(p.Part("a"), 4u);
  EXPECT_EQ(p.Count(p.Part("b")), 1u);
}

// The VM's loader takes what the assembler writes.
TEST(AsmPackage, LoadsWithInstallPackage) {
  AsmPackage p = AssembleOk("{a: 42, s: \"Hi\", l: [1, 'sym], self: me = {me: me}}");
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  std::string path = testing::TempDir() + "/asm_loads_" + std::to_string(getpid()) + ".pkg";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(p.bytes.data(), 1, p.bytes.size(), f);
  std::fclose(f);
  try {
    ResetMachine(65536);
    int index = InstallPackage(path.c_str());
    Ref frame = PartFrame(index);
    ASSERT_TRUE(IsFrame(frame));
    EXPECT_EQ(GetElement(frame, 0), IntegerToRef(42));
    EXPECT_TRUE(IsString(GetElement(frame, 1)));
    Ref l = GetElement(frame, 2);
    ASSERT_TRUE(IsArray(l));
    // The symbol was written as sym: the machine compares names without regard to case.
    EXPECT_TRUE(SymbolIsNamed(GetElement(l, 1), "SYM"));
    Ref me = GetElement(frame, 3);
    // The reference inside the file must end up at the frame's own address in the heap, so a cycle
    // shows that the loader adjusted it.
    EXPECT_EQ(GetElement(me, 0), me);
  } catch (const FatalErrorException& e) {
    // GTEST_SKIP and FAIL both return from the test, so the file has to be removed here as well as
    // at the end. A fatal error saying that something is not built yet skips the test; other fatal
    // errors fail it.
    std::remove(path.c_str());
    if (std::string(e.what()).find("not built yet") != std::string::npos) GTEST_SKIP() << e.what();
    FAIL() << e.what();
  }
  std::remove(path.c_str());
}

}  // namespace
