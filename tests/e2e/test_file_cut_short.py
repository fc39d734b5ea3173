"""A file cut short while it is counted: stopped once it has begun to read, cut to nothing, to
half, inside a line or just after a line end (within a page), and continued, the program counts
the data up to where the file now ends (or as far as it had read before the cut), the last
unfinished line as a line, and ends normally. Both ways of counting a regular file meet it:
the main thread alone on one processor (through the file's mapping, in units), and the reading
threads on all processors for a file in the page cache. A build that cannot map units reads the
file with read() on one processor instead, and one that cannot tell a file in the cache starts
no reading threads. Each case runs a few
times, stopped at a different moment, so that the cut lands inside a bulk scan as well as
between fetches. A file cut ahead of the reading and written back a moment later ends
normally too, many runs over: the pages the host lost in between read again."""

import os
import random
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Checks, Terminal, arguments, emulated, maps_the_file, process_state,  # noqa: E402
                     reads_with_threads, wait_until)
from measuring_screen import compare, counted_picture, layout_picture  # noqa: E402

ARGS = arguments()
NAME = "CUT.TXT"
SIZE = 128 << 20  # cached, and large enough for the reading threads
REPEATS = 3
WRITTEN_BACK_REPEATS = 20


def make_text():
    """Lines of 1 to 97 bytes and every fourth line empty, repeated up to SIZE bytes."""
    block = bytearray()
    for k in range(1, 4 * 300 + 1):
        block += b"\r\n" if k % 4 == 0 else b"x" * (1 + k * 37 % 97) + b"\r\n"
    return (bytes(block) * (SIZE // len(block) + 1))[:SIZE]


def lines_read(data):
    """The lines that a line-by-line read of `data` counts: the unfinished last one too."""
    lines = data.count(b"\r")
    unfinished = data and not data.endswith(b"\r") and not data.endswith(b"\r\n")
    return lines + (1 if unfinished else 0)


def shown_counts(term):
    """The line and empty-line counts on the screen. A run that counted no line shows none, as
    on an empty file (stopped before its first line and cut to nothing, say): 0 and 0."""
    rows = term.lines()
    lines, empty = rows[5][19:34].split(), rows[5][56:70].split()
    if not lines and not empty:
        return 0, 0
    if not (len(lines) == len(empty) == 1 and lines[0].isdigit() and empty[0].isdigit()):
        raise ValueError("no counts on row 6; screen:\n" + "\n".join(rows))
    return int(lines[0]), int(empty[0])


def expected_picture(lines, empty):
    """The picture at the end: the layout alone when no line was counted."""
    return counted_picture(NAME, lines, empty) if lines else layout_picture(NAME)


def all_stopped(pid):
    """Whether every thread of the program has stopped, its reads done."""
    try:
        return all(process_state(f"{pid}/task/{task}") == "T"
                   for task in os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return False


def read_position(pid):
    """How far the program's handle of the file has gone with read(); None without one."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if not os.readlink(f"/proc/{pid}/fd/{fd}").endswith("/" + NAME):
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                for line in f:
                    if line.startswith("pos:"):
                        return int(line.split()[1])
        except OSError:
            continue
    return None


def bytes_read(pid):
    """How far into the file the stopped program can have read, and whether that is the end of
    a mapping of it (the whole file, where the count maps it): else as much as its reads have
    given (which includes a few bytes of the terminal), or its handle's position where one
    thread reads with read(). None when that says nothing."""
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and fields[5].endswith("/" + NAME):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                return int(fields[2], 16) + end - start, True
    if len(os.listdir(f"/proc/{pid}/task")) == 1:
        return read_position(pid) or None, False
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1]), False
    return None, False


def counting(pid):
    """Whether the program has begun to read the file: the file is mapped, the reading
    threads are up, or its handle of the file has read some of it."""
    try:
        if len(os.listdir(f"/proc/{pid}/task")) > 1:
            return True
        with open(f"/proc/{pid}/maps") as f:
            if ("/" + NAME) in f.read():
                return True
        return bool(read_position(pid))
    except OSError:
        return True  # gone already: nothing left to wait for


def poll(condition, timeout=10.0):
    """wait_until, looking far more often: the whole count takes some milliseconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.0001)
    return True


def inside_a_line(text, near):
    """An offset 40 bytes into a line of more than 40 bytes, from `near` on."""
    start = text.index(b"\r\n", near) + 2
    while b"\r" in text[start:start + 41]:
        start = text.index(b"\r\n", start) + 2
    return start + 40


# Where the file is cut, given how far the program had read when it was stopped (None when
# that is not known) and whether that is the end of a mapping; and whether the reading
# cannot have gone past the cut by then, so that the data end exactly there.

def to_nothing(text, furthest, window):
    return 0, False


def to_half(text, furthest, window):
    return SIZE // 2, False


def inside_the_line_being_read(text, furthest, window):
    """Inside the line under way at the end of the mapping, which no line end in the mapping
    finishes; or a little ahead of the units read so far."""
    if furthest is None:
        return inside_a_line(text, SIZE * 3 // 4), False
    if not window:
        return inside_a_line(text, min(furthest + (3 << 19), SIZE - 1000)), False
    start = text.rindex(b"\n", 0, furthest) + 1
    return start + max(1, (furthest - start) // 2), True


def just_after_a_line_end(text, furthest, window):
    """A little behind the bytes read, inside a page: the reading may still be in the same
    unit, or have left it."""
    end = text.index(b"\r\n", (furthest or SIZE) - 10**6) + 2
    while end % 4096 == 0:
        end = text.index(b"\r\n", end) + 2
    return end, False


PLACES = random.Random(25)


def ahead_of_the_reading(text, furthest, window):
    """At a page boundary 4 MiB before the end of the mapping, so that every page of it ahead
    of the reading is gone; else at a page boundary anywhere in the file."""
    if window:
        return max(0, furthest - (4 << 20)) + 4096, False
    return PLACES.randrange(SIZE // 4096) * 4096, False


def count_cut_short(term, work, text, threaded, cut, pause, back=None):
    """One run on a fresh copy of the file, stopped `pause` seconds after it has begun to read
    and cut meanwhile; with `back`, stopped again `back` seconds after it went on, and the bytes
    cut written back. Returns the exit status, whether the stop came while it was counting, how
    far it had read then, and where and how exactly the data end."""
    path, pid_file = os.path.join(work, NAME), os.path.join(work, "pid")
    with open(path, "wb") as f:
        f.write(text)
    if os.path.exists(pid_file):
        os.remove(pid_file)
    # The program's own process from its start, so that its pid is known at once.
    command = ["sh", "-c", f'echo $$ > {pid_file}; exec "$0" "$@"', ARGS.program, NAME]
    if not threaded:
        command = ["taskset", "-c", "0"] + command
    term.start(command, before="clear; ulimit -c 0", cwd=work, stdin="/dev/null")
    if not poll(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file) > 0):
        raise TimeoutError("the program did not start")
    with open(pid_file) as f:
        pid = int(f.read())
    poll(lambda: counting(pid))
    until = time.monotonic() + pause
    while time.monotonic() < until:
        pass
    stopped, furthest, window = False, None, False
    try:
        os.kill(pid, signal.SIGSTOP)
        if wait_until(lambda: all_stopped(pid), timeout=2):
            stopped = True
            furthest, window = bytes_read(pid)
    except OSError:
        pass  # the count had ended already
    size, exact = cut(text, furthest, window)
    os.truncate(path, size)
    try:
        os.kill(pid, signal.SIGCONT)
        if back is not None:
            until = time.monotonic() + back
            while time.monotonic() < until:
                pass
            os.kill(pid, signal.SIGSTOP)
            wait_until(lambda: all_stopped(pid), timeout=2)
    except OSError:
        pass  # the count had ended already
    if back is not None:
        with open(path, "r+b") as f:
            f.seek(size)
            f.write(text[size:])
        try:
            os.kill(pid, signal.SIGCONT)
        except OSError:
            pass
    status = term.wait_exit(timeout=60)
    exact = exact or (furthest is not None and furthest <= size)
    return status, stopped, furthest, size, exact


def main():
    checks = Checks()
    if emulated(ARGS.program):
        print("emulated program: its host mappings are the emulator's; nothing to test")
        return
    work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-cut-"))
    text = make_text()
    total = lines_read(text)
    chance = random.Random(1992)
    stopped_while_counting = {}
    ways = [("one thread" if maps_the_file(ARGS) else "blocks read with read()", False)]
    if reads_with_threads(ARGS):
        ways.append(("reading threads", True))
    else:
        print("SKIP the reading threads: the build cannot tell a file in the cache")
    try:
        with Terminal("cut") as term:
            for way, threaded in ways:
                stopped_while_counting[way] = 0
                for cut in (to_nothing, to_half, inside_the_line_being_read, just_after_a_line_end):
                    for repeat in range(REPEATS):
                        # Somewhere in the count, at a moment of its own for every run.
                        status, stopped, furthest, size, exact = count_cut_short(
                            term, work, text, threaded, cut, chance.uniform(0, 0.004))
                        label = (f"{way}, cut {cut.__name__.replace('_', ' ')} ({size} bytes, "
                                 f"{furthest} read), run {repeat + 1}")
                        checks.equal(status, 0, f"{label}: exit status")
                        if status != 0:
                            print(f"{label}: the screen at the end:\n" + "\n".join(term.lines()))
                            continue
                        stopped_while_counting[way] += stopped
                        lines, empty = shown_counts(term)
                        least = lines_read(text[:size])
                        if exact:  # nothing past the cut had been read: the data end there
                            checks.equal(lines, least, f"{label}: the lines up to the cut")
                        checks.true(least <= lines <= total,
                                    f"{label}: {lines} lines, from {least} to {total}")
                        checks.equal(empty, lines // 4, f"{label}: empty lines of {lines}")
                        compare(checks, term, expected_picture(lines, empty),
                                f"{label}: the picture", rows=range(1, 21))
                # Cut ahead of the reading and written back a moment later: pages lost in
                # between read again, and the run ends normally, whatever it found.
                for repeat in range(WRITTEN_BACK_REPEATS):
                    status, stopped, furthest, size, exact = count_cut_short(
                        term, work, text, threaded, ahead_of_the_reading,
                        chance.uniform(0, 0.004), back=chance.uniform(0, 0.0003))
                    label = f"{way}, cut at {size} and written back ({furthest} read), run {repeat + 1}"
                    checks.equal(status, 0, f"{label}: exit status")
                    if status != 0:
                        print(f"{label}: the screen at the end:\n" + "\n".join(term.lines()))
                        continue
                    lines, empty = shown_counts(term)
                    checks.true(lines_read(text[:size]) <= lines <= total,
                                f"{label}: {lines} lines, of {total}")
                    checks.equal(empty, lines // 4, f"{label}: empty lines of {lines}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for way, count in stopped_while_counting.items():
        print(f"{way}: {count} of {4 * REPEATS} runs stopped while counting")
        checks.true(count > 0, f"{way}: at least one run stopped while counting")
    checks.finish()


if __name__ == "__main__":
    main()
