#!/usr/bin/env python3
"""ktr -i on a pseudo-terminal: the prompt and its continuation, the line
editor's history, Ctrl-C during a long loop (the input ends and is undone,
the prompt returns), Ctrl-C at the prompt, Ctrl-D, and SIGTERM, which ends
the session. Exit code 0 when every
check holds. The timeouts only keep a broken prompt from hanging the test."""
import os
import pty
import select
import signal
import sys
import termios
import time

TIMEOUT = 30


class Session:
    def __init__(self, ktr):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(ktr, [ktr, "-i"])
        self.buffer = b""

    def expect(self, token):
        """Everything up to and including the token."""
        token = token.encode()
        deadline = time.monotonic() + TIMEOUT
        while token not in self.buffer:
            ready, _, _ = select.select([self.fd], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError("no %r in %r" % (token, self.buffer))
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                data = b""
            if not data:
                raise AssertionError("the session ended before %r; it wrote %r" % (token, self.buffer))
            self.buffer += data
        end = self.buffer.index(token) + len(token)
        seen, self.buffer = self.buffer[:end], self.buffer[end:]
        return seen.decode().replace("\r\n", "\n")

    def editing(self):
        """Waits until the line editor has the terminal (no canonical mode):
        a key typed before that is taken by the terminal's own line
        discipline (a Ctrl-D there would be lost)."""
        deadline = time.monotonic() + TIMEOUT
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise AssertionError("the line editor never took the terminal")
            time.sleep(0.01)

    def send(self, text, at_prompt=True):
        if at_prompt:
            self.editing()
        os.write(self.fd, text.encode())

    def exit_status(self):
        deadline = time.monotonic() + TIMEOUT
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                raise AssertionError("the session did not end; it wrote %r" % self.buffer)
            time.sleep(0.01)


def main():
    ktr = os.path.join(os.path.abspath(sys.argv[1]), "ktr")
    s = Session(ktr)
    checks = []

    def check(condition, what):
        if not condition:
            checks.append(what)

    s.expect("ktr> ")
    s.send("x := 6 * 7\n")
    check(s.expect("ktr> ").endswith("x := 6 * 7\n42\nktr> "), "a value is shown and the prompt returns")
    # The history recalls the last line (the up arrow), which runs again.
    s.send("\x1b[A\n")
    check(s.expect("ktr> ").endswith("42\nktr> "), "the up arrow recalls the last input")
    s.send("for i := 1 to 2 do\n")
    s.expect("...> ")
    s.send("Print(i)\n")
    check(s.expect("ktr> ").endswith("1\n2\nktr> "), "an input continues on a second line")

    # Ctrl-C during a long loop: the report, then the prompt; x is as before.
    # (The marker is not in the echo of the line, so it shows the loop runs.)
    s.send('begin x := 0; Print("start" & "ed"); loop x := x + 1 end\n')
    s.expect('"started"')
    s.send("\x03", at_prompt=False)
    seen = s.expect("ktr> ")
    check("Win32CtrlHandler: quitting on user's request\n\nFunction stack:\n0: devInstallScript" in seen,
          "Ctrl-C ends the running input with its report: %r" % seen)
    s.send("x\n")
    check(s.expect("ktr> ").endswith("x\n42\nktr> "), "the interrupted input is undone")

    # Ctrl-C at the prompt drops the lines typed so far.
    s.send("1 +\n")
    s.expect("...> ")
    s.send("\x03")
    s.expect("ktr> ")
    s.send("5\n")
    check(s.expect("ktr> ").endswith("5\n5\nktr> "), "Ctrl-C at the prompt starts a new input")

    s.send("\x04")
    code = s.exit_status()
    check(code == 1, "Ctrl-D ends the session; an input had failed, so exit code 1 (got %d)" % code)

    # SIGTERM ends the session, as it ends any run, even while an input runs.
    s = Session(ktr)
    s.expect("ktr> ")
    s.send('begin Print("start" & "ed"); loop nil end\n')
    s.expect('"started"')
    os.kill(s.pid, signal.SIGTERM)
    seen = s.expect("Function stack:")
    check("Win32CtrlHandler: quitting on user's request" in seen, "SIGTERM's report: %r" % seen)
    code = s.exit_status()
    check(code == 1, "SIGTERM ends the session with exit code 1 (got %d)" % code)

    for c in checks:
        print("FAIL:", c)
    return 1 if checks else 0


if __name__ == "__main__":
    sys.exit(main())
