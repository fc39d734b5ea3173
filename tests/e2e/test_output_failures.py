"""Standard output that fails: a full device and a closed standard output end the run with a
numbered report where the user can see it (the terminal, else standard error) and exit status
255; a reader that goes away ends the run at once, without a report."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, file_writer  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-output-")
AT_CLOSE, AT_PAGE_COUNT, AT_OPEN = "0351", "032C", "0075"


def report_line(message, site):
    return f"{message} in module PAGINUM  at address 1E5A:{site}"


write = file_writer(work)


def run_detached(args, stdout, stdin=subprocess.DEVNULL, timeout=60):
    """Runs the program with no controlling terminal; returns (status, standard error)."""
    result = subprocess.run([ARGS.program, *args], cwd=work, stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, timeout=timeout, start_new_session=True)
    return result.returncode, result.stderr


write("SMALL.TXT", b"one\r\ntwo\r\n")
# Enough printed numbers to fill the output buffer while counting.
write("MANY.TXT", b"x\r\n" * 3000)

# No terminal: the report goes to standard error. A small run's output is all written as the
# run ends, the step under way being the close; a longer one fails while counting.
for name, site in (("SMALL.TXT", AT_CLOSE), ("MANY.TXT", AT_PAGE_COUNT)):
    with open("/dev/full", "wb") as full:
        status, errors = run_detached([name], full)
    expected = ("\r\n" + report_line("Device fault", site) + "\r\n").encode()
    checks.equal(status, 255, f"{name} to /dev/full: exit status")
    checks.equal(errors, expected, f"{name} to /dev/full: the report on standard error")

# A closed standard output is held on the null device, so the stream never lands in a file
# opened later; its first write fails.
result = subprocess.run(f"exec {shlex.quote(ARGS.program)} SMALL.TXT >&-", shell=True, cwd=work,
                        stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60,
                        start_new_session=True)
checks.equal(result.returncode, 255, "closed standard output: exit status")
checks.equal(result.stderr, ("\r\n" + report_line("Device I/O error", AT_CLOSE) + "\r\n").encode(),
             "closed standard output: the report on standard error")

# When the null device cannot be had to hold a closed stream, the run does not start: it says
# why on standard error, with exit status 255, and has opened nothing.
if ARGS.fault_library:
    env = dict(os.environ, LD_PRELOAD=os.path.abspath(ARGS.fault_library),
               PAGINUM_FAULT_DIR="/dev", PAGINUM_FAULT="open:ENOENT")
    result = subprocess.run(f"exec {shlex.quote(ARGS.program)} SMALL.TXT <&-", shell=True,
                            cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=60, start_new_session=True, env=env)
    checks.equal((result.returncode, result.stdout), (255, b""),
                 "no null device to hold a closed input: status, nothing printed")
    checks.equal(result.stderr,
                 b"paginum: cannot hold the closed standard input on /dev/null: "
                 b"No such file or directory\n",
                 "no null device to hold a closed input: the reason on standard error")

# The banner fails alike on a full device.
with open("/dev/full", "wb") as full:
    status, errors = run_detached([], full)
checks.equal((status, errors.strip()), (255, report_line("Device fault", AT_CLOSE).encode()),
             "banner to /dev/full")

# A reader that has gone: the run ends at once with 255 and no report, even though its input
# (a FIFO held open here) never ends.
fifo = os.path.join(work, "FEED.TXT")
os.mkfifo(fifo)
reader, writer = os.pipe()
process = subprocess.Popen([ARGS.program, "FEED.TXT"], cwd=work, stdin=subprocess.DEVNULL,
                           stdout=writer, stderr=subprocess.PIPE, start_new_session=True)
os.close(writer)
with open(fifo, "wb", buffering=0) as feed:
    # Each line prints 34 numbers: a thousand lines fill more than the pipe and the buffer.
    feed.write(b"x\r\n" * 1000)
    first = os.read(reader, 10)
    os.close(reader)
    # Ended by itself while its input is still open (a run killed here shows -9, not 255).
    began = time.monotonic()
    try:
        status = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    elapsed = time.monotonic() - began
checks.true(len(first) > 0, "closed pipe: the reader got the start of the stream")
checks.equal(status, 255, f"closed pipe: the run ends by itself, exit status (took {elapsed:.2f} s)")
checks.equal(process.stderr.read(), b"", "closed pipe: no report")

# The same through a shell pipeline on a large file (64 million empty lines).
with open(os.path.join(work, "BIG.TXT"), "wb") as f:
    block = b"\r" * (1 << 20)
    for _ in range(64):
        f.write(block)
began = time.monotonic()
pipeline = f"{shlex.quote(ARGS.program)} BIG.TXT | head -c 10 > /dev/null; echo ${{PIPESTATUS[0]}}"
result = subprocess.run(pipeline, shell=True, executable="/bin/bash", cwd=work, stdin=subprocess.DEVNULL,
                        capture_output=True, timeout=120, start_new_session=True)
elapsed = time.monotonic() - began
# That the run stops at the refused write, not at the end of the data, the FIFO above shows.
checks.equal(result.stdout.strip(), b"255", f"| head -c 10: exit status (took {elapsed:.2f} s)")
checks.equal(result.stderr, b"", "| head -c 10: no report")

# On a terminal the report is shown there, at the cursor, and nothing of the stream is.
with Terminal("output") as term:
    term.start([ARGS.program, "SMALL.TXT"], before="clear", cwd=work, stdout="/dev/full")
    checks.equal(term.wait_exit(timeout=10), 255, "terminal, /dev/full: exit status")
    rows = [r.rstrip() for r in term.lines()]
    # The run parked the screen's cursor on row 22: the report's line end comes first.
    checks.equal(rows[22], report_line("Device fault", AT_CLOSE), "terminal, /dev/full: report")
    checks.equal(term.cursor()[:2], (24, 1), "terminal, /dev/full: the shell's next line")
    checks.true("echo" in term.stty().split(), "terminal, /dev/full: modes back")

    term.start([ARGS.program, "SMALL.TXT"], before="clear", cwd=work, redirect=">&-")
    checks.equal(term.wait_exit(timeout=10), 255, "terminal, closed output: exit status")
    rows = [r.rstrip() for r in term.lines()]
    checks.equal(rows[22], report_line("Device I/O error", AT_CLOSE),
                 "terminal, closed output: report")
    checks.true(not any("Velmora" in r or "\u2666" in r for r in rows),
                "terminal, closed output: none of the stream on the screen:\n" + "\n".join(rows))

    # An open that fails with standard output closed: the report on the untouched screen,
    # below the command line, and no prompt (standard output is not the terminal).
    term.start([ARGS.program, "missing.txt"], before="clear; echo start", cwd=work,
               redirect=">&-")
    checks.equal(term.wait_exit(timeout=10), 255, "terminal, closed output, no file: status")
    rows = [r.rstrip() for r in term.lines()]
    checks.equal(rows[:4], ["start", "", report_line("File not found", AT_OPEN), ""],
                 "terminal, closed output, no file: report below the command line")

shutil.rmtree(work, ignore_errors=True)
checks.finish()
