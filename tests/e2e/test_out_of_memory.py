"""Memory that runs out, end to end with standard output redirected: wherever an allocation
fails, the run ends with the number its storage calls for (7 "Out of memory" for the open file
and the program's own storage, 14 "Out of string space" for the text of a line), exit status
255, and no crash; and where the program can do without the memory (the reading threads'
buffers, the counting engine's record of the order of a block's lines), the count goes on as if
nothing had happened. The fault library fails every
allocation of at least a given size after the first N of them."""

import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, arguments, run_redirected  # noqa: E402

ARGS = arguments()
REPORT = b" in module PAGINUM  at address 1E5A:"
# Larger than anything the program keeps but its storage for the fetched bytes and a line's
# text once it has grown past 20,000 bytes.
LARGE_ALLOCATION = 20000


def ending(output):
    """(message, call site) of the report that ends the output, or None."""
    tail = output.rstrip(b"\r\n").rsplit(b"\r\n", 1)[-1]
    if REPORT not in tail:
        return None
    message, site = tail.split(REPORT)
    return message.decode(), site.decode()[-4:]


def main():
    checks = Checks()
    if not ARGS.fault_library:
        print("no fault library: nothing to test")
        return
    work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-memory-"))
    try:
        # A first line of 32,000 bytes: its text needs storage of that size.
        with open(os.path.join(work, "long.txt"), "wb") as f:
            f.write(b"L" * 32000 + b"\r\nshort\r\n\r\n")
        # Large enough for the reading threads, and in the page cache as it was just written.
        rng = random.Random(7)
        with open(os.path.join(work, "large.txt"), "wb") as f:
            f.write(b"".join(b"x" * rng.randrange(0, 90) + b"\r\n" for _ in range(500_000)))

        def run(name, fault):
            env = dict(os.environ, LD_PRELOAD=os.path.abspath(ARGS.fault_library),
                       PAGINUM_FAULT=fault)
            return run_redirected(ARGS.program, [name], cwd=work, env=env, timeout=120)

        # Each large allocation in turn fails, from the first on, until the run gets all it
        # needs: every failure is the table's number for its storage, and nothing else.
        reference_status, reference = run_redirected(ARGS.program, ["LONG.TXT"], cwd=work)
        checks.equal(reference_status, 0, "long line without faults: exit status")
        seen = set()
        for after in range(12):
            fault = f"alloc:ENOMEM:size={LARGE_ALLOCATION}:after={after}"
            status, output = run("LONG.TXT", fault)
            if status == 0:
                checks.equal(output, reference, f"{fault}: the count as without faults")
                break
            checks.equal(status, 255, f"{fault}: exit status")
            if output == b"Out of memory":  # before the services are up: the bare message
                seen.add(("Out of memory", "start"))
                continue
            found = ending(output)
            checks.true(found in {("Out of memory", "0075"), ("Out of string space", "02BE")},
                        f"{fault}: the report of storage that ran out, got {found} "
                        f"...{output[-70:]!r}")
            checks.equal(output.count(REPORT), 1, f"{fault}: one report")
            seen.add(found)
        else:
            checks.true(False, "the run never got the memory it needs")
        for expected in (("Out of memory", "0075"), ("Out of string space", "02BE")):
            checks.true(expected in seen, f"some failing allocation gave {expected}")

        # No buffer for any reading thread: the file is read straight, with the same bytes.
        reference_status, reference = run_redirected(ARGS.program, ["LARGE.TXT"], cwd=work)
        checks.equal(reference_status, 0, "large file without faults: exit status")
        status, output = run("LARGE.TXT", "alloc:ENOMEM:size=1000000")
        checks.equal(status, 0, "no unit buffers: exit status")
        checks.true(output == reference, "no unit buffers: the same output as without faults")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


if __name__ == "__main__":
    main()
