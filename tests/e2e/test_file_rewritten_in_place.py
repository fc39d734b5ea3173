"""A file that another process rewrites in place while it is counted: a writer keeps turning two
MiB of short lines into NULs and back, with positioned writes, while the program counts the file
on one processor (the main thread alone) and on several (the reading threads), with its output
redirected and on the screen. No state the file passes through holds a line longer than 32,766
bytes, so every run ends with exit status 0 (never "Illegal function call"), and its count is
that of some state between the two: no more lines than the text holds, and no fewer than with
the two MiB all NULs."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, emulated, reads_with_threads  # noqa: E402
from measuring_screen import compare, counted_picture  # noqa: E402

ARGS = arguments()
NAME = "TOG.TXT"
SIZE = 16 << 20  # cached, and in enough units for two reading threads
REWRITTEN_AT, REWRITTEN = 2 << 20, 2 << 20
PAGE = 4096
RUNS = 20  # of each way to count, as few runs meet the writer between two readings


def make_text():
    """Lines of 1 to 997 bytes and every fourth line empty, up to SIZE bytes: long enough lines
    that the passes written for them stay few."""
    block = bytearray()
    for k in range(1, 4 * 100 + 1):
        block += b"\r\n" if k % 4 == 0 else b"x" * (1 + k * 37 % 997) + b"\r\n"
    return (bytes(block) * (SIZE // len(block) + 1))[:SIZE]


def counts(data):
    """The lines and empty lines of a line-by-line read of data, which has no 0x1A, taken from
    its CR and LF bytes alone."""
    lines = empty = 0
    start = 0  # of the line under way
    line_lf = taken_lf = -1  # where an LF is a byte of the line, or goes with a line end
    for match in re.finditer(rb"[\r\n]", data):
        at = match.start()
        if data[at] == 0x0A:
            if at == taken_lf:
                start = at + 1
            else:
                line_lf = at
        elif at - 1 != line_lf:  # a CR right after an LF of the line is one of its bytes
            lines += 1
            empty += not data[start:at].strip(b"\0")
            start = taken_lf = at + 1
    if start < len(data):  # the end of the data ends the last line
        lines += 1
        empty += not data[start:].strip(b"\0")
    return lines, empty


class Writer(threading.Thread):
    """Turns the stretch into NULs and back, over and over, counting the turns, until told to
    stop; the file holds the text again when it has stopped."""

    def __init__(self, path, text):
        super().__init__(daemon=True)
        self.path, self.text = path, text[REWRITTEN_AT:REWRITTEN_AT + REWRITTEN]
        self.turns = 0
        self.stopping = threading.Event()

    def run(self):
        handle = os.open(self.path, os.O_WRONLY)
        nuls = bytes(REWRITTEN)
        try:
            while not self.stopping.is_set():
                os.pwrite(handle, nuls, REWRITTEN_AT)
                os.pwrite(handle, self.text, REWRITTEN_AT)
                self.turns += 1
        finally:
            os.close(handle)

    def wait_for_turns(self, count, timeout=60.0):
        """Waits until the writer has made `count` more turns; whether it has."""
        until = self.turns + count
        deadline = time.monotonic() + timeout
        while self.turns < until and time.monotonic() < deadline:
            time.sleep(0.001)
        return self.turns >= until


def output_end(path):
    """The last bytes written to the output at path: the last pass, or a report."""
    with open(path, "rb") as f:
        f.seek(max(0, os.path.getsize(path) - 34 * 16))
        return f.read()


def last_pass(end):
    """The 34 numbers of the last pass at the output's end, or None where it ends otherwise."""
    words = end.split()[-34:]
    return [int(word) for word in words] if all(w.isdigit() for w in words) else None


def shown_counts(term):
    row = term.lines()[5]
    return int(row[19:34].split()[0]), int(row[56:70].split()[0])


def main():
    checks = Checks()
    if emulated(ARGS.program):
        print("emulated program: its host mappings are the emulator's; nothing to test")
        return
    processors = sorted(os.sched_getaffinity(0))
    ways = [("one processor", processors[:1])]
    if len(processors) > 1 and reads_with_threads(ARGS):
        ways.append((f"{len(processors)} processors", processors))
    else:
        print("SKIP the reading threads: they need two processors and a build that can tell a "
              "file in the cache")
    work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-rewritten-"))
    path = os.path.join(work, NAME)
    text = make_text()
    nuls = text[:REWRITTEN_AT] + bytes(REWRITTEN) + text[REWRITTEN_AT + REWRITTEN:]
    most, least = counts(text), counts(nuls)
    # Every page edge of the stretch may end one line of NULs alone where a page stands rewritten.
    edges = REWRITTEN // PAGE + 1
    with open(path, "wb") as f:
        f.write(text)
    writer = Writer(path, text)
    overlapped = {}
    try:
        writer.start()
        if not writer.wait_for_turns(2):
            checks.true(False, "the writer made no turns")
            return
        with Terminal("rewritten") as term:
            for way, cpus in ways:
                taskset = ["taskset", "-c", ",".join(map(str, cpus))]
                for screen in (False, True):
                    label = f"{way}, {'on the screen' if screen else 'redirected'}"
                    overlapped[label] = 0
                    for run in range(RUNS):
                        what = f"{label}, run {run + 1}"
                        turns = writer.turns
                        if screen:
                            term.start(taskset + [ARGS.program, NAME], before="clear", cwd=work,
                                       stdin="/dev/null")
                            status = term.wait_exit(timeout=60)
                        else:
                            output = os.path.join(work, "out")
                            with open(output, "wb") as out:
                                status = subprocess.run(
                                    taskset + [ARGS.program, NAME], cwd=work,
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.PIPE, timeout=120,
                                    start_new_session=True).returncode
                        overlapped[label] += writer.turns > turns
                        if screen:
                            seen = "\n".join(term.lines())
                        else:
                            end = output_end(output)
                            numbers = last_pass(end)
                            seen = f"output ending {end[-200:]!r}"
                        checks.equal(status, 0, f"{what}: exit status; saw\n{seen}")
                        if status != 0 or (not screen and numbers is None):
                            checks.true(status != 0, f"{what}: no last pass; saw {seen}")
                            continue
                        lines, empty = shown_counts(term) if screen else numbers[:2]
                        checks.true(least[0] <= lines <= most[0],
                                    f"{what}: {lines} lines, from {least[0]} to {most[0]}")
                        checks.true(least[1] - 2 <= empty <= most[1] + edges,
                                    f"{what}: {empty} empty lines, from {least[1]} to {most[1]}")
                        if screen:
                            compare(checks, term, counted_picture(NAME, lines, empty),
                                    f"{what}: the picture of its count", rows=range(1, 21))
                        else:
                            checks.equal(numbers[2:], [lines // (50 + k) + 1 for k in range(32)],
                                         f"{what}: the pages of its count")
    finally:
        writer.stopping.set()
        writer.join()
        shutil.rmtree(work, ignore_errors=True)
    for label, count in overlapped.items():
        print(f"{label}: {count} of {RUNS} runs while the writer turned the stretch")
        checks.true(count > 0, f"{label}: some run while the writer turned the stretch")
    checks.finish()


if __name__ == "__main__":
    main()
