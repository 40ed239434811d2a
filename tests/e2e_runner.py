#!/usr/bin/env python3
"""Runs one end-to-end test: assembles an .nsa file (or compiles an .ns
file with ktr-nsc), runs ktr, compares.

The expectations are comment directives in the file itself; docs/testing.md
describes them. Exit code 0 on success, 1 on a difference, 77 when skipped.
"""
import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile

SKIP = 77
DIRECTIVE = re.compile(r"^;\s*([a-z-]+)(?::\s?(.*))?$")
NS_DIRECTIVE = re.compile(r"^//\s*([a-z-]+)(?::\s?(.*))?$")


def is_source(path):
    return path.endswith(".ns")


def parse(path):
    spec = {"args": None, "stdin": b"", "stdout": [], "stderr": [], "exit": 0,
            "outfile": None, "final_newline": True, "requires": [],
            "nsc_stderr": [], "nsc_exit": 0}
    directive = NS_DIRECTIVE if is_source(path) else DIRECTIVE
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = directive.match(line.rstrip("\r\n"))
            if not m:
                continue
            key, value = m.group(1), m.group(2)
            if key == "args":
                spec["args"] = value or ""
            elif key == "stdin":
                spec["stdin"] += (value or "").encode("latin-1") + b"\n"
            elif key == "stdin-hex":
                spec["stdin"] += bytes.fromhex(value or "")
            elif key == "stdout":
                spec["stdout"].append(value or "")
            elif key == "stderr":
                spec["stderr"].append(value or "")
            elif key == "exit":
                spec["exit"] = int(value)
            elif key == "outfile":
                if spec["outfile"] is None:
                    spec["outfile"] = []
                spec["outfile"].append(value or "")
            elif key == "no-final-newline":
                spec["final_newline"] = False
            elif key == "requires":
                spec["requires"].append((value or "").strip())
            elif key == "nsc-stderr":
                spec["nsc_stderr"].append(value or "")
            elif key == "nsc-exit":
                spec["nsc_exit"] = int(value)
    return spec


def joined(lines, final_newline=True):
    text = "".join(line + "\n" for line in lines)
    if lines and not final_newline:
        text = text[:-1]
    return text


def torture_build(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            return any(line.startswith("KTR_GC_TORTURE:BOOL=ON") for line in f)
    except OSError:
        return False


def with_build_path(build, source, output):
    """A copy of the source with {build} replaced by the build folder, when it
    has any: scripts name files there (the native test library) in literals."""
    with open(source, encoding="latin-1") as f:
        text = f.read()
    if "{build}" not in text:
        return source
    copy = os.path.splitext(output)[0] + ".nsa"
    with open(copy, "w", encoding="latin-1") as f:
        f.write(text.replace("{build}", os.path.abspath(build)))
    return copy


def assemble(build, source, output):
    source = with_build_path(build, source, output)
    result = subprocess.run([os.path.join(build, "ktr-asm"), source, "-o", output],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write("ktr-asm failed on %s:\n%s%s" % (source, result.stdout, result.stderr))
        sys.exit(1)
    return output


def compile_source(build, source, output, spec=None):
    """ktr-nsc source -o output (source: one file, or several joined by
    commas, relative to the first one's folder). With a spec, its diagnostics
    are compared with the nsc-stderr and nsc-exit directives: a list of
    differences (empty when they match). Without one, a failure ends the test."""
    sources = source.split(",")
    here = os.path.dirname(os.path.abspath(sources[0]))
    names = [os.path.basename(sources[0])] + [os.path.relpath(os.path.join(os.path.dirname(sources[0]), s), here)
                                              for s in sources[1:]]
    # Run beside the source, so messages name it as the test file shows it.
    result = subprocess.run([os.path.join(os.path.abspath(build), "ktr-nsc")] + names +
                            ["-o", os.path.abspath(output)], capture_output=True, cwd=here)
    stderr = result.stderr.decode("utf-8", "replace")
    if spec is None:
        if result.returncode != 0:
            sys.stderr.write("ktr-nsc failed on %s:\n%s" % (source, stderr))
            sys.exit(1)
        return []
    failures = []
    expected = joined(spec["nsc_stderr"])
    if stderr != expected:
        failures.append(diff("ktr-nsc stderr", expected, stderr))
    if result.returncode != spec["nsc_exit"]:
        failures.append("ktr-nsc exit code: expected %d, got %d\n" % (spec["nsc_exit"], result.returncode))
    if result.returncode != 0 and os.path.exists(output):
        failures.append("ktr-nsc left %s behind after an error\n" % output)
    return failures


def round_trip(build, source, package, tmp):
    """ktr-nsc --asm of the source and ktr-dump --asm of the package both
    re-assemble to the package's bytes."""
    listing = os.path.join(tmp, "listing.nsa")
    from_listing = os.path.join(tmp, "listing.pkg")
    with open(listing, "wb") as f:
        listed = subprocess.run([os.path.join(os.path.abspath(build), "ktr-nsc"), "--asm", os.path.basename(source)],
                                stdout=f, stderr=subprocess.PIPE, cwd=os.path.dirname(os.path.abspath(source)))
    if listed.returncode != 0:
        return ["ktr-nsc --asm failed:\n" + listed.stderr.decode("utf-8", "replace")]
    assembled = subprocess.run([os.path.join(build, "ktr-asm"), listing, "-o", from_listing], capture_output=True)
    if assembled.returncode != 0:
        return ["ktr-asm of the ktr-nsc --asm listing failed:\n" + assembled.stderr.decode("utf-8", "replace")]
    with open(package, "rb") as a, open(from_listing, "rb") as b:
        if a.read() != b.read():
            return ["ktr-nsc --asm re-assembles to other bytes than the compiled package\n"]
    text = os.path.join(tmp, "roundtrip.nsa")
    again = os.path.join(tmp, "roundtrip.pkg")
    with open(text, "wb") as f:
        dumped = subprocess.run([os.path.join(build, "ktr-dump"), "--asm", package], stdout=f,
                                stderr=subprocess.PIPE)
    if dumped.returncode != 0:
        return ["ktr-dump --asm failed:\n" + dumped.stderr.decode("utf-8", "replace")]
    assembled = subprocess.run([os.path.join(build, "ktr-asm"), text, "-o", again], capture_output=True)
    if assembled.returncode != 0:
        return ["ktr-asm of the dump failed:\n" + assembled.stderr.decode("utf-8", "replace")]
    with open(package, "rb") as a, open(again, "rb") as b:
        if a.read() != b.read():
            return ["round trip: ktr-dump --asm of the package re-assembles to different bytes\n"]
    return []


def expand(args, path, build, source_dir, tmp):
    here = os.path.dirname(os.path.abspath(path))
    realpkgs = os.path.normpath(os.path.join(source_dir, "..", "shared", "realpkgs"))
    counter = [0]

    def replace(m):
        kind, _, arg = m.group(1).partition(":")
        if kind == "pkg":
            if is_source(path):
                return os.path.join(tmp, "test.pkg")  # compiled before the run
            return assemble(build, path, os.path.join(tmp, "test.pkg"))
        if kind == "src":
            return os.path.abspath(path)
        if kind == "lib":
            return os.path.join(os.path.abspath(build), "ktrlib.pkg")
        if kind == "nsc":
            counter[0] += 1
            out = os.path.join(tmp, "support%d.pkg" % counter[0])
            compile_source(build, os.path.join(here, arg), out)
            return out
        if kind == "asm":
            counter[0] += 1
            out = os.path.join(tmp, "support%d.pkg" % counter[0])
            return assemble(build, os.path.join(here, arg), out)
        if kind == "file":
            return os.path.join(here, arg)
        if kind == "copy":
            # A copy in the run's folder, named as the file: messages that
            # name it then read the same on every machine.
            with open(os.path.join(here, arg), "rb") as f:
                data = f.read()
            with open(os.path.join(tmp, os.path.basename(arg)), "wb") as f:
                f.write(data)
            return os.path.basename(arg)
        if kind == "realpkg":
            target = os.path.join(realpkgs, arg)
            if not os.path.exists(target):
                print("skipped: %s is absent" % target)
                sys.exit(SKIP)
            return target
        if kind == "out":
            return os.path.join(tmp, "out")
        if kind == "tmp":
            return tmp
        raise SystemExit("unknown placeholder {%s}" % m.group(1))

    return [re.sub(r"\{([^}]*)\}", replace, word) for word in shlex.split(args)]


def run_ktr(binary, args, spec, tmp, limit):
    """Runs one ktr binary in tmp: its result (None after `limit` seconds)
    and the output file's text, if the test names one."""
    out = os.path.join(tmp, "out")
    if os.path.exists(out):
        os.remove(out)
    try:
        result = subprocess.run([binary] + args, input=spec["stdin"], capture_output=True, timeout=limit, cwd=tmp)
    except subprocess.TimeoutExpired:
        return None, None
    outfile = None
    if spec["outfile"] is not None:
        try:
            with open(out, "rb") as f:
                outfile = f.read().decode("latin-1")
        except OSError:
            outfile = "<no output file>\n"
    return result, outfile


def diff(label, expected, actual):
    lines = difflib.unified_diff(expected.splitlines(keepends=True), actual.splitlines(keepends=True),
                                 "expected " + label, "actual " + label)
    return "".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("test")
    opts = parser.parse_args()
    spec = parse(opts.test)
    realpkgs = os.path.normpath(os.path.join(opts.source, "..", "shared", "realpkgs"))
    if "realpkgs" in spec["requires"] and not os.path.isdir(realpkgs):
        print("skipped: %s is absent" % realpkgs)
        return SKIP
    torture = torture_build(opts.build)
    # A collection at every allocation: the heavier programs take minutes.
    limit = 240 if torture else 30

    with tempfile.TemporaryDirectory(prefix="ktr-e2e-") as tmp:
        if is_source(opts.test):
            package = os.path.join(tmp, "test.pkg")
            failures = compile_source(opts.build, opts.test, package, spec)
            if not failures and spec["nsc_exit"] == 0:
                failures = round_trip(opts.build, opts.test, package, tmp)
            if failures or spec["nsc_exit"] != 0:
                sys.stdout.write("".join(failures))
                return 1 if failures else 0
        args = expand(spec["args"] if spec["args"] is not None else "{pkg}",
                      opts.test, opts.build, opts.source, tmp)
        result, outfile = run_ktr(os.path.join(opts.build, "ktr"), args, spec, tmp, limit)
        if result is None:
            print("ktr did not finish within %d seconds" % limit)
            return 1
        # The same program on the reference bytecode loop: the same bytes out.
        reference = os.path.join(opts.build, "ktr-reference")
        if os.path.exists(reference):
            ref_result, ref_outfile = run_ktr(reference, args, spec, tmp, limit)
            if ref_result is None:
                print("ktr-reference did not finish within %d seconds" % limit)
                return 1
            for label, a, b in (("stdout", result.stdout, ref_result.stdout),
                                ("stderr", result.stderr, ref_result.stderr),
                                ("outfile", outfile or "", ref_outfile or "")):
                if a != b:
                    a = a.decode("latin-1") if isinstance(a, bytes) else a
                    b = b.decode("latin-1") if isinstance(b, bytes) else b
                    sys.stdout.write("the reference loop differs:\n" + diff(label, b, a))
                    return 1
            if result.returncode != ref_result.returncode:
                print("the reference loop exits with %d, ktr with %d" % (ref_result.returncode, result.returncode))
                return 1

    def strip_gc(text):
        return "".join(l for l in text.splitlines(keepends=True) if not l.startswith("*** GCEntryPoint"))

    stdout = result.stdout.decode("latin-1")
    stderr = strip_gc(result.stderr.decode("latin-1"))
    failures = []
    expected_stdout = joined(spec["stdout"], spec["final_newline"])
    if stdout != expected_stdout:
        failures.append(diff("stdout", expected_stdout, stdout))
    if not torture:
        expected_stderr = joined(spec["stderr"])
        if stderr != expected_stderr:
            failures.append(diff("stderr", expected_stderr, stderr))
    if spec["outfile"] is not None:
        expected_out = joined(spec["outfile"])
        if outfile != expected_out:
            failures.append(diff("outfile", expected_out, outfile))
    if result.returncode != spec["exit"]:
        failures.append("exit code: expected %d, got %d\n" % (spec["exit"], result.returncode))
    if failures:
        sys.stdout.write("".join(failures))
        if torture and stderr:
            sys.stdout.write("stderr:\n" + stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
