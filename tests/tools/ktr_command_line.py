#!/usr/bin/env python3
"""ktr's word options: --help and --version (standard output, exit 0, wherever
they stand among the packages), and what stays as it was. Exit code 0 when
every check holds."""
import os
import subprocess
import sys
import tempfile


def main():
    build = os.path.abspath(sys.argv[1])
    ktr = os.path.join(build, "ktr")
    version = None
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
        for line in f:
            if line.startswith("project(ktr VERSION "):
                version = line.split()[2]
    failures = []

    tmp = tempfile.TemporaryDirectory(prefix="ktr-cli-")

    def run(*args):
        return subprocess.run([ktr] + list(args), capture_output=True, stdin=subprocess.DEVNULL, cwd=tmp.name)

    def check(condition, what):
        if not condition:
            failures.append(what)

    for args in (["--help"], ["missing.pkg", "--help"], ["/G", "--help", "missing.pkg"]):
        r = run(*args)
        check(r.returncode == 0 and r.stdout.startswith(b"usage: ktr package1") and b"--version" in r.stdout
              and not r.stderr, "help for %s" % args)
    r = run("--version")
    check(r.returncode == 0 and r.stdout == ("ktr %s\n" % version).encode() and not r.stderr, "--version")
    # The argument after /O is its file, whatever it looks like.
    r = run("/O", "--help")
    check(r.returncode == 0 and not r.stdout and not r.stderr and os.path.exists(os.path.join(tmp.name, "--help")),
          "/O --help names a file")
    for arg in ("--helpx", "-h", "--Help"):
        r = run(arg)
        check(r.returncode == 1 and r.stderr == ("InstallPackage: can't open package %s\n" % arg).encode(),
              "%s stays a package name" % arg)

    tmp.cleanup()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
