#!/usr/bin/env python3
"""ktr writes nothing but its output streams: a run of a package whose
objects take more than a megabyte, with HOME, XDG_CACHE_HOME and the working
folder in empty folders of the test's own, prints what it should and leaves
every folder empty, run after run. Exit code 0 when every check holds."""
import os
import subprocess
import sys
import tempfile


def big_package_source(path):
    """About 1.3 MB of objects: 40 arrays of 1000 strings and small arrays;
    the install script prints one string from the last array, through the
    part frame."""
    with open(path, "w") as out:
        out.write("{\n  data: [\n")
        for a in range(40):
            items = ['"s%010d"' % (a * 1000 + i) if i % 2 == 0 else "[%d]" % i for i in range(1000)]
            out.write("    [" + ", ".join(items) + "],\n")
        out.write("  ],\n  devInstallScript: func(partFrame, packageFrame)\n"
                  "    get-var partFrame\n    push 'data\n    get-path 1\n    push-constant 39\n"
                  "    freq-func aref\n    push-constant 998\n    freq-func aref\n"
                  "    push 'Print\n    call 1\n    return\n  end\n}\n")


def main():
    build = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="ktr-writes-") as tmp:
        source, package = os.path.join(tmp, "big.nsa"), os.path.join(tmp, "big.pkg")
        big_package_source(source)
        subprocess.run([os.path.join(build, "ktr-asm"), source, "-o", package], check=True)
        if os.path.getsize(package) <= 1 << 20:
            failures.append("the package is smaller than a megabyte")
        folders = {name: os.path.join(tmp, name) for name in ("home", "cache", "work")}
        for folder in folders.values():
            os.mkdir(folder)
        env = dict(os.environ, HOME=folders["home"], XDG_CACHE_HOME=folders["cache"])
        for run in range(3):
            r = subprocess.run([os.path.join(build, "ktr"), package], capture_output=True, env=env,
                               cwd=folders["work"])
            if (r.returncode, r.stdout, r.stderr) != (0, b'"s0000039998"\n', b""):
                failures.append("run %d: exit %d, %r, %r" % (run, r.returncode, r.stdout, r.stderr))
            for name, folder in folders.items():
                if os.listdir(folder):
                    failures.append("run %d wrote into %s: %s" % (run, name, os.listdir(folder)))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
