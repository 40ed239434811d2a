#!/usr/bin/env python3
"""Every library function refuses bad arguments with its own message.

Each case is a one-line program run as `ktr case.ns` (which loads the
library first). The run must end in the library's one error form: the
message "PushFunction: no method " followed by the function's name, a colon
and the problem, then the dump, whose top entry is the function that was
called, and exit code 1; nothing on standard output. No case may surface as
another error from inside the library.
"""
import argparse
import os
import subprocess
import sys
import tempfile

PREFIX = "PushFunction: no method "

# (the call, the library's message)
CASES = [
    ('Stringer(nil)', 'Stringer: expected an array'),
    ('Stringer([{}])', 'Stringer: an element is not a string, number, character, symbol or nil'),
    ('Stringer([true])', 'Stringer: an element is not a string, number, character, symbol or nil'),
    ('NumberStr("1")', 'NumberStr: expected a number'),
    ('StringToNumber(5)', 'StringToNumber: expected a string'),
    ('StrConcat(1, "a")', 'StrConcat: expected two strings'),
    ('SubStr("abc", -1, nil)', 'SubStr: start must be from 0 to the length of the string'),
    ('SubStr("abc", 1, 5)', 'SubStr: count must not reach past the end of the string'),
    ('SubStr("abc", 1, -1)', 'SubStr: count must not reach past the end of the string'),
    ('SubStr("abc", 0, 536870911)', 'SubStr: count must not reach past the end of the string'),
    ('SubStr(nil, 0, 0)', 'SubStr: expected a string'),
    ('StrCompare("a", nil)', 'StrCompare: expected two strings'),
    ('StrExactCompare(1, 2)', 'StrExactCompare: expected two strings'),
    ('StrEqual(\'a, "a")', 'StrEqual: expected two strings'),
    ('_StrLessThan(1, 2)', '_StrLessThan: expected two strings'),
    ('_StrGreaterThan(nil, nil)', '_StrGreaterThan: expected two strings'),
    ('StrPos("abc", "b", -1)', 'StrPos: start must be an integer of 0 or more'),
    ('StrPos("abc", \'b, 0)', 'StrPos: expected two strings'),
    ('BeginsWith(nil, "")', 'BeginsWith: expected two strings'),
    ('EndsWith("", nil)', 'EndsWith: expected two strings'),
    ('Upcase(5)', 'Upcase: expected a string'),
    ('Downcase("ABC")', 'Downcase: the string is read-only; Clone it first'),
    ('TrimString(" x ")', 'TrimString: the string is read-only; Clone it first'),
    ('TrimString(nil)', 'TrimString: expected a string'),
    ('StrReplace(Clone("aa"), "", "b", nil)', 'StrReplace: the string to replace is empty'),
    ('StrReplace(Clone("aa"), "a", "b", -1)', 'StrReplace: count must be nil or an integer of 0 or more'),
    ('StrReplace("aa", "a", "b", nil)', 'StrReplace: the string is read-only; Clone it first'),
    ('StrReplace(Clone("aa"), "a", 5, nil)', 'StrReplace: expected three strings and a count'),
    ('Array(-1, nil)', 'Array: size must be an integer from 0 to 4194300'),
    ('Array(4194301, nil)', 'Array: size must be an integer from 0 to 4194300'),
    ('Array("3", nil)', 'Array: size must be an integer from 0 to 4194300'),
    ('ArrayPos(nil, 1, 0, nil)', 'ArrayPos: expected an array'),
    ('ArrayPos([1], 1, -1, nil)', 'ArrayPos: start must be nil or an integer of 0 or more'),
    ("ArrayPos([1], 1, 0, 'foo)", 'ArrayPos: test must be nil or a function of two arguments'),
    ('ArrayPos([1], 1, 0, func (a) a)', 'ArrayPos: test must be nil or a function of two arguments'),
    ("ArrayInsert('[1], 1, 0)", 'ArrayInsert: the array is read-only; Clone it first'),
    ('ArrayInsert([1], 1, 2)', 'ArrayInsert: position must be an integer from 0 to the length of the array'),
    ('ArrayRemoveCount([1], 0, 2)', 'ArrayRemoveCount: count must be an integer from 0 to the elements after index'),
    ('ArrayRemoveCount([1], 2, 0)', 'ArrayRemoveCount: index must be an integer from 0 to the length of the array'),
    ('ArrayRemoveCount([1], "0", 0)', 'ArrayRemoveCount: index must be an integer from 0 to the length of the array'),
    ("SetAdd('[1], 2, nil)", 'SetAdd: the array is read-only; Clone it first'),
    ('SetAdd(nil, 2, nil)', 'SetAdd: expected an array'),
    ('SetRemove({}, 2)', 'SetRemove: expected an array'),
    ('SetContains("abc", 1)', 'SetContains: expected an array'),
    ('SetUnion([1], nil, nil)', 'SetUnion: expected two arrays'),
    ('SetDifference(nil, [1])', 'SetDifference: expected two arrays'),
    ("Sort(nil, '|<|, nil)", 'Sort: expected an array'),
    ("Sort('[1], '|<|, nil)", 'Sort: the array is read-only; Clone it first'),
    ("Sort([1], 'foo, nil)", "Sort: test must be '<, '>, 'str<, 'str> or a function of two arguments"),
    ('Sort([1, 2], \'|<|, "key")', 'Sort: key must be nil, a slot name or a path of slot names'),
    ("Sort([1, 2], '|<|, 'key)", 'Sort: with a key, every element must be a frame'),
    ("Sort([{k: 1}, {k: nil}], '|<|, 'k)", "Sort: '< and '> compare numbers, characters or strings, one kind throughout"),
    ("Sort([{k: 1}], '|<|, ['k, 1])", 'Sort: key must be nil, a slot name or a path of slot names'),
    ('Sort(["a", 1], \'|str<|, nil)', "Sort: 'str< and 'str> compare strings"),
    ("Sort([{k: 1}, {k: \"a\"}], '|<|, 'k)", "Sort: '< and '> compare numbers, characters or strings, one kind throughout"),
    ("Sort([{k: 1}, 3, {k: \"a\"}], '|<|, 'k)", 'Sort: with a key, every element must be a frame'),
    ("Sort([{k: {}}], '|<|, 'k)", "Sort: '< and '> compare numbers, characters or strings, one kind throughout"),
    ("Sort([{a: 5}], '|<|, '[a, b])", "Sort: '< and '> compare numbers, characters or strings, one kind throughout"),
    ("Sort([{k: \"a\"}, {j: \"b\"}], '|str<|, 'k)", "Sort: 'str< and 'str> compare strings"),
    ("Sort([{k: 1}, 2], func (a, b) a < b, 'k)", 'Sort: with a key, every element must be a frame'),
    ("Sort([nil, nil], '|<|, nil)", "Sort: '< and '> compare numbers, characters or strings, one kind throughout"),
    ('Map(5, func (a, b) a)', 'Map: expected an array or a frame'),
    ('Map([1], func (a) a)', 'Map: expected a function of two arguments'),
    ('Reverse({})', 'Reverse: expected an array'),
    ('GetFunctionArgCount(5)', 'GetFunctionArgCount: expected a function'),
    ("GetFunctionArgCount({class: 'CodeBlock})", 'GetFunctionArgCount: the function has no numArgs'),
    ("SetVariable(nil, 'a, 1)", 'SetVariable: expected a frame'),
    ('SetVariable({}, "a", 1)', 'SetVariable: slot name must be a symbol'),
    ("SetVariable('{a: 1}, 'a, 2)", 'SetVariable: the frame to assign to is read-only'),
    ("RemoveSlot('{a: 1}, 'a)", 'RemoveSlot: the frame is read-only; Clone it first'),
    ('RemoveSlot({}, 5)', 'RemoveSlot: slot name must be a symbol'),
    ('IsSubclass("a", \'a)', 'IsSubclass: class must be a symbol'),
    ("IsSubclass('a, nil)", 'IsSubclass: superclass must be a symbol'),
    ('IsInstance(1, "int")', 'IsInstance: class must be a symbol'),
    ('Abs(nil)', 'Abs: expected a number'),
    ('Min(1, "2")', 'Min: expected two numbers'),
    ('Max($a, 1)', 'Max: expected two numbers'),
    ("Ceiling('x)", 'Ceiling: expected a number'),
    ('Round(nil)', 'Round: expected a number'),
    ('RintToL("1")', 'RintToL: expected a number'),
    ('Random(1, "2")', 'Random: low and high must be integers'),
    ('Random(-536870911, 536870911)', 'Random: high must be from low to low + 134217727'),
    ('SetRandomSeed(1.5)', 'SetRandomSeed: seed must be an integer'),
    ('Sqrt("4")', 'Sqrt: expected a number'),
    ('Exp(nil)', 'Exp: expected a number'),
    ('Log(0)', 'Log: the number must be above 0'),
    ('Log(-1)', 'Log: the number must be above 0'),
    ('Sin(2.0e9)', 'Sin: the number must be from -1e9 to 1e9'),
    ('Cos(nil)', 'Cos: expected a number'),
    ('Pow(-2, 0.5)', 'Pow: a negative number to a power that is not an integer'),
    ('Pow("2", 2)', 'Pow: expected two numbers'),
    ('Sqrt(-1)', 'Sqrt: the number is negative'),
    ('Upcase("abc")', 'Upcase: the string is read-only; Clone it first'),
    ('ArrayInsert([1, 2], 0, -1)', 'ArrayInsert: position must be an integer from 0 to the length of the array'),
    ('Random(5, 1)', 'Random: high must be from low to low + 134217727'),
    ("Sort([3, 2, 1], func (a) a, nil)", "Sort: test must be '<, '>, 'str<, 'str> or a function of two arguments"),
    ('SubStr("abc", 1, "2")', 'SubStr: count must be an integer or nil'),
    ('StrPos("abc", "b", nil)', 'StrPos: start must be an integer of 0 or more'),
    ('Sort([1], \'|<|, [\'a, "b"])', 'Sort: key must be nil, a slot name or a path of slot names'),
    ('local f := {}; f._proto := f; SetVariable(f, \'zz, 1)', 'SetVariable: the _proto or _parent chain is cyclic'),
    ("ShowLimited(1, -1, nil)", 'ShowLimited: depth must be nil or an integer of 0 or more'),
    ("ShowLimited(1, nil, 'wide)", 'ShowLimited: width must be nil or an integer of 0 or more'),
    ('ShowText(1, 2.5, nil)', 'ShowText: depth must be nil or an integer of 0 or more'),
    ('ShowText(1, nil, -3)', 'ShowText: width must be nil or an integer of 0 or more'),
    ('BXor(1, 2.0)', 'BXor: expected two integers'),
    ("BXor('a, 1)", 'BXor: expected two integers'),
    ('CharPos(nil, $a, 0)', 'CharPos: expected a string'),
    ('CharPos("abc", "a", 0)', 'CharPos: expected a character'),
    ('CharPos("abc", $a, -1)', 'CharPos: start must be nil or an integer of 0 or more'),
    ('StrMunger(5, 0, 0, "a", 0, nil)', 'StrMunger: expected a string to change'),
    ('StrMunger("abc", 0, 0, "a", 0, nil)', 'StrMunger: the string is read-only; Clone it first'),
    ("StrMunger(Clone(\"abc\"), 0, 0, 'a, 0, nil)", 'StrMunger: the source must be a string or nil'),
    ('StrMunger(Clone("abc"), 4, 0, "a", 0, nil)', 'StrMunger: dstStart must be an integer from 0 to the length of the string'),
    ('StrMunger(Clone("abc"), 1, 3, "a", 0, nil)', 'StrMunger: dstCount must be nil or reach no further than the end of the string'),
    ('StrMunger(Clone("abc"), 0, 0, "a", 2, nil)', 'StrMunger: srcStart must be nil or an integer from 0 to the length of the source'),
    ('StrMunger(Clone("abc"), 0, 0, "a", 0, 2)', 'StrMunger: srcCount must be nil or reach no further than the end of the source'),
    ('ArrayMunger("abc", 0, 0, nil, 0, nil)', 'ArrayMunger: expected an array to change'),
    ("ArrayMunger('[1], 0, 0, nil, 0, nil)", 'ArrayMunger: the array is read-only; Clone it first'),
    ('ArrayMunger([1], 0, 0, "a", 0, nil)', 'ArrayMunger: the source must be an array or nil'),
    ('ArrayMunger([1], nil, 0, nil, 0, nil)', 'ArrayMunger: dstStart must be an integer from 0 to the length of the array'),
    ('ArrayMunger([1], 0, -1, nil, 0, nil)', 'ArrayMunger: dstCount must be nil or reach no further than the end of the array'),
    ('ArrayMunger([1], 0, 0, [2], -1, nil)', 'ArrayMunger: srcStart must be nil or an integer from 0 to the length of the source'),
    ('ArrayMunger([1], 0, 0, [2], 0, 5)', 'ArrayMunger: srcCount must be nil or reach no further than the end of the source'),
    ('StrFilled(5)', 'StrFilled: expected a string or nil'),
    ("StrFilled('abc)", 'StrFilled: expected a string or nil'),
    ('ParamStr(nil, [])', 'ParamStr: expected a string'),
    ('ParamStr("^0", "x")', 'ParamStr: expected an array of parameters'),
    ('ParamStr("a ^1", ["x"])', 'ParamStr: a ^ number is past the end of the array'),
    ('ParamStr("^?2a|b|", [])', 'ParamStr: a ^ number is past the end of the array'),
    ('ParamStr("^0", [{}])', 'ParamStr: a parameter is not a string, number, character, symbol or nil'),
    ('LSearch(nil, 1, 0, nil, nil)', 'LSearch: expected an array'),
    ("LSearch([1], 1, 'a, nil, nil)", 'LSearch: start must be nil or an integer of 0 or more'),
    ("LSearch([1], 1, 0, 'same, nil)", "LSearch: test must be nil, '=, '<>, '<, '>, '<=, '>=, 'str= or a function of two arguments"),
    ("LSearch([1], 1, 0, func (a) a, nil)", "LSearch: test must be nil, '=, '<>, '<, '>, '<=, '>=, 'str= or a function of two arguments"),
    ("LSearch([\"a\"], 1, 0, '|str=|, nil)", "LSearch: 'str= needs a string item"),
    ('LSearch([{a: 1}], 1, 0, nil, "a")', 'LSearch: key must be nil, a slot name or a path of slot names'),
    ("LFetch({}, 1, 0, nil, nil)", 'LFetch: expected an array'),
    ("LFetch([1], 1, -2, nil, nil)", 'LFetch: start must be nil or an integer of 0 or more'),
    ("LFetch([1], 1, 0, '|str<|, nil)", "LFetch: test must be nil, '=, '<>, '<, '>, '<=, '>=, 'str= or a function of two arguments"),
    ("LFetch([{a: 1}], 1, 0, nil, ['a, 2])", 'LFetch: key must be nil, a slot name or a path of slot names'),
    ('DefGlobalVar("x", 1)', 'DefGlobalVar: name must be a symbol'),
    ('GetGlobalVar(nil)', 'GetGlobalVar: name must be a symbol'),
    ('GlobalVarExists(5)', 'GlobalVarExists: name must be a symbol'),
    ('UnDefGlobalVar("x")', 'UnDefGlobalVar: name must be a symbol'),
    ('DefGlobalFn("f", func () 1)', 'DefGlobalFn: name must be a symbol'),
    ("DefGlobalFn('f, 5)", 'DefGlobalFn: expected a function'),
    ("DefGlobalFn('f, {class: 'frame})", 'DefGlobalFn: expected a function'),
    ('GetGlobalFn([])', 'GetGlobalFn: name must be a symbol'),
    ('GlobalFnExists("Print")', 'GlobalFnExists: name must be a symbol'),
    ('UnDefGlobalFn(nil)', 'UnDefGlobalFn: name must be a symbol'),
]

# The kernels called directly, badly: (the call, the whole message). The
# library's form where a kernel refuses its arguments, the built-ins' own
# where the call itself is wrong; the top of the dump is the caller.
KERNEL_CASES = [
    ('|ktr:SubStr|(nil, 0, 0)', PREFIX + 'SubStr: expected a string'),
    ('|ktr:Stringer|([1, {}])', PREFIX + 'Stringer: an element is not a string, number, character, symbol or nil'),
    ('|ktr:StrLessThan|("a", 1)', PREFIX + '_StrLessThan: expected two strings'),
    ('|ktr:StrReplace|(Clone("a"), "a", "b", 1.5)', PREFIX + 'StrReplace: count must be nil or an integer of 0 or more'),
    ('|ktr:Sort|([1], 7, nil)', PREFIX + "Sort: test must be '<, '>, 'str<, 'str> or a function of two arguments"),
    ('|ktr:Sort|([1], func (a, b) nil, nil)', PREFIX + "Sort: test must be '<, '>, 'str<, 'str> or a function of two arguments"),
    ('|ktr:Sort|(["a", 2], \'|<|, nil)', PREFIX + "Sort: '< and '> compare numbers, characters or strings, one kind throughout"),
    ('|ktr:Sort|([{k: 1}], \'|<|, [\'k, 1])', PREFIX + 'Sort: key must be nil, a slot name or a path of slot names'),
    ('|ktr:ArrayCopy|(nil, 0, [1], 0, 1)', PREFIX + 'ArrayCopy: expected two arrays'),
    ("|ktr:ArrayCopy|([1], 0, '[1], 0, 1)", PREFIX + 'ArrayCopy: the array is read-only; Clone it first'),
    ('|ktr:ArrayCopy|([1], -1, [1], 0, 1)', PREFIX + 'ArrayCopy: positions and count must be integers of 0 or more'),
    ('|ktr:ArrayCopy|([1], 0, [1], 1, 1)', PREFIX + 'ArrayCopy: the elements must lie inside both arrays'),
    ('|ktr:ArrayInsert|([1], 0, nil)', PREFIX + 'ArrayInsert: position must be an integer from 0 to the length of the array'),
    ('|ktr:Sin|("1")', PREFIX + 'Sin: expected a number'),
    ('|ktr:SubStr|("a")', 'CallIgfn: wrong number of parameters for ktr:SubStr'),
    ('|ktr:Ticks|(1)', 'CallIgfn: wrong number of parameters for ktr:Ticks'),
    ('|ktr:Nothing|()', 'CallIgfn: no built-in global function: ktr:Nothing'),
]


def run(build, tmp, call, message, top=None):
    source = os.path.join(tmp, "case.ns")
    with open(source, "w", encoding="utf-8") as f:
        f.write(call + ";\n")
    result = subprocess.run([os.path.join(build, "ktr"), source], capture_output=True, timeout=30)
    stderr = result.stderr.decode("latin-1").splitlines()
    stderr = [line for line in stderr if not line.startswith("*** GCEntryPoint")]
    problems = []
    if result.returncode != 1:
        problems.append("exit code %d" % result.returncode)
    if result.stdout:
        problems.append("standard output %r" % result.stdout.decode("latin-1"))
    expected = PREFIX + message if top is None else message
    if not stderr or stderr[0] != expected:
        problems.append("message %r" % (stderr[0] if stderr else ""))
    if top is None:
        top = "1: %s (" % message.split(":")[0]
    if not stderr or not stderr[-1].startswith(top):
        problems.append("top of the dump %r" % (stderr[-1] if stderr else ""))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = os.path.abspath(parser.parse_args().build)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="ktr-lib-") as tmp:
        cases = [(call, message, None) for call, message in CASES]
        cases += [(call, message, "0: devInstallScript (") for call, message in KERNEL_CASES]
        for call, message, top in cases:
            problems = run(build, tmp, call, message, top)
            if problems:
                failures += 1
                print("%s: expected %r; got %s" % (call, message, "; ".join(problems)))
    print("%d of %d cases failed" % (failures, len(cases)) if failures else "%d cases" % len(cases))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
