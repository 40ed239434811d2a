#!/usr/bin/env python3
"""The console interrupt, end to end: ktr is stopped by a signal while it
waits for input, while it loops, and while native code runs.

The first two end through the normal fatal-error path, so the line the script
printed before (held in ktr's buffer: standard output is a pipe) must arrive;
the native case ends at once from the signal handler. Each run is signalled
only once ktr is known to be in the state under test (read from /proc).
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

MESSAGE = "Win32CtrlHandler: quitting on user's request\n"
LOAD = """    push "{build}/libktrtestnative.so"
    push '_Win32LoadLibrary
    call 1
    set-var lib
"""

# Prints a line, then reads one character.
PRINT_THEN_READ = """    push "before"
    push 'Print
    call 1
    pop
    push '_GetChar
    call 0
"""

# Blocked in _GetChar: PC 0x6 is the byte after the call of _GetChar.
WAITING = """{
  devInstallScript: func(partFrame, packageFrame)
""" + PRINT_THEN_READ + """    return
  end
}
"""

# Reads one character (sent once ktr waits, so the Print has run), then loops
# on a branch to itself at byte 7.
LOOPING = """{
  devInstallScript: func(partFrame, packageFrame)
""" + PRINT_THEN_READ + """    pop
spin:
    branch spin
  end
}
"""

# The same, in a counting loop that never ends (its index wraps past the
# largest integer, which is its limit); the interrupt comes at a jump back to
# the body at byte 0x11.
COUNTING = """{
  devInstallScript: func(partFrame, packageFrame) locals i, sum
""" + PRINT_THEN_READ + """    pop
    push-constant 0
    set-var sum
    push-constant 0
    set-var i
    push-constant 1
    get-var i
    push 536870911
    branch-if-loop-not-done body
  body:
    get-var sum
    push-constant 2
    freq-func add
    set-var sum
    push-constant 1
    incr-var i
    push 536870911
    branch-if-loop-not-done body
    return
  end
}
"""

# Native code that never returns, two compiled functions deep; the inner
# function's name is longer than any buffer of the handler.
LONG_NAME = "blockHere" * 200
NATIVE = """{
  """ + LONG_NAME + """: func(lib)
    get-var lib
    push {class: 'Win32Function, name: 'ktr_block_forever, in: [], out: 'void}
    invoke 1
    return
  end,
  devInstallScript: func(partFrame, packageFrame) locals lib
    push "before"
    push 'Print
    call 1
    pop
""" + LOAD + """    get-var lib
    push-self
    push '""" + LONG_NAME + """
    send 1
    return
  end
}
"""


# The same from NewtonScript source: the handler's dump names the closure
# invoked from a local and says where each entry stood.
NATIVE_SOURCE = """local block := func(lib)
  call {class: 'Win32Function, name: 'ktr_block_forever, |in|: [], out: 'void} with (lib);
Print("before");
call block with (_Win32LoadLibrary("{build}/libktrtestnative.so"));
"""


def dump(*entries):
    return "\nFunction stack:\n" + "".join(
        "%d: %s (next PC = 0x%X)%s\n" % (i, e[0], e[1], " at " + e[2] if len(e) > 2 else "")
        for i, e in enumerate(entries))


def proc_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def catches(pid, signum):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16) >> (signum - 1) & 1 == 1
    return False


def wait_until(condition, what):
    deadline = time.monotonic() + 20
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit("ktr never got to " + what)
        time.sleep(0.005)


def assemble(build, tmp, name, text):
    source = os.path.join(tmp, name + ".nsa")
    package = os.path.join(tmp, name + ".pkg")
    with open(source, "w") as f:
        f.write(text.replace("{build}", os.path.abspath(build)))
    subprocess.run([os.path.join(build, "ktr-asm"), source, "-o", package], check=True)
    return package


def compile_source(build, tmp, name, text):
    source = os.path.join(tmp, name + ".ns")
    package = os.path.join(tmp, name + ".pkg")
    with open(source, "w") as f:
        f.write(text.replace("{build}", os.path.abspath(build)))
    subprocess.run([os.path.abspath(os.path.join(build, "ktr-nsc")), name + ".ns", "-o", package], check=True, cwd=tmp)
    return package


def run(build, args, signum, before_signal, wanted_state):
    proc = subprocess.Popen([os.path.join(build, "ktr")] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: catches(proc.pid, signum), "its signal handlers")
        wait_until(lambda: proc_state(proc.pid) == "S", "a blocking call")
        if before_signal:
            before_signal(proc)
        wait_until(lambda: proc_state(proc.pid) == wanted_state, "state " + wanted_state)
        proc.send_signal(signum)
        # Standard input stays open: an end of input must not be what stops ktr.
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return None, "", ""
        stdout, stderr = proc.stdout.read(), proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            stream.close()
    return proc.returncode, stdout.decode("latin-1"), stderr.decode("latin-1")


def send_a_line(proc):
    proc.stdin.write(b"x\n")
    proc.stdin.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = parser.parse_args().build
    with tempfile.TemporaryDirectory(prefix="ktr-interrupt-") as tmp:
        waiting = assemble(build, tmp, "waiting", WAITING)
        looping = assemble(build, tmp, "looping", LOOPING)
        counting = assemble(build, tmp, "counting", COUNTING)
        native = assemble(build, tmp, "native", NATIVE)
        native_source = compile_source(build, tmp, "native_source", NATIVE_SOURCE)
        # Opening a FIFO blocks until it has a writer: a signal there comes
        # before any script runs, so the dump is empty.
        fifo = os.path.join(tmp, "input.fifo")
        os.mkfifo(fifo)
        cases = [
            ("opening the /I file", ["/I", fifo, waiting], signal.SIGINT, None, "S",
             "", MESSAGE),
            ("opening a package", [fifo], signal.SIGTERM, None, "S", "", MESSAGE),
            ("waiting for input, SIGINT", waiting, signal.SIGINT, None, "S",
             '"before"\n', MESSAGE + dump(("devInstallScript", 0x6))),
            ("waiting for input, SIGTERM", waiting, signal.SIGTERM, None, "S",
             '"before"\n', MESSAGE + dump(("devInstallScript", 0x6))),
            ("waiting for input, SIGHUP", waiting, signal.SIGHUP, None, "S",
             '"before"\n', MESSAGE + dump(("devInstallScript", 0x6))),
            ("in an endless loop", looping, signal.SIGINT, send_a_line, "R",
             '"before"\n', MESSAGE + dump(("devInstallScript", 0x7))),
            ("in an endless counting loop", counting, signal.SIGINT, send_a_line, "R",
             '"before"\n', MESSAGE + dump(("devInstallScript", 0x11))),
            # The immediate path: the handler writes what ktr's buffer holds.
            ("in native code", native, signal.SIGINT, None, "S",
             '"before"\n', MESSAGE + dump(("devInstallScript", 0xC), (LONG_NAME, 0x3))),
            ("in native code, from source", native_source, signal.SIGINT, None, "S",
             '"before"\n', MESSAGE + dump(("devInstallScript", 0xC, "native_source.ns:4:1"),
                                         ("block", 0x9, "native_source.ns:2:3"))),
        ]
        failures = 0
        for name, args, signum, before, state, want_out, want_err in cases:
            if not isinstance(args, list):
                args = [args]
            code, out, err = run(build, args, signum, before, state)
            problems = []
            if code is None:
                problems.append("ktr was still running 5 seconds after the signal")
            elif code != 1:
                problems.append("exit code %d, expected 1" % code)
            if want_out is not None and out != want_out:
                problems.append("stdout %r, expected %r" % (out, want_out))
            if err != want_err:
                problems.append("stderr %r, expected %r" % (err, want_err))
            if problems:
                failures += 1
                print("FAIL %s:\n  %s" % (name, "\n  ".join(problems)))
            else:
                print("ok   %s" % name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
