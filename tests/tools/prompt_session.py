#!/usr/bin/env python3
"""ktr -i driven through a pipe: no prompt text, the state kept from one input
to the next, an error rolled back (variables, functions, the heap), inputs
that span lines, the files of the command line, and the session's exit code.
Exit code 0 when every check holds."""
import os
import subprocess
import sys
import tempfile

# Each case: the session's standard input, then its expected standard output,
# standard error and exit code. Values are shown as Show writes them (for
# these values Print writes the same).
ERROR_DUMP = "\nFunction stack:\n0: devInstallScript (next PC = 0x%s) at %s\n"
CASES = [
    ("state is kept",
     "x := 5\nx * 2\nglobal double(n) n * 2;\ndouble(x) + 1\n\"a string\"\n\"a\" & \"b\"\n",
     "5\n10\n11\n\"a string\"\n\"ab\"\n", "", 0),
    ("an error puts everything back",
     "x := 5\nx := 100; global twice(n) n * 2; Print(1 + nil)\nx\ntwice(1)\nx + 1\n",
     "5\n5\n6\n",
     "EnsureNumberOperands: invalid upper operand\n" + ERROR_DUMP % ("D", "input2:1:42")
     + "CallIgfn: no built-in global function: twice\n" + ERROR_DUMP % ("3", "input4:1:1"), 1),
    ("inputs span lines",
     "for i := 1 to 3 do\n  Print(i)\nglobal Sum(a)\nbegin\n  local s := 0;\n  foreach v in a do s := s + v;\n"
     "  s\nend;\nSum([1, 2,\n     3, 4])\nStrLen(\"two\nlines\")\n/* a comment\n   of two lines */ 7\n",
     "1\n2\n3\n10\n9\n7\n", "", 0),
    ("a compile error ends only its input",
     "if 1 then 2 else\nelse 3\n4\n1 +\n",
     "4\n",
     "input1:2:1: error: expected an expression, found 'else'\n  else 3\n  ^\n"
     "input3:2:1: error: expected an expression, found the end of the file\n  \n  ^\n", 1),
    ("blank lines and comments are no inputs",
     "\n   \n// nothing\n6 * 7\n",
     "42\n", "", 0),
]


def main():
    build = os.path.abspath(sys.argv[1])
    ktr = os.path.join(build, "ktr")
    failures = []

    def session(text, *args, cwd=None):
        return subprocess.run([ktr, "-i"] + list(args), input=text.encode(), capture_output=True, cwd=cwd)

    def check(what, r, stdout, stderr, code):
        if (r.stdout.decode(), r.stderr.decode(), r.returncode) != (stdout, stderr, code):
            failures.append("%s:\n  stdout %r\n  stderr %r\n  exit %d" % (what, r.stdout, r.stderr, r.returncode))

    for what, text, stdout, stderr, code in CASES:
        check(what, session(text), stdout, stderr, code)

    with tempfile.TemporaryDirectory(prefix="ktr-prompt-") as tmp:
        with open(os.path.join(tmp, "defs.ns"), "w") as f:
            f.write("global Triple(n) 3 * n;\nPrint(\"defs loaded\");\n")
        with open(os.path.join(tmp, "broken.ns"), "w") as f:
            f.write("y := 1;\nPrint(y + nil)\n")
        check("the files of the command line", session("Triple(5)\n", "defs.ns", cwd=tmp),
              "\"defs loaded\"\n15\n", "", 0)
        # A file whose install script fails is undone as an input is; the prompt still comes.
        check("a file that fails", session("y exists\n5\n", "broken.ns", cwd=tmp), "5\n",
              "broken.ns:1:1: warning: assignment to undeclared variable 'y' makes it a global\n  y := 1;\n  ^\n"
              "EnsureNumberOperands: invalid upper operand\n" + ERROR_DUMP % ("7", "broken.ns:2:9"), 1)

    # Inputs that keep nothing give their packages back: more of them than
    # the package table holds.
    check("many inputs", session("n := 0\n" + "n := n + 1;\n" * 300 + "n\n"),
          "0\n" + "".join("%d\n" % k for k in range(1, 301)) + "300\n", "", 0)
    # Inputs that keep something each hold a package: past the table's end
    # an input fails, and is undone.
    text = "".join("s%d := \"s\";\n" % k for k in range(300)) + "s0\n"
    r = session(text)
    lines = r.stdout.decode().splitlines()
    if (r.returncode != 1 or not r.stderr.decode().startswith("InstallPackage: too many packages\n")
            or lines[-1] != '"s"' or len(lines) >= 301):
        failures.append("a full package table: %d %r ..." % (r.returncode, r.stderr[:200]))

    # A heap that fills up at the prompt: the report, the line about /H, and
    # the machine as before, so the next input runs.
    fill = "keep := [];\nloop begin local a := []; SetLength(a, 100000); AddArraySlot(keep, a) end\nLength(keep)\n"
    check("the heap runs out", session(fill), "[]\n0\n",
          "ResizeObject: GC done, still not enough memory\n" + ERROR_DUMP % ("7", "input2:1:27")
          + "The heap of 16777216 bytes is full: /H heapSize gives a bigger one (/H 33554432).\n", 1)
    check("the heap runs out with /H", session(fill, "/H", "400000"), "[]\n0\n",
          "ResizeObject: GC done, still not enough memory\n" + ERROR_DUMP % ("7", "input2:1:27"), 1)

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
