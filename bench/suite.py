#!/usr/bin/env python3
"""The program suite: every bench/programs/NAME.ns beside its Lua twin
NAME.lua, side by side in one run.

    bench/suite.py BUILD [--before OLD_BUILD] [--runs N] [--only TEXT]

Each program runs with the options of each of its `// args:` lines (one row
per line; none gives one row without options). First every run's output is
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "programs")


def rows(only):
    """(title, ns file, options, lua file) for every program and args line."""
    out = []
    for ns in sorted(glob.glob(os.path.join(PROGRAMS, "*.ns"))):
        name = os.path.basename(ns)[:-3]
        lua = ns[:-3] + ".lua"
        if not os.path.exists(lua) or (only and only not in name):
            continue
        with open(ns, encoding="utf-8") as f:
            argLines = [l[len("// args:"):].split() for l in f if l.startswith("// args:")]
        for options in argLines or [[]]:
            out.append(((name + " " + " ".join(options)).strip(), ns, options, lua))
    return out


def run(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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

    table = []
    for title, ns, options, twin in rows(args.only):
        expected = run([lua, twin])[1].stdout
        commands = {k: [ktr, ns] + options for k, ktr in ktrs}
        wrong = []
        for k, command in commands.items():
            _, done = run(command)
            if done.returncode != 0 or done.stdout != expected:
                wrong.append(k)
        table.append((title, commands, [lua, twin], wrong))

    times = {title: {k: [] for k in [k for k, _ in ktrs] + ["lua"]} for title, *_ in table}
    for _ in range(args.runs):
        for title, commands, peer, wrong in table:
            for k, command in commands.items():
                if k not in wrong:
                    times[title][k].append(run(command)[0])
            times[title]["lua"].append(run(peer)[0])

    header = "%-28s" % "program" + "".join("%11s" % k for k, _ in ktrs) + "%11s" % "lua5.4"
    header += "".join("%14s" % ("%s/lua" % k) for k, _ in ktrs)
    print(header)
    ratios = {k: [] for k, _ in ktrs}
    for title, commands, peer, wrong in table:
        t = {k: statistics.median(v) for k, v in times[title].items() if v}
        line = "%-28s" % title[:28]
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
    if any(w for *_, w in table):
        sys.exit("suite: some programs printed other text than their Lua twins (marked wrong)")


if __name__ == "__main__":
    main()
