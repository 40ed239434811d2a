#!/usr/bin/env python3
"""The program suite: every bench/programs/NAME.ns beside its Lua twin
NAME.lua, side by side in one run.

    bench/suite.py BUILD [--before OLD_BUILD] [--runs N] [--only TEXT]

Each program runs with the options of each of its `// args:` lines (one row
per line; none gives one row without options); a `// input:` line gives
it 860 KB of generated text on standard input (/I for ktr). First every run's output is
compared with the twin's: a program that prints something else is reported
and left out of the figures. Then the programs take turns, N runs each; the
figure is the median wall time, and the ratio ktr / lua5.4. The last lines
give the geometric mean of the ratios and the worst one.
"""
import argparse
import glob
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "programs")


def text_input(path):
    """About 860 KB of lines of words, of lengths from 0 to about 120."""
    words = ["newton", "message", "pad", "frame", "slot", "proto", "a", "of", "soup", "entry"]
    with open(path, "w") as out:
        x, size = 1, 0
        while size < 860000:
            x = (x * 75 + 74) % 65537
            line = " ".join(words[(x >> k) % 10] for k in range(x % 20))
            out.write(line + "\n")
            size += len(line) + 1


def rows(only, inputFile):
    """(title, ns file, options, lua file, stdin file) per program and args line."""
    out = []
    for ns in sorted(glob.glob(os.path.join(PROGRAMS, "*.ns"))):
        name = os.path.basename(ns)[:-3]
        lua = ns[:-3] + ".lua"
        if not os.path.exists(lua) or (only and only not in name):
            continue
        with open(ns, encoding="utf-8") as f:
            head = f.readlines()
        argLines = [l[len("// args:"):].split() for l in head if l.startswith("// args:")]
        stdin = inputFile if any(l.startswith("// input:") for l in head) else None
        for options in argLines or [[]]:
            title = (name + " " + " ".join(options)).strip()
            if stdin:
                options, title = options + ["/I", stdin], title + " /I text"
            out.append((title, ns, options, lua, stdin))
    return out


def run(command, stdin=None):
    start = time.perf_counter()
    with open(stdin or os.devnull, "rb") as source:
        done = subprocess.run(command, stdin=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    lua = shutil.which("lua5.4")
    if lua is None:
        sys.exit("suite: lua5.4 not found (Debian package lua5.4)")
    ktrs = [("after", os.path.join(args.build, "ktr"))]
    if args.before:
        ktrs.insert(0, ("before", os.path.join(args.before, "ktr")))

    work = tempfile.mkdtemp(prefix="ktr-suite-")
    try:
        inputFile = os.path.join(work, "text.txt")
        text_input(inputFile)
        measure(args, lua, ktrs, rows(args.only, inputFile))
    finally:
        shutil.rmtree(work)


def measure(args, lua, ktrs, programs):
    table = []
    for title, ns, options, twin, stdin in programs:
        expected = run([lua, twin], stdin)[1].stdout
        commands = {k: [ktr, ns] + options for k, ktr in ktrs}
        wrong = []
        for k, command in commands.items():
            _, done = run(command)
            if done.returncode != 0 or done.stdout != expected:
                wrong.append(k)
        table.append((title, commands, [lua, twin], wrong, stdin))

    times = {title: {k: [] for k in [k for k, _ in ktrs] + ["lua"]} for title, *_ in table}
    for _ in range(args.runs):
        for title, commands, peer, wrong, stdin in table:
            for k, command in commands.items():
                if k not in wrong:
                    times[title][k].append(run(command)[0])
            times[title]["lua"].append(run(peer, stdin)[0])

    header = "%-32s" % "program" + "".join("%11s" % k for k, _ in ktrs) + "%11s" % "lua5.4"
    header += "".join("%14s" % ("%s/lua" % k) for k, _ in ktrs)
    print(header)
    ratios = {k: [] for k, _ in ktrs}
    for title, commands, peer, wrong, _ in table:
        t = {k: statistics.median(v) for k, v in times[title].items() if v}
        line = "%-32s" % title[:32]
        for k, _ in ktrs:
            line += "%9.0fms" % (1000 * t[k]) if k in t else "%11s" % "wrong"
        line += "%9.0fms" % (1000 * t["lua"])
        for k, _ in ktrs:
            if k in t:
                r = t[k] / t["lua"]
                ratios[k].append((r, title))
                line += "%13.2fx" % r
            else:
                line += "%14s" % "-"
        print(line)
    for k, _ in ktrs:
        if ratios[k]:
            geo = math.exp(sum(math.log(r) for r, _ in ratios[k]) / len(ratios[k]))
            worst = max(ratios[k])
            print("%s: geometric mean %.2fx over %d rows, worst %.2fx (%s)" % (k, geo, len(ratios[k]), worst[0], worst[1]))
    if any(row[3] for row in table):
        sys.exit("suite: some programs printed other text than their Lua twins (marked wrong)")


if __name__ == "__main__":
    main()
