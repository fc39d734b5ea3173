"""A reader that goes away, on the Windows program under wine: the run ends at once with
status 255 and writes nothing to standard error, whichever Windows code the failed write
gives. Through a Unix pipe (wine's own, which the program sees as a Windows pipe) and through
an anonymous pipe that a Windows program made with CreatePipe, as cmd's `|` makes one
(--closing-reader, a wrapper that runs tests/e2e/windows/closing_reader.cc under wine, with
--windows-program the program's own .exe). In a console that the program shares with its
reader, as in `paginum BIG.TXT | more`, the console's modes and code page stay the reader's
while the program runs."""

import os
import subprocess
import sys
import tempfile
import shutil

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # the harness
from harness import Checks, Terminal, arguments  # noqa: E402

ARGS = arguments()

checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-wine-pipes-")
# Far more output than any pipe holds: the stream shows every line's count.
with open(os.path.join(work, "BIG.TXT"), "wb") as f:
    f.write(b"".join(b"%d\r\n" % n for n in range(400_000)))
# Taken at 1, 10 and a whole picture's worth of bytes.
READ_SIZES = [1, 10, 5000]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


try:
    for size in READ_SIZES:
        what = f"a Unix pipe closed after {size} bytes"
        child = subprocess.Popen([ARGS.program, "BIG.TXT"], cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
        got = child.stdout.read(size)
        child.stdout.close()
        try:
            error = child.stderr.read()
            status = child.wait(timeout=120)
        except subprocess.TimeoutExpired:
            child.kill()
            error, status = b"", "timeout"
        checks.equal(len(got), size, f"{what}: bytes read")
        checks.equal((status, error), (255, b""), f"{what}: exit status and standard error")

    if ARGS.closing_reader and ARGS.windows_program:
        for size in READ_SIZES:
            what = f"a CreatePipe pipe closed after {size} bytes"
            result = subprocess.run(
                [ARGS.closing_reader, str(size), windows_path(ARGS.windows_program), "BIG.TXT"],
                cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=180,
                start_new_session=True)
            checks.equal(result.returncode, 0, f"{what}: the reader's own status")
            checks.equal(result.stdout.replace(b"\r\n", b"\n"), b"status 255\nstderr \n",
                         f"{what}: exit status and standard error")

        # The reader and the program in one console (wine's, in tmux): the program's output
        # is the pipe, so it leaves the console as the reader has it.
        with Terminal("shared") as term:
            out = os.path.join(term.work, "reader.out")
            term.start([ARGS.closing_reader, "5000", windows_path(ARGS.windows_program),
                        "BIG.TXT"], cwd=work, stdout=out)
            checks.equal(term.wait_exit(timeout=180), 0, "a shared console: the reader's status")
            with open(out, "rb") as f:
                lines = f.read().replace(b"\r\n", b"\n").decode().splitlines()
            states = {line.split(" ", 2)[1]: line.split(" ", 2)[2]
                      for line in lines if line.startswith("console ")}
            checks.true("before" in states and "during" in states,
                        f"a shared console: its state before and during the run in {lines}")
            checks.equal(states.get("during"), states.get("before"),
                         "a shared console: modes and code page while the program runs")
    else:
        print("SKIP the CreatePipe reader: no --closing-reader and --windows-program given")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
