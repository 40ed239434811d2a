#!/usr/bin/env python3
"""ktr-nsc's command line: --help, --version, usage errors, -o FILE and -o -,
--asm, and that a failed compilation leaves no package (not even a stale one).
Exit code 0 when every check holds."""
import os
import subprocess
import sys
import tempfile


def run(nsc, args, cwd):
    return subprocess.run([nsc] + args, capture_output=True, cwd=cwd)


def main():
    build = os.path.abspath(sys.argv[1])
    nsc = os.path.join(build, "ktr-nsc")
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="ktr-nsc-cli-") as tmp:
        with open(os.path.join(tmp, "a.ns"), "w") as f:
            f.write('Print("a")\n')
        with open(os.path.join(tmp, "bad.ns"), "w") as f:
            f.write("Print(\n")

        r = run(nsc, ["--help"], tmp)
        check(r.returncode == 0 and r.stdout.startswith(b"usage: ktr-nsc") and not r.stderr, "--help")
        r = run(nsc, ["--version"], tmp)
        check(r.returncode == 0 and r.stdout.startswith(b"ktr-nsc ") and not r.stderr, "--version")
        for args in ([], ["a.ns"], ["-o", "x.pkg"], ["a.ns", "-o"], ["a.ns", "-o", "x.pkg", "-o", "y.pkg"]):
            r = run(nsc, args, tmp)
            check(r.returncode == 2 and r.stderr.startswith(b"usage: ktr-nsc") and not r.stdout,
                  "usage error for %s" % args)
        r = run(nsc, ["--bogus", "a.ns", "-o", "x.pkg"], tmp)
        check(r.returncode == 2 and r.stderr.startswith(b"ktr-nsc: unknown option --bogus\nusage: ktr-nsc"),
              "an unknown option")

        r = run(nsc, ["a.ns", "-o", "a.pkg"], tmp)
        check(r.returncode == 0 and not r.stdout and not r.stderr, "-o a.pkg")
        with open(os.path.join(tmp, "a.pkg"), "rb") as f:
            package = f.read()
        check(package.startswith(b"package0"), "a.pkg is a package")
        r = run(nsc, ["-o", "-", "a.ns"], tmp)
        check(r.returncode == 0 and r.stdout == package, "-o - writes the same package to standard output")
        with open(os.path.join(tmp, "a.ns"), "rb") as f:
            r = subprocess.run([nsc, "-", "-o", "-"], stdin=f, capture_output=True, cwd=tmp)
        check(r.returncode == 0 and r.stdout.startswith(b"package0"), "- reads standard input")
        r = run(nsc, ["-o", "o.pkg", "--", "-o"], tmp)
        check(r.returncode == 1 and r.stderr.startswith(b"ktr-nsc: can't read -o: "), "-- ends the options")

        r = run(nsc, ["--asm", "a.ns"], tmp)
        check(r.returncode == 0 and b"devInstallScript: func(partFrame, packageFrame)" in r.stdout, "--asm")
        listing = r.stdout
        r = run(nsc, ["--asm", "a.ns", "-o", "a.nsa"], tmp)
        with open(os.path.join(tmp, "a.nsa"), "rb") as f:
            check(r.returncode == 0 and f.read() == listing and not r.stdout, "--asm -o a.nsa")

        with open(os.path.join(tmp, "stale.pkg"), "wb") as f:
            f.write(b"old")
        r = run(nsc, ["bad.ns", "-o", "stale.pkg"], tmp)
        check(r.returncode == 1 and r.stderr.startswith(b"bad.ns:2:1: error: ") and not r.stdout,
              "a compile error: message and exit code")
        check(not os.path.exists(os.path.join(tmp, "stale.pkg")), "a compile error removes the stale package")
        r = run(nsc, ["missing.ns", "-o", "m.pkg"], tmp)
        check(r.returncode == 1 and r.stderr.startswith(b"ktr-nsc: can't read missing.ns: "), "unreadable file")

    for f in failures:
        print("failed: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
