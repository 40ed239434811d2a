#!/usr/bin/env python3
"""ktr-bench of an older build and of this one, benchmark by benchmark.

    bench/side_by_side.py OLD/ktr-bench NEW/ktr-bench [--filter REGEX] [--limit SECONDS]

Both binaries must be built from the same bench/ sources (copy this folder
into the older tree before building it). Each benchmark runs in the old
binary, then at once in the new one; an old run that takes longer than the
limit is stopped and shown as "> limit". Prints one Markdown table: the
time per iteration of each, and old / new.
"""
import argparse
import json
import re
import subprocess
import sys


def run(binary, name, limit):
    command = [binary, "--benchmark_filter=^%s$" % re.escape(name), "--benchmark_format=json",
               "--benchmark_min_time=0.2"]
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    rows = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if not rows or rows[0].get("error_occurred"):
        return "error"
    row = rows[0]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[row["time_unit"]]
    return row["real_time"] * scale


def show(seconds):
    if seconds < 1e-6:
        return "%.0f ns" % (seconds * 1e9)
    if seconds < 1e-3:
        return "%.1f µs" % (seconds * 1e6)
    if seconds < 1:
        return "%.2f ms" % (seconds * 1e3)
    return "%.2f s" % seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--filter", default=".")
    parser.add_argument("--limit", type=float, default=120)
    args = parser.parse_args()
    names = subprocess.run([args.new, "--benchmark_list_tests"], stdout=subprocess.PIPE,
                           check=True, text=True).stdout.split()
    names = [n for n in names if re.search(args.filter, n)]
    print("| benchmark | before | after | before / after |")
    print("|---|---:|---:|---:|")
    for name in names:
        old = run(args.old, name, args.limit)
        new = run(args.new, name, args.limit)
        if isinstance(new, str) or new is None:
            print("| %s | | %s | |" % (name, new))
            continue
        if old is None:
            print("| %s | > %d s | %s | > %.0f× |" % (name, args.limit, show(new), args.limit / new))
        elif isinstance(old, str):
            print("| %s | %s | %s | |" % (name, old, show(new)))
        else:
            print("| %s | %s | %s | %.1f× |" % (name, show(old), show(new), old / new))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
