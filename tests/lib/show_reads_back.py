#!/usr/bin/env python3
"""What Show writes reads back as the value it shows.

Reals: seeded random bit patterns (every exponent, subnormals, the edges of
the range, integral values, ordinary decimals) are built byte by byte and
shown with ShowText. Each text must read back as exactly that real (Python's
float() rounds correctly, as the compiler's strtod does), hold a point or an
exponent, and have as few significant digits as Python's repr, which gives
the shortest text that reads back.

Other values: the text Show writes for each, compiled again as an
expression and shown, must give the same text.
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

VALUES = [
    '"plain"', '"q\\"b\\\\t\\tn\\n"', '"\\u00E9\\u4E2D\\u0001\\u"', '""',
    "'sym", "'|two words|", "'|a.b|", "'|if|", "'|x\\|y|",
    "$a", "$\\n", "$\\t", "$\\\\", "$\\20", "$\\u0141", "$\\7F",
    "[1, -2, nil, true]", "[point: 1, [2, [3, [4]]]]", "'[|odd class|: 1]", "[]",
    '{a: 1, b: "two", c: \'three, d: [4, {e: 5.5}], |two words|: nil, |class|: \'thing}',
    "{}", "[1.5, -0.0, 1e300, 1e-300, 0.1 + 0.2, 1/3]",
    "-536870912", "536870911",
]


def special_reals():
    for x in [0.0, -0.0, 5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
              1.7976931348623157e308, 0.1, 0.3, 0.1 + 0.2, 1e23, 9007199254740993.0,
              100.0, 1e15, 1e16, 1e17, 0.0001, 0.00001, 2.0 ** -1022, 2.0 ** 1023, 1.0,
              123456.0, 1234567.0, 4.35, 2.675, 1 / 3]:
        yield struct.unpack(">Q", struct.pack(">d", x))[0]


def random_reals(rng, count):
    for i in range(count):
        kind = i % 4
        if kind == 0:
            bits = rng.getrandbits(64)
        elif kind == 1:
            bits = struct.unpack(">Q", struct.pack(">d", rng.uniform(-1e6, 1e6)))[0]
        elif kind == 2:
            x = rng.randint(-10 ** 6, 10 ** 6) / rng.choice([1, 10, 100, 1000, 3, 7])
            bits = struct.unpack(">Q", struct.pack(">d", x))[0]
        else:
            bits = rng.getrandbits(12) << 52 | rng.choice([0, 1, 2 ** 52 - 1, rng.getrandbits(52)])
        if (bits >> 52) & 0x7FF != 0x7FF:  # no infinities or NaNs: they have no literal
            yield bits


def significant_digits(text):
    mantissa = text.lstrip("-").split("e")[0].replace(".", "").strip("0")
    return len(mantissa) or 1


def run(build, tmp, name, program):
    path = os.path.join(tmp, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(program)
    result = subprocess.run([os.path.join(build, "ktr"), "/H", "4000000", path],
                            capture_output=True, timeout=300)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (name, result.stderr.decode("latin-1")))
    return result.stdout.decode("latin-1").splitlines()


def check_reals(build, tmp):
    rng = random.Random(20261225)
    reals = list(special_reals()) + list(random_reals(rng, 300))
    rows = ", ".join("[%s]" % ", ".join(str(b) for b in struct.pack(">Q", bits)) for bits in reals)
    program = ("local r, v, i;\nforeach v in [%s] do begin\n  r := Clone(1.0);\n"
               "  for i := 0 to 7 do StuffByte(r, i, v[i]);\n  Write(ShowText(r, nil, nil));\n"
               "  Write(\"\\n\")\nend;\n" % rows)
    lines = run(build, tmp, "reals.ns", program)
    failures = []
    if len(lines) != len(reals):
        return ["%d reals shown for %d" % (len(lines), len(reals))]
    for bits, text in zip(reals, lines):
        value = struct.unpack(">d", struct.pack(">Q", bits))[0]
        problem = None
        try:
            back = float(text)
        except ValueError:
            back = None
        if back is None or struct.pack(">d", back) != struct.pack(">d", value):
            problem = "does not read back"
        elif "." not in text and "e" not in text:
            problem = "reads back as an integer"
        elif significant_digits(text) != significant_digits(repr(value)):
            problem = "not the shortest (%s)" % repr(value)
        if problem:
            failures.append("%016X shown as %s: %s" % (bits, text, problem))
    return failures


def check_values(build, tmp):
    first = run(build, tmp, "values.ns", "".join("Show(%s);\n" % v for v in VALUES))
    second = run(build, tmp, "again.ns", "".join("Show(%s);\n" % line for line in first))
    return ["%s shown as %s, then as %s" % (v, a, b) for v, a, b in zip(VALUES, first, second) if a != b] + \
        (["%d values shown for %d" % (len(first), len(VALUES))] if len(first) != len(VALUES) else [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = os.path.abspath(parser.parse_args().build)
    with tempfile.TemporaryDirectory(prefix="ktr-show-") as tmp:
        failures = check_reals(build, tmp) + check_values(build, tmp)
    for failure in failures:
        print(failure)
    print("%d failures" % len(failures) if failures else "all read back")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
