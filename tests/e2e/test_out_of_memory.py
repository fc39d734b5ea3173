"""Memory that runs out, end to end with standard output redirected: wherever an allocation
fails, the run ends with the number its storage calls for (7 "Out of memory" for the open file
and the program's own storage, 14 "Out of string space" for the text of a line), exit status
255, and no crash; and where the program can do without the memory (the reading threads'
buffers, the counting engine's record of the order of a block's lines), the count goes on as if
nothing had happened. The fault library fails every
allocation of at least a given size after the first N of them.

And an address space that is just too small to start in, for every size in small steps across
the sizes where the program starts: the run never aborts; it ends 0 with the count or 255 with
the bare "Out of memory" (or its report). The same across the sizes where a large file in the
page cache finds room for its reading threads, or only for some of what they need: the count
goes on without them, and never ends by a signal."""

import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, arguments, emulated, reads_with_threads, run_redirected  # noqa: E402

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


# The dynamic loader's own refusals, below any size at which the program itself runs.
LOADER_REFUSALS = (b"error while loading shared libraries", b"cannot allocate TLS data")
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples",
                      "REPORT.TXT")


def loaded_by_the_dynamic_loader(image):
    """Whether the ELF image names a program interpreter (PT_INTERP): a program linked
    statically starts its C library itself, and that start faults in a space too small for it,
    before the program runs."""
    if image[:4] != b"\x7fELF" or image[5] != 1:
        return False
    wide = image[4] == 2
    (table,) = struct.unpack_from("<Q" if wide else "<I", image, 0x20 if wide else 0x1C)
    entry_size, count = struct.unpack_from("<HH", image, 0x36 if wide else 0x2A)
    return any(struct.unpack_from("<I", image, table + i * entry_size)[0] == 3
               for i in range(count))


def run_in_address_space(kib, path=SAMPLE, processors=None):
    """(exit status, output, error output) of the run of the file at path in an address space of
    kib KiB, on the given processors (None: those the test has)."""

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
        if processors:
            os.sched_setaffinity(0, processors)

    try:
        result = subprocess.run([ARGS.program, os.path.basename(path)],
                                cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60, preexec_fn=limit,
                                start_new_session=True)
    except OSError:  # the system could not even load the program (a static one) in that space
        return 127, b"", LOADER_REFUSALS[0]
    return result.returncode, result.stdout, result.stderr


def least_whole_size(reference, path=SAMPLE, processors=None):
    """The least address space, in 64 KiB steps, in which the run is whole; None if none is."""
    return next((kib for kib in range(1024, 256 * 1024, 64)
                 if run_in_address_space(kib, path, processors)[:2] == (0, reference)), None)


def sweep_address_spaces(checks, sizes, reference, path=SAMPLE, processors=None, label=""):
    """Runs in each address space of sizes (KiB): no abort and no signal; whole, or 255 with the
    bare "Out of memory" or its report. Returns the least size of each outcome."""
    outcomes = {}
    for kib in sizes:
        status, output, errors = run_in_address_space(kib, path, processors)
        what = f"{label}address space of {kib} KiB: exit status {status}, " \
               f"output ...{output[-60:]!r}, errors {errors[-80:]!r}"
        if status == 127 and not output and any(r in errors for r in LOADER_REFUSALS):
            checks.true(list(outcomes) in ([], ["not loaded"]),
                        f"{what}: the loader refuses above a size that ran")
            outcomes.setdefault("not loaded", kib)
            continue
        if status < 0:
            checks.true(False, f"{what}: ended by signal {-status}")
            continue
        checks.true(b"terminate called" not in errors, f"{what}: no abort")
        if status == 0:
            checks.true(output == reference, f"{what}: the count as without a limit")
            outcomes.setdefault("whole", kib)
            continue
        checks.equal(status, 255, f"{what}: exit status")
        if output == b"Out of memory":
            outcomes.setdefault("bare report", kib)
            continue
        found = ending(output)
        checks.true(found is not None and found[0] == "Out of memory",
                    f"{what}: the report of memory that ran out")
        checks.equal(output.count(REPORT), 1, f"{what}: one report")
        outcomes.setdefault("report", kib)
    return outcomes


def sweepable(image):
    """Whether address-space limits can be swept for the program image; else why not."""
    if emulated(ARGS.program) or b"__asan_init" in image or b"__tsan_init" in image:
        return "not for an emulated or sanitized program, whose runtime needs an address " \
               "space of its own"
    if not loaded_by_the_dynamic_loader(image):
        return "not for a static program, whose C library's own start faults in a space too " \
               "small for it"
    return None


def check_start_in_small_address_spaces(checks):
    """Every 4 KiB across the sizes where the program starts: no abort, no other end."""
    with open(ARGS.program, "rb") as f:
        why_not = sweepable(f.read())
    if why_not:
        print("address-space limits:", why_not)
        return
    reference_status, reference = run_redirected(ARGS.program, [os.path.basename(SAMPLE)],
                                                 cwd=os.path.dirname(SAMPLE))
    checks.equal(reference_status, 0, "the sample without a limit: exit status")
    # The sizes where it starts and runs out lie below the least one where the run is whole.
    whole = least_whole_size(reference)
    if whole is None:
        checks.true(False, "the sample never ran whole under an address-space limit")
        return
    outcomes = sweep_address_spaces(checks, range(max(1024, whole - 1024), whole + 512, 4),
                                    reference)
    print("address-space limits, least size of each outcome (KiB):", outcomes)
    checks.true("bare report" in outcomes, "some size was too small for the start")
    checks.true("whole" in outcomes, "some size was enough for the whole run")


# Lines long enough that the passes of a file large enough for the reading threads stay few.
THREADED_SIZE = 32 << 20


def check_threads_in_small_address_spaces(checks, work):
    """Every 16 KiB across the sizes where a large file in the page cache is whole but its
    reading threads, or some of what they need (their buffers, the record of the units read
    ahead, their stacks), find no room: the count goes on without them, never by a signal."""
    with open(ARGS.program, "rb") as f:
        why_not = sweepable(f.read())
    if why_not:
        print("address-space limits with reading threads:", why_not)
        return
    if not reads_with_threads(ARGS):
        print("address-space limits with reading threads: the build cannot tell a file in the "
              "cache")
        return
    processors = sorted(os.sched_getaffinity(0))[:4]
    if len(processors) < 2:
        print("address-space limits with reading threads: they need two processors")
        return
    rng = random.Random(11)
    path = os.path.join(work, "THREADED.TXT")
    with open(path, "wb") as f:
        written = 0
        while written < THREADED_SIZE:
            line = b"t" * rng.randrange(0, 30000) + b"\r\n"
            f.write(line)
            written += len(line)
    reference_status, reference = run_redirected(ARGS.program, ["THREADED.TXT"], cwd=work)
    checks.equal(reference_status, 0, "the threaded file without a limit: exit status")
    whole = least_whole_size(reference, path, processors)
    if whole is None:
        checks.true(False, "the threaded file never ran whole under an address-space limit")
        return
    # The threads take some MiB beyond the least size where the count is whole without them.
    outcomes = sweep_address_spaces(checks, range(whole - 256, whole + 6 * 1024, 16), reference,
                                    path, processors, f"on processors {processors}, ")
    print(f"address-space limits with reading threads on processors {processors}, least size "
          "of each outcome (KiB):", outcomes)
    checks.true("whole" in outcomes, "some size was enough for the whole threaded run")


def check_failing_allocations(checks, work):
    """Each large allocation failing in turn, and the reading threads' buffers failing."""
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


def main():
    checks = Checks()
    check_start_in_small_address_spaces(checks)
    work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-memory-"))
    try:
        check_threads_in_small_address_spaces(checks, work)
        if ARGS.fault_library:
            check_failing_allocations(checks, work)
        else:
            print("no fault library: the failing allocations are not tested")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


if __name__ == "__main__":
    main()
