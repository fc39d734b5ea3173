"""A terminal that answers the start's cursor query late, as a busy machine's does, and a
program that does not run while the answer waits for it. The answer must be read when it came
in time, and a later one taken from the input: never given to the shell, never taken for the
key that ends the report's prompt. The terminal here is a pseudo-terminal driven by this
script, which answers when it is told to; a terminal that tells the size 0x0 is one too."""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, arguments, copy_sample, process_state, wait_until  # noqa: E402

ARGS = arguments()
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-answer-")
copy_sample(work)

QUERY = b"\x1b[6n\x1b[c"
ANSWER = b"\x1b[3;1R\x1b[?1;2c"  # the cursor on row 3, then the attributes that fence it
PROMPT = b"Hit any key to return to system"


class AnsweringTerminal:
    """The program on a pseudo-terminal of its own, which it has as its controlling terminal."""

    def __init__(self, args, size=(80, 25), stdin_is_terminal=True):
        self.master, self.slave = pty.openpty()
        if size:
            fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", size[1], size[0], 0, 0))
        slave = self.slave

        def take_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.output = b""
        self.process = subprocess.Popen(
            args, cwd=work, stdin=slave if stdin_is_terminal else subprocess.DEVNULL, stdout=slave,
            stderr=slave, preexec_fn=take_terminal, pass_fds=(slave,))

    def read_output(self, timeout=0.02):
        """Takes what the program wrote; the program would wait if nobody read it."""
        while select.select([self.master], [], [], timeout)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk
            timeout = 0

    def wait_for_output(self, text, timeout=20.0):
        if wait_until(lambda: self.read_output() or text in self.output, timeout):
            return True
        print(f"{text!r} did not come; the program wrote {self.output!r}")
        return False

    def type(self, data):
        os.write(self.master, data)

    def queued_input(self):
        """How many bytes typed (or answered) nobody has read yet."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def left_for_the_shell(self):
        """What the program left in the input when it ended, as the shell would read it."""
        attributes = termios.tcgetattr(self.slave)
        attributes[3] &= ~(termios.ICANON | termios.ECHO)
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        left = b""
        while self.queued_input():
            left += os.read(self.slave, 4096)
        return left

    def waits_for_input(self):
        """Whether the program sleeps in a wait for input with nothing queued for it."""
        self.read_output()
        try:
            with open(f"/proc/{self.process.pid}/wchan") as f:
                place = f.read()
        except OSError:
            return False
        waiting = "poll" in place or "select" in place
        return waiting and self.queued_input() == 0

    def status(self, timeout=30.0):
        wait_until(lambda: self.read_output() or self.process.poll() is not None, timeout)
        return self.process.poll()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


def answer_after(term, delay):
    """Answers the query `delay` seconds after it was asked."""
    if not term.wait_for_output(QUERY):
        return False
    asked = time.monotonic()
    wait_until(lambda: term.read_output() or time.monotonic() - asked >= delay, delay + 5)
    term.type(ANSWER)
    return True


try:
    for delay in (0.6, 1.5):
        what = f"answer after {delay} s"

        # The report's prompt is not ended by the answer: it waits on for a key.
        term = AnsweringTerminal([ARGS.program, "missing.txt"])
        try:
            checks.true(answer_after(term, delay), f"{what}: the query is asked")
            checks.true(term.wait_for_output(PROMPT), f"{what}: the prompt")
            checks.true(wait_until(term.waits_for_input, 20),
                        f"{what}: the answer is taken and the prompt waits")
            # A program that took the answer for the key ends at once: give it the time to.
            time.sleep(0.3)
            checks.true(term.process.poll() is None,
                        f"{what}: the prompt still waits; the program wrote {term.output!r}")
            # A key sent during the prompt's pause is discarded: type until the run ends.
            wait_until(lambda: term.type(b"q") or term.status(0.2) is not None, 20)
            checks.equal(term.status(), 255, f"{what}: exit status after a key")
            # Only the keys typed after the one that ended the prompt are left.
            checks.equal(term.left_for_the_shell().strip(b"q"), b"", f"{what}: left for the shell")
        finally:
            term.close()

        # No prompt: the end waits for the answer, so that the shell does not read it.
        term = AnsweringTerminal([ARGS.program, "REPORT.TXT"], stdin_is_terminal=False)
        try:
            checks.true(answer_after(term, delay), f"{what}, no prompt: the query is asked")
            checks.equal(term.status(), 0, f"{what}, no prompt: exit status")
            checks.equal(term.left_for_the_shell(), b"",
                         f"{what}, no prompt: nothing left for the shell")
        finally:
            term.close()

    # The program does not run while the answer comes in time: it reads the answer when it
    # runs again, and the report is written at the cursor the answer told (row 3).
    term = AnsweringTerminal([ARGS.program, "missing.txt"], stdin_is_terminal=False)
    try:
        checks.true(term.wait_for_output(QUERY), "starved: the query is asked")
        os.kill(term.process.pid, signal.SIGSTOP)
        checks.true(wait_until(lambda: process_state(term.process.pid) == "T"), "starved: stopped")
        term.type(ANSWER)
        time.sleep(0.8)  # longer than the program waits for an answer
        os.kill(term.process.pid, signal.SIGCONT)
        checks.equal(term.status(), 255, "starved: exit status")
        checks.true(QUERY + b"\x1b[3;1H" in term.output,
                    f"starved: the report at the answer's cursor: {term.output[:80]!r}")
        checks.equal(term.left_for_the_shell(), b"", "starved: the answer is taken")
    finally:
        term.close()

    # Keys typed while the query is under way come before its answer, some between the position
    # and the attributes that fence it, one like the position reply itself (Shift-F3 in some
    # terminals): the last position before the fence is the answer, and every other byte is
    # given back to the input for the shell, in the order typed. A kernel that lets no program
    # put bytes back into a terminal's input loses them.
    tiocsti = "/proc/sys/dev/tty/legacy_tiocsti"
    if os.path.exists(tiocsti) and open(tiocsti).read().strip() == "0" and os.geteuid() != 0:
        print("SKIP keys given back: the kernel lets no program put bytes back into the input")
    else:
        term = AnsweringTerminal([ARGS.program, "missing.txt"], stdin_is_terminal=False)
        try:
            checks.true(term.wait_for_output(QUERY), "typed ahead: the query is asked")
            term.type(b"x\x1b[1;2Ry" + b"\x1b[3;1R" + b"z" + b"\x1b[?1;2c")
            checks.equal(term.status(), 255, "typed ahead: exit status")
            checks.true(QUERY + b"\x1b[3;1H" in term.output,
                        f"typed ahead: the report at the answer's cursor: {term.output[:80]!r}")
            checks.equal(term.left_for_the_shell(), b"x\x1b[1;2Ryz",
                         "typed ahead: the keys given back to the shell, in order")
        finally:
            term.close()

    # A terminal that tells the size 0x0 is too small for the picture: refused before it is
    # drawn, the report legible at the usual width.
    term = AnsweringTerminal([ARGS.program, "REPORT.TXT"], size=None, stdin_is_terminal=False)
    try:
        checks.true(answer_after(term, 0), "0x0: the query is asked")
        checks.equal(term.status(), 255, "0x0: exit status")
        checks.true(b"Illegal function call in module PAGINUM  at address 1E5A:0084"
                    in term.output, f"0x0: the report: {term.output!r}")
        checks.true("♦".encode() not in term.output, "0x0: no frame drawn")
    finally:
        term.close()
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
