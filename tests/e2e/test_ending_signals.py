"""Every signal whose default action ends the process, sent while a count is under way: the
terminal gets its modes, cursor, colours and margins back, the process dies of the signal,
and the shell's next line comes below the picture, which stays whole. A fault met by one of
the reading threads (the fault library makes their positioned read touch a bad address) gives
the terminal back just the same."""

import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, emulated, reads_with_threads  # noqa: E402
from measuring_screen import compare, counted_picture  # noqa: E402
from slow_feed import SlowFeed  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-signals-")
SANE = ("echo", "icanon", "isig", "iexten", "ixon", "icrnl")
# Written by the pane's shell once the program has gone: the shell's next line.
AFTER = "printf 'NEXT'"

ENDING = [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
          signal.SIGIO, signal.SIGPWR, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSYS,
          signal.SIGTRAP, signal.SIGRTMIN, signal.SIGRTMAX, signal.SIGTERM, signal.SIGHUP,
          signal.SIGQUIT, signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
          signal.SIGABRT]
if hasattr(signal, "SIGSTKFLT"):
    ENDING.append(signal.SIGSTKFLT)
if emulated(ARGS.program):
    # qemu-user keeps the host's first real-time signals for itself.
    print("SKIP the real-time signals: the program runs under an emulator")
    ENDING = [n for n in ENDING if not signal.SIGRTMIN <= n <= signal.SIGRTMAX]
elif "REALTIME_SIGNALS" in ARGS.host_lacks:
    print("SKIP the real-time signals: the host has none")
    ENDING = [n for n in ENDING if not signal.SIGRTMIN <= n <= signal.SIGRTMAX]



def check_terminal_back(term, name):
    """The modes, cursor and margins the terminal had, and the shell's next line in its own
    colours below the picture."""
    modes = term.stty().split()
    checks.true(all(flag in modes for flag in SANE), f"{name}: modes back: {term.stty()!r}")
    checks.true(term.cursor()[2], f"{name}: cursor visible")
    checks.equal(term.scroll_region(), (0, 24), f"{name}: no margins left")
    rows = term.lines()
    # The shell reports the signal from row 22, column 1; its next line follows.
    checks.true(rows[21][0] != " ", f"{name}: the shell's text starts on row 22:\n"
                + "\n".join(rows[20:]))
    next_rows = [i for i, r in enumerate(rows) if r.startswith("NEXT")]
    checks.true(bool(next_rows) and next_rows[0] >= 22,
                f"{name}: the shell's next line below the picture:\n" + "\n".join(rows))
    if next_rows:
        cells = term.cells()[next_rows[0]][:4]
        checks.equal({c.colours() for c in cells}, {(None, None)},
                     f"{name}: the shell's text in the terminal's own colours")


# A reading thread's fault at its first positioned read; then, while every write to the
# terminal goes out slowly, a few bytes at a time, the same fault once the first frame has begun
# to go out and some milliseconds more: the fault meets a frame being written, which is finished
# before the terminal is given back, and nothing is written after that.
FAULT_RUNS = [(0, 0)] + [(wait_ms, 300) for wait_ms in range(0, 60, 4)]


def fault_in_reading_thread(term):
    if not ARGS.fault_library:
        print("SKIP a fault in a reading thread: no fault library")
        return
    if not reads_with_threads(ARGS):
        print("SKIP a fault in a reading thread: the build cannot tell a cached file, and starts none")
        return
    fault_dir = os.path.realpath(os.path.join(work, "large"))
    os.makedirs(fault_dir, exist_ok=True)
    with open(os.path.join(fault_dir, "large.txt"), "wb") as f:
        f.write(b"0123456789ABCDEF\r\n" * (3 << 20))  # in the page cache, as just written
    for wait_ms, slow_us in FAULT_RUNS:
        name = f"reading thread's fault {wait_ms} ms into the picture, writes {slow_us} us apart"
        # The query's 7 bytes, and the first piece of the frame.
        begun = 16 if slow_us else 0
        env = {"LD_PRELOAD": os.path.abspath(ARGS.fault_library), "PAGINUM_FAULT_DIR": fault_dir,
               "PAGINUM_FAULT": f"pread:SIGSEGV:after=1:terminal={begun}:wait={wait_ms * 1000}",
               "PAGINUM_SLOW_TERMINAL": str(slow_us)}
        term.start([ARGS.program, "LARGE.TXT"], before="clear; ulimit -c 0", after=AFTER,
                   cwd=fault_dir, env=env)
        status = term.wait_exit()
        checks.equal(status, 128 + signal.SIGSEGV, f"{name}: the process dies of it")
        rows = term.lines()
        checks.true(rows[0].startswith("►♦♦") and rows[19].startswith("►♦♦"),
                    f"{name}: the frame stays:\n" + "\n".join(rows))
        check_terminal_back(term, name)


try:
    with Terminal("signals") as term:
        fault_in_reading_thread(term)
        for number in ENDING:
            name = signal.Signals(number).name if number in iter(signal.Signals) else str(number)
            run = SlowFeed(term, ARGS.program, work, after=AFTER)
            run.send(3)
            if not run.wait_shown():
                checks.true(False, f"{name}: the count did not show:\n" + "\n".join(term.lines()))
                run.close()
                term.wait_exit()
                continue
            os.kill(term.program_pid(), number)
            status = term.wait_exit()
            run.close()
            checks.equal(status, 128 + number, f"{name}: the process dies of the signal")
            compare(checks, term, counted_picture("FEED.TXT", 3, 0), f"{name}", range(1, 22))
            check_terminal_back(term, name)
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
