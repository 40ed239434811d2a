#!/usr/bin/env python3
"""ktr's image cache from the command line: the first run of a big package
writes one image into $XDG_CACHE_HOME/ktr (a folder of the user's alone), the
next runs print the same; HOME serves when XDG_CACHE_HOME is unset, and
KTR_IMAGE_CACHE=off writes nothing. Exit code 0 when every check holds."""
import os
import stat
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
    ktr = os.path.join(build, "ktr")
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="ktr-images-") as tmp:
        source, package = os.path.join(tmp, "big.nsa"), os.path.join(tmp, "big.pkg")
        big_package_source(source)
        subprocess.run([os.path.join(build, "ktr-asm"), source, "-o", package], check=True)
        check(os.path.getsize(package) > 1 << 20, "the package is big enough to be cached")
        base = {k: v for k, v in os.environ.items() if k not in ("XDG_CACHE_HOME", "KTR_IMAGE_CACHE", "HOME")}

        def run(one_processor=False, **env):
            # On one processor the part loads in one thread, and still makes its image.
            pin = (lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})) if one_processor else None
            r = subprocess.run([ktr, package], capture_output=True, env=dict(base, **env), preexec_fn=pin)
            return r.returncode, r.stdout, r.stderr

        def images(folder):
            return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

        expected = (0, b'"s0000039998"\n', b"")
        cache = os.path.join(tmp, "cache")
        folder = os.path.join(cache, "ktr")
        check(run(XDG_CACHE_HOME=cache) == expected, "the first run")
        written = images(folder)
        check(len(written) == 1 and written[0].endswith(".image"), "one image written: %s" % written)
        if written:
            mode = os.stat(os.path.join(folder, written[0])).st_mode
            check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700 and stat.S_IMODE(mode) == 0o600,
                  "the folder and the image are the user's alone")
        for _ in range(2):
            check(run(XDG_CACHE_HOME=cache) == expected, "a run that maps the image")
        check(images(folder) == written, "no further image")

        home = os.path.join(tmp, "home")
        os.mkdir(home)
        check(run(HOME=home) == expected, "a run with HOME alone")
        check(len(images(os.path.join(home, ".cache", "ktr"))) == 1, "the image under HOME/.cache/ktr")

        single = os.path.join(tmp, "single")
        for _ in range(2):
            check(run(one_processor=True, XDG_CACHE_HOME=single) == expected, "a run on one processor")
        check(len(images(os.path.join(single, "ktr"))) == 1, "an image written on one processor")

        off = os.path.join(tmp, "off")
        check(run(XDG_CACHE_HOME=off, KTR_IMAGE_CACHE="off") == expected, "a run with the cache off")
        check(not os.path.exists(off), "the cache off writes nothing")

    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
