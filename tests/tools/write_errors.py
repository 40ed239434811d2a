#!/usr/bin/env python3
"""Lost output is never success: ktr and the tools writing to /dev/full, to a
pipe whose reader is gone (SIGPIPE ignored, and at its default), and to an
/O file or -o file that cannot take the output. Exit code 0 when every check
holds."""
import os
import signal
import subprocess
import sys
import tempfile

FULL = "No space left on device"
PIPE = "Broken pipe"


def run(args, cwd, stdout, sigpipe_ignored=True):
    # restore_signals=False keeps this process's SIGPIPE (ignored) in the child.
    return subprocess.run(args, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          restore_signals=not sigpipe_ignored)


def closed_pipe():
    r, w = os.pipe()
    os.close(r)
    return w


def main():
    build = os.path.abspath(sys.argv[1])
    ktr, asm, dump, nsc = (os.path.join(build, n) for n in ("ktr", "ktr-asm", "ktr-dump", "ktr-nsc"))
    failures = []

    def expect(args, cwd, stderr_end, where="standard output", code=1, stdout="full"):
        if stdout == "full":
            out = open("/dev/full", "wb")
        else:
            out = closed_pipe()
        r = run(args, cwd, out)
        if stdout == "full":
            out.close()
        else:
            os.close(out)
        err = r.stderr.decode()
        line = stderr_end % where if "%s" in stderr_end else stderr_end
        if r.returncode != code or not err.endswith(line + "\n"):
            failures.append("%s (%s): exit %d, stderr %r" % (" ".join(args), stdout, r.returncode, err))

    with tempfile.TemporaryDirectory(prefix="ktr-write-") as tmp:
        with open(os.path.join(tmp, "hello.ns"), "w") as f:
            f.write('Print("hello")\n')
        with open(os.path.join(tmp, "many.ns"), "w") as f:  # more than a stream buffer, in many writes
            f.write('for i := 1 to 3000 do Print(i)\n')
        with open(os.path.join(tmp, "fails.ns"), "w") as f:
            f.write('Print("before"); Print(1 + nil)\n')
        subprocess.run([nsc, "hello.ns", "-o", "hello.pkg"], cwd=tmp, check=True)

        ktr_message = "ExitProgram: write error on %s: "
        for kind, reason in (("full", FULL), ("pipe", PIPE)):
            for args in ([ktr, "hello.ns"], [ktr, "hello.pkg"], [ktr, "many.ns"], [ktr], [ktr, "--help"],
                         [ktr, "--version"]):
                expect(args, tmp, ktr_message + reason, stdout=kind)
            # A fatal error of its own: its dump, then the lost output.
            expect([ktr, "fails.ns"], tmp, ktr_message + reason, stdout=kind)
            for args, tool in (([asm, "-", "-o", "-", "--help"], "ktr-asm"), ([nsc, "hello.ns", "-o", "-"], "ktr-nsc"),
                               ([nsc, "--asm", "hello.ns"], "ktr-nsc"), ([nsc, "--version"], "ktr-nsc"),
                               ([dump, "hello.pkg"], "ktr-dump"), ([dump, "--asm", "hello.pkg"], "ktr-dump"),
                               ([dump, "--help"], "ktr-dump")):
                expect(args, tmp, tool + ": can't write %s: " + reason, stdout=kind)
        subprocess.run([dump, "--asm", "hello.pkg"], cwd=tmp, check=True, stdout=open(os.path.join(tmp, "h.nsa"), "wb"))
        expect([asm, "h.nsa", "-o", "-"], tmp, "ktr-asm: can't write %s: " + FULL)

        # /O: the file of the run, named in the message.
        expect([ktr, "hello.ns", "/O", "/dev/full"], tmp, ktr_message + FULL, where="/dev/full",
               stdout="pipe")
        r = run([ktr, "hello.ns", "/O", os.path.join(tmp, "no", "such", "dir")], tmp, subprocess.PIPE)
        if r.returncode != 1 or r.stderr != b"main: stdout == NULL\n":
            failures.append("/O in a missing folder: %d %r" % (r.returncode, r.stderr))
        # -o: a file that cannot be made.
        for args, tool in (([asm, "h.nsa", "-o", "no/x.pkg"], "ktr-asm"), ([nsc, "hello.ns", "-o", "no/x.pkg"], "ktr-nsc")):
            r = run(args, tmp, subprocess.PIPE)
            if r.returncode != 1 or not r.stderr.startswith((tool + ": can't write no/x.pkg: ").encode()):
                failures.append("%s: %d %r" % (" ".join(args), r.returncode, r.stderr))

        # SIGPIPE at its default ends a filter as it ends every other.
        for args in ([ktr, "many.ns"], [dump, "hello.pkg"]):
            out = closed_pipe()
            r = run(args, tmp, out, sigpipe_ignored=False)
            os.close(out)
            if r.returncode != -signal.SIGPIPE or r.stderr:
                failures.append("%s with SIGPIPE at its default: %d %r" % (" ".join(args), r.returncode, r.stderr))

        # Output that arrives is success, as before.
        r = run([ktr, "hello.ns"], tmp, subprocess.PIPE)
        if r.returncode != 0 or r.stdout != b'"hello"\n' or r.stderr:
            failures.append("a plain run: %d %r %r" % (r.returncode, r.stdout, r.stderr))

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
