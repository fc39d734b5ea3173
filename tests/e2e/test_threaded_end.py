"""The end of a run whose count was read by threads: a large file in the page cache, counted on
every processor the process may use, many runs over, on the screen and redirected. Every run
ends with exit status 0 and shows the picture of the whole count, or writes the same bytes as
the count on one processor, which reads the file line by line with no thread but its own."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Checks, Terminal, arguments, emulated, mixed_lines,  # noqa: E402
                     reads_with_threads)
from measuring_screen import compare, counted_picture  # noqa: E402

ARGS = arguments()
NAME = "BIG.TXT"
SIZE = 96 << 20  # cached, in enough units for a thread on every processor
SCREEN_RUNS = 12
REDIRECTED_RUNS = 8


def redirected(command, work):
    """Exit status and the digest of standard output, written to a pipe."""
    process = subprocess.Popen(command + [NAME], cwd=work, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, start_new_session=True)
    digest, size = hashlib.sha256(), 0
    while chunk := process.stdout.read(1 << 20):
        digest.update(chunk)
        size += len(chunk)
    return process.wait(timeout=120), digest.hexdigest(), size


def main():
    checks = Checks()
    if emulated(ARGS.program):
        print("emulated program: its threads are the emulator's; nothing to test")
        return
    if not reads_with_threads(ARGS):
        print("SKIP: the build cannot tell a file in the cache, and starts no reading threads")
        return
    work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-end-"))
    text, lines, empty = mixed_lines(SIZE, b"y", 31)
    try:
        with open(os.path.join(work, NAME), "wb") as f:
            f.write(text)
        with open(os.path.join(work, NAME), "rb") as f:
            f.read()  # in the page cache from here on
        status, expected, size = redirected(["taskset", "-c", "0", ARGS.program], work)
        checks.equal(status, 0, "one processor, redirected: exit status")
        checks.true(size > 0, "one processor, redirected: some output")
        for run in range(REDIRECTED_RUNS):
            status, digest, _ = redirected([ARGS.program], work)
            checks.equal(status, 0, f"redirected, run {run + 1}: exit status")
            checks.equal(digest, expected, f"redirected, run {run + 1}: the bytes written")
        with Terminal("end") as term:
            for run in range(SCREEN_RUNS):
                term.start([ARGS.program, NAME], before="clear", cwd=work, stdin="/dev/null")
                checks.equal(term.wait_exit(timeout=60), 0, f"screen, run {run + 1}: exit status")
                compare(checks, term, counted_picture(NAME, lines, empty),
                        f"screen, run {run + 1}: the picture", rows=range(1, 21))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


if __name__ == "__main__":
    main()
