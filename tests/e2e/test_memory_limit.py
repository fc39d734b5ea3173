"""A count within a memory limit: a file of 128 MiB counted in a control group whose memory is
limited to 16 MiB (cgroup v2 memory.max, else v1 memory.limit_in_bytes), on every processor and
on one. `cat` reads it there with ease; the count must too. On the screen, with the file to come
from the disk: every run ends with exit status 0 and the picture of the whole count. In stream
mode, with the file in the page cache (read whole outside the group, so that its pages are not
the group's to reclaim), where the passes are formed by threads of their own: every run ends with
exit status 0 and writes the bytes of a run without the limit; the same where the group itself
already holds the file's cache up to its limit (`cat` there, then again outside). In none does
the host kill anything in the group. Skipped, with the reason, where no such group can be made."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, emulated, mixed_lines  # noqa: E402
from measuring_screen import compare, counted_picture  # noqa: E402
from memory_group import MemoryGroup  # noqa: E402

ARGS = arguments()
NAME = "LARGE.TXT"
SIZE = 128 << 20
HELD_CACHE_RUNS = 8


def drop_from_cache(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def stream_digest(command, cwd):
    """The exit status of a run with its output to a pipe, and the length and digest of what it
    wrote there (a GiB of passes: read as they come, never held whole)."""
    digest, length = hashlib.sha256(), 0
    with subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE) as run:
        while block := run.stdout.read(1 << 20):
            digest.update(block)
            length += len(block)
        status = run.wait(timeout=300)
    return status, length, digest.hexdigest()


def read_whole(path):
    """Puts the whole file in the page cache, its pages charged to this process's group: dropped
    first, since the pages that counts in the limited group brought in would count as its own."""
    drop_from_cache(path)
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def main():
    checks = Checks()
    if emulated(ARGS.program):
        print("SKIP: an emulated program's memory is the emulator's")
        return
    group = MemoryGroup(16 << 20)
    if not group.folder:
        print(f"SKIP: no group with a memory limit can be made here ({group.reason})")
        return
    work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-memory-"))
    try:
        text, lines, empty = mixed_lines(SIZE, b"m", 37)
        path = os.path.join(work, NAME)
        with open(path, "wb") as f:
            f.write(text)
        del text
        with Terminal("memory") as term:
            runs = (("every processor", []), ("one processor", ["taskset", "-c", "0"]))
            for where, processors in runs:
                drop_from_cache(path)
                killed = group.kills()
                term.start(group.prefix() + processors + [ARGS.program, NAME], before="clear",
                           cwd=work, stdin="/dev/null")
                checks.equal(term.wait_exit(timeout=300), 0, f"{where}: exit status")
                checks.equal(group.kills() - killed, 0, f"{where}: processes the host killed")
                compare(checks, term, counted_picture(NAME, lines, empty),
                        f"{where}: the picture", rows=range(1, 21))
        read_whole(path)
        status, *unlimited = stream_digest([ARGS.program, NAME], work)
        checks.equal(status, 0, "stream mode without the limit: exit status")
        for where, processors in runs:
            read_whole(path)
            killed = group.kills()
            status, *limited = stream_digest(group.prefix() + processors + [ARGS.program, NAME],
                                             work)
            checks.equal(status, 0, f"stream mode, {where}: exit status")
            checks.equal(group.kills() - killed, 0,
                         f"stream mode, {where}: processes the host killed")
            checks.equal(limited, unlimited,
                         f"stream mode, {where}: the bytes' length and digest")
        # The group itself holds as much of the file's cache as its limit: whatever the count
        # holds at once comes out of pages the host must first reclaim there. To the null
        # device, which takes the passes as fast as they are formed, the host ended it in about
        # 1 run of 3 so before the count kept its units within the limit (to a pipe, never).
        for run in range(HELD_CACHE_RUNS):
            where = f"stream mode, the group holding the file's cache, run {run + 1}"
            drop_from_cache(path)
            subprocess.run(group.prefix() + ["cat", NAME], cwd=work, check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["cat", NAME], cwd=work, check=True, stdout=subprocess.DEVNULL)
            killed = group.kills()
            status = subprocess.run(group.prefix() + [ARGS.program, NAME], cwd=work,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode
            checks.equal(status, 0, f"{where}: exit status")
            checks.equal(group.kills() - killed, 0, f"{where}: processes the host killed")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        group.close()
    checks.finish()


if __name__ == "__main__":
    main()
