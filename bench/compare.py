#!/usr/bin/env python3
"""Whole-program timings of ktr beside a peer, side by side in one run.

    bench/compare.py BUILD [--before OLD_BUILD] [--runs N]

BUILD (and OLD_BUILD, a tree built from an earlier commit) hold ktr and
ktr-asm. Each workload runs N times per program, the programs taking turns;
the figure is the median wall time, and the ratio is against the peer named
in the last column (lua5.4 from its Debian package, or cat). ktr keeps the
images of big parts in a folder of the run's own: the first run of the big
package (the one whose output is compared) writes its image, the timed runs
map it; the last row loads the package with the image cache off.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "programs")


def big_package_source(path):
    """About 13 MB and 400k objects: 400 arrays of 1000 elements, strings
    of 11 characters and one-element arrays taking turns."""
    with open(path, "w") as out:
        out.write("{\n  data: [\n")
        for a in range(400):
            items = []
            for i in range(1000):
                n = a * 1000 + i
                items.append('"s%010d"' % n if i % 2 == 0 else "[%d]" % (n % 100000))
            out.write("    [" + ", ".join(items) + "],\n")
        out.write("  ],\n  devInstallScript: func(partFrame, packageFrame)\n"
                  "    push-constant nil\n    return\n  end\n}\n")


ENV = dict(os.environ)


def wall(command, env=None):
    """Seconds of one run, standard output to /dev/null."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env or ENV)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr.decode(errors="replace")))
    return elapsed


def printed(command, env=None):
    return subprocess.run(command, stdout=subprocess.PIPE, check=True, env=env or ENV).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    lua = shutil.which("lua5.4")
    if lua is None:
        sys.exit("compare: lua5.4 not found (Debian package lua5.4)")
    work = tempfile.mkdtemp(prefix="ktr-compare-")
    ENV["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    noImages = dict(ENV, KTR_IMAGE_CACHE="off")
    try:
        asm = os.path.join(args.build, "ktr-asm")
        packages = {}
        for name in ("count_loop", "proto_sends"):
            packages[name] = os.path.join(work, name + ".pkg")
            subprocess.run([asm, os.path.join(PROGRAMS, name + ".nsa"), "-o", packages[name]], check=True)
        big = os.path.join(work, "big.nsa")
        big_package_source(big)
        packages["big"] = os.path.join(work, "big.pkg")
        subprocess.run([asm, big, "-o", packages["big"]], check=True)

        ktrs = [("after", os.path.join(args.build, "ktr"))]
        if args.before:
            ktrs.insert(0, ("before", os.path.join(args.before, "ktr")))
        size = os.path.getsize(packages["big"])
        workloads = [
            ("counting loop 10^7, integer add", "count_loop", "lua5.4",
             [lua, os.path.join(PROGRAMS, "count_loop.lua")], ENV),
            ("10^6 sends, 3-deep _proto chain", "proto_sends", "lua5.4",
             [lua, os.path.join(PROGRAMS, "proto_sends.lua")], ENV),
            ("load %.1f MB, 400k objects" % (size / 1e6), "big", "cat", ["cat", packages["big"]], ENV),
            ("  the same, image cache off", "big", "cat", ["cat", packages["big"]], noImages),
        ]
        header = "%-42s" % "workload" + "".join("%12s" % k for k, _ in ktrs) + "%12s" % "peer"
        header += "".join("%16s" % ("%s/peer" % k) for k, _ in ktrs)
        print(header)
        # Growth: NewtonScript programs (ktr compiles them) at a small and a
        # 100 times larger heap; each row's peer is the program's Lua twin.
        for name, what in (("add_array_slot", "AddArraySlot 2*10^6, reals"),
                           ("add_array_slot_int", "AddArraySlot 2*10^6, integers"),
                           ("app_growth", "records slot by slot, lists")):
            source = os.path.join(PROGRAMS, name + ".ns")
            for heap in ("400000", "40000000"):
                packages[name + heap] = [source, "/H", heap]
                workloads.append(("%s /H %s" % (what, heap), name + heap, "lua5.4",
                                  [lua, os.path.join(PROGRAMS, name + ".lua")], ENV))
        arguments = lambda package: packages[package] if isinstance(packages[package], list) else [packages[package]]
        for title, package, peerName, peer, env in workloads:
            times = {k: [] for k, _ in ktrs}
            times["peer"] = []
            outputs = {k: printed([ktr] + arguments(package), env) for k, ktr in ktrs}
            for _ in range(args.runs):
                for k, ktr in ktrs:
                    times[k].append(wall([ktr] + arguments(package), env))
                times["peer"].append(wall(peer))
            medians = {k: statistics.median(v) for k, v in times.items()}
            line = "%-42s" % title + "".join("%10.1fms" % (1000 * medians[k]) for k, _ in ktrs)
            line += "%8.1fms %-3s" % (1000 * medians["peer"], peerName[:3])
            line += "".join("%15.2fx" % (medians[k] / medians["peer"]) for k, _ in ktrs)
            print(line)
            if args.before and outputs["before"] != outputs["after"]:
                print("  (before and after printed different text)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
