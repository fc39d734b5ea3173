"""Runs the built program in a real terminal emulator (tmux, 80x25) and reads the screen back.

A test script imports this module, calls `arguments()` for the program's path, and uses
`Terminal` to start the program in a pane, wait for its end, and read glyphs, colours, cursor
and exit status. The pane runs a small wrapper that, after the program has ended, records the
terminal modes and the exit status and then waits, so that the screen is read before tmux marks
the pane dead (which would write over the bottom row).
"""

import argparse
import fcntl
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import termios
import time

WIDTH, HEIGHT = 80, 25

# PC colour numbers of the ANSI colours: ANSI 1 is red, PC 4; ANSI 4 is blue, PC 1; and so on.
PC_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fault-library", default="")
    # The host calls that the build goes without (PREADV2,CACHESTAT,...): what needs them is
    # left out.
    parser.add_argument("--host-lacks", default="",
                        type=lambda names: set(filter(None, names.split(","))))
    # The Windows build's scripts: a POSIX build whose redirected bytes and screens the Windows
    # program must match, the program that reads the Windows program's output and closes it
    # early, and the test build that copies what the program hands to the console.
    parser.add_argument("--reference", default="")
    parser.add_argument("--closing-reader", default="")
    parser.add_argument("--windows-program", default="")
    parser.add_argument("--console-capture", default="")
    args, _ = parser.parse_known_args()
    args.program = os.path.abspath(args.program)
    args.reference = os.path.abspath(args.reference) if args.reference else ""
    args.console_capture = os.path.abspath(args.console_capture) if args.console_capture else ""
    return args


# The sample file the repository ships, which several tests count.
SAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "samples", "REPORT.TXT")


def copy_sample(folder):
    """Copies the sample into folder as REPORT.TXT; returns the copy's path."""
    copy = os.path.join(folder, "REPORT.TXT")
    shutil.copy(SAMPLE, copy)
    return copy


def file_writer(folder):
    """write(name, data): a file of those bytes in folder."""
    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return write


def mixed_lines(size, letter, step):
    """Lines of 0 to 96 bytes of `letter` (a line's length its number times `step`, modulo 97),
    every fifth empty, repeated to nearly `size` bytes; with its lines and empty lines."""
    lines = [b"" if k % 5 == 0 else letter * (k * step % 97) for k in range(1, 5 * 200 + 1)]
    block = b"".join(line + b"\r\n" for line in lines)
    repeats = size // len(block)
    return block * repeats, len(lines) * repeats, lines.count(b"") * repeats


def reads_with_threads(args):
    """Whether the build can tell a file in the page cache, which its reading threads are for:
    by the host's count of the cached pages, or by a read that declines to wait."""
    return not {"CACHESTAT", "PREADV2"} <= args.host_lacks


def maps_the_file(args):
    """Whether the build counts a cached regular file through a mapping of it, and not with
    read() alone."""
    return "MADV_POPULATE_READ" not in args.host_lacks


def emulated(program):
    """Whether the program is a cross build run through an emulator's wrapper script."""
    with open(program, "rb") as f:
        return f.read(2) == b"#!"


class Cell:
    __slots__ = ("char", "foreground", "background", "blink")

    def __init__(self, char=" ", foreground=None, background=None, blink=False):
        self.char, self.foreground, self.background, self.blink = char, foreground, background, blink

    def colours(self):
        """(foreground, background) as PC colour numbers; None is the terminal's default."""
        return (self.foreground, self.background)

    def __repr__(self):
        return f"Cell({self.char!r}, fg={self.foreground}, bg={self.background}, blink={self.blink})"


def parse_cells(captured, width=WIDTH, height=HEIGHT):
    """Turns `capture-pane -e -p -N` output into rows of Cells with PC colour numbers."""
    rows = []
    foreground, background, blink, bold = None, None, False, False
    for line in captured.split("\n")[:height]:
        row = []
        for token in re.findall(r"\x1b\[[0-9;]*m|.", line):
            if not token.startswith("\x1b["):
                row.append(Cell(token, foreground, background, blink))
                continue
            codes = [int(c) if c else 0 for c in token[2:-1].split(";")]
            i = 0
            while i < len(codes):
                code = codes[i]
                if code == 0:
                    foreground, background, blink, bold = None, None, False, False
                elif code == 1:
                    bold = True
                elif code == 22:
                    bold = False
                elif code == 5:
                    blink = True
                elif code == 25:
                    blink = False
                elif 30 <= code <= 37:
                    foreground = PC_OF_ANSI[code - 30]
                elif code == 39:
                    foreground = None
                elif 40 <= code <= 47:
                    background = PC_OF_ANSI[code - 40]
                elif code == 49:
                    background = None
                elif 90 <= code <= 97:
                    foreground = PC_OF_ANSI[code - 90] + 8
                elif 100 <= code <= 107:
                    background = PC_OF_ANSI[code - 100] + 8
                elif code in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    value = codes[i + 2]
                    pc = PC_OF_ANSI[value % 8] + (8 if 8 <= value < 16 else 0) if value < 16 else value
                    if code == 38:
                        foreground = pc
                    else:
                        background = pc
                    i += 2
                i += 1
        row.extend(Cell() for _ in range(width - len(row)))
        rows.append(row[:width])
    while len(rows) < height:
        rows.append([Cell() for _ in range(width)])
    return rows



# Runs the program as a foreground job of its own, as an interactive shell does, so that a stop
# signal really stops it (the system drops stops sent to an orphaned process group); the
# terminal stays with the job while it is stopped. Run as `python3 -c AS_JOB PROGRAM ARGS...`.
# The child starts the program only once its group has the terminal: started before, the
# program would begin as a job in the background (and the parent's setpgid fail once the child
# has started it).
AS_JOB = """
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
tty = os.open("/dev/tty", os.O_RDWR)
ready, go = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(go)
    os.setpgid(0, 0)
    os.read(ready, 1)
    os.close(ready)
    os.execv(sys.argv[1], sys.argv[1:])
os.close(ready)
os.setpgid(pid, pid)
os.tcsetpgrp(tty, pid)
os.close(go)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
os.tcsetpgrp(tty, os.getpgrp())
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
"""


def process_state(pid):
    """The state letter of a process (R, S, T for stopped, ...), from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_until(condition, timeout=60.0, interval=0.02):
    """Polls condition() until it holds or timeout seconds pass; whether it held."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return False


# The system calls that tell what the program waits for, by number on this machine's processor.
# A program run by qemu-user has them made by the emulator, with the host's numbers.
SYSTEM_CALLS = {
    "x86_64": {271: "ppoll", 270: "pselect6", 230: "clock_nanosleep", 35: "nanosleep"},
    "aarch64": {73: "ppoll", 72: "pselect6", 115: "clock_nanosleep", 101: "nanosleep"},
}


def blocked_call(pid):
    """The system call that the process's main thread is in, as (name, arguments), the name
    as SYSTEM_CALLS has it or else the number; None while it runs or once it has gone."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    except PermissionError as error:
        raise RuntimeError(f"the tests read /proc/{pid}/syscall to know when the program waits, "
                           f"and may not here: {error}") from error
    if not fields or fields[0] in ("running", "-1"):
        return None
    number = int(fields[0])
    return (SYSTEM_CALLS.get(platform.machine(), {}).get(number, number),
            [int(a, 16) for a in fields[1:7]])


def waits_for_input(pid):
    """Whether the program waits for input with no time limit: its main thread blocked in
    ppoll (pselect where the build goes without it) with no timeout. It paints what it owes
    before such a wait; at the key prompt, the pause and the discard of the keys typed before
    it are over, and the wait blocks only while no key is queued."""
    call = blocked_call(pid)
    return call is not None and ((call[0] == "ppoll" and call[1][2] == 0) or
                                 (call[0] == "pselect6" and call[1][4] == 0))


def pausing(pid):
    """Whether the program's main thread sleeps: the key prompt's pause, its only sleep."""
    call = blocked_call(pid)
    return call is not None and call[0] in ("clock_nanosleep", "nanosleep")


def signals_pending(pid):
    """Whether a signal sent to the process waits to be taken (by any of its threads)."""
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16):
                        return True
    except OSError:
        pass  # gone: nothing waits
    return False


def settled(pid):
    """Whether the program has taken every signal sent to it and waits for input again. An
    ignored signal is dropped when sent; a caught one is pending until its handler starts,
    and the wait seen after that is entered once the handler is done."""
    return not signals_pending(pid) and waits_for_input(pid)


def what_it_does(pid):
    """The program's state and its main thread's system call, for a failure's message."""
    try:
        return f"state {process_state(pid)}, in {blocked_call(pid) or 'no system call'}"
    except OSError:
        return "gone"


# Shell text that defines left_in_the_group: whether a process other than the shell itself is
# in its process group, and has not ended (an ended one, not yet reaped, holds nothing open).
# Builtins alone, so that the look adds no process of its own.
LEFT_IN_THE_GROUP = r"""left_in_the_group() {
  local f s pid group
  read -r s < /proc/$$/stat; s=${s##*) }; set -- $s; group=$3
  for f in /proc/[0-9]*/stat; do
    pid=${f#/proc/}; pid=${pid%/stat}
    [ "$pid" = "$$" ] && continue
    { read -r s < "$f"; } 2>/dev/null || continue
    s=${s##*) }; set -- $s
    [ "$3" = "$group" ] && [ "$1" != Z ] && return 0
  done
  return 1
}"""


class Terminal:
    """One tmux server with one pane (80x25 unless told), on a socket of its own."""

    def __init__(self, name="t", width=WIDTH, height=HEIGHT):
        self.width, self.height = width, height
        self.socket = f"paginum-{name}-{os.getpid()}-{time.monotonic_ns()}"
        self.work = tempfile.mkdtemp(prefix="paginum-e2e-")
        self.status_file = os.path.join(self.work, "status")
        self.stty_file = os.path.join(self.work, "stty")
        self.release_file = os.path.join(self.work, "release")
        self.tmux("new-session", "-d", "-s", "t", "-x", str(width), "-y", str(height),
                  "-e", "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8", "sleep 3600")
        self.tmux("set", "-g", "remain-on-exit", "on")
        self.tmux("set", "-g", "status", "off")

    def tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                                capture_output=True, text=True, check=False)
        if check and result.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def start(self, program_args, before="", after="", cwd=None, env=None, stdin=None, stdout=None,
              redirect=""):
        """Starts the program in the pane. `before` is shell text run first (for example
        `seq 1 30` to put the cursor on the last row, or `clear; printf '\\n\\n\\n\\n'`);
        `redirect` is shell redirection text added as it stands (`>&-`, `| head -c 10`)."""
        for path in (self.status_file, self.stty_file, self.release_file):
            if os.path.exists(path):
                os.remove(path)
        command = " ".join(shlex.quote(a) for a in program_args)
        if stdin:
            command += " < " + shlex.quote(stdin)
        if stdout:
            command += " > " + shlex.quote(stdout)
        if redirect:
            command += " " + redirect
        exports = " ".join(f"export {k}={shlex.quote(v)};" for k, v in (env or {}).items())
        # After the program: record modes and status, then ask for the secondary device
        # attributes, whose answer comes only once tmux has processed all earlier output; then
        # wait for release. The program asks for the cursor position and the primary attributes
        # at its start, and a late answer to those may still be queued: only an answer that
        # begins ESC [ > is this script's own. First, though, the script waits until no other
        # process is left in its process group: a helper of the program's that outlives it
        # (wine's console host) still reads the terminal and sets its modes, and would take the
        # answer or change the modes recorded.
        script = (
            f"{LEFT_IN_THE_GROUP}\n"
            f"cd {shlex.quote(cwd or self.work)}; {exports} {before}\n"
            f"{command}\n"
            f"status=$?\n"
            f"while left_in_the_group; do sleep 0.02; done\n"
            f"stty -a > {shlex.quote(self.stty_file)} 2>&1\n"
            f"{after}\n"
            f"stty -echo -icanon; printf '\\033[>c'\n"
            f"while IFS= read -r -s -d c _reply; do [[ $_reply == *$'\\033[>'* ]] && break; done\n"
            f"echo $status > {shlex.quote(self.status_file)}.tmp && "
            f"mv {shlex.quote(self.status_file)}.tmp {shlex.quote(self.status_file)}\n"
            f"while [ ! -e {shlex.quote(self.release_file)} ]; do sleep 0.05; done\n"
        )
        script_path = os.path.join(self.work, "run.sh")
        with open(script_path, "w") as f:
            f.write(script)
        self.tmux("respawn-pane", "-k", "-t", "t", f"bash --noprofile --norc {shlex.quote(script_path)}")

    def wait_exit(self, timeout=60.0):
        """Waits for the program to end; returns its exit status."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    return int(f.read().strip())
            time.sleep(0.02)
        raise TimeoutError(f"the program did not end in time; {self.seen()}")

    def running(self):
        return not os.path.exists(self.status_file)

    def wait_for_text(self, text, timeout=60.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in "\n".join(self.lines()):
                return
            time.sleep(0.02)
        raise TimeoutError(f"{text!r} did not appear; {self.seen()}")

    def seen(self):
        """The screen and the run's status, for a failure's message."""
        status = "running"
        if os.path.exists(self.status_file):
            with open(self.status_file) as f:
                status = f"ended with status {f.read().strip()}"
        return f"the run {status}; screen:\n" + "\n".join(self.lines())

    def wait_for(self, condition, what, pid=None, timeout=30.0):
        """Waits for a state of the program or the screen; on a timeout, fails with what was
        seen: the screen, the status and what the program `pid` was doing. `what` names the
        state, or gives its name when called."""
        if wait_until(condition, timeout):
            return
        doing = f"; the program: {what_it_does(pid)}" if pid else ""
        raise TimeoutError(f"{what() if callable(what) else what} did not come{doing}; "
                           f"{self.seen()}")

    def wait_for_key_prompt(self, prompt="Hit any key to return to system", timeout=30.0):
        """Waits until the prompt is shown and the program waits for its key, past the pause
        in which it discards keys; returns the program's pid."""
        self.wait_for_text(prompt, timeout)
        pid = self.wait_for_program()
        self.wait_for(lambda: waits_for_input(pid), "the wait for a key", pid, timeout)
        return pid

    def wait_for_program(self, name="paginum", timeout=30.0):
        """The pid of the process called `name` among the pane's descendants, once it is there."""
        found = [None, ""]

        def there():
            found[:] = self.find_process(name)
            return found[0] is not None

        self.wait_for(there, lambda: f"a process called {name} (under the pane: {found[1]})",
                      timeout=timeout)
        return found[0]

    def input_queued(self, tty=None):
        """How many bytes wait in the pane's terminal (`tty`, its name, if known) for a reader,
        in a run's modes, where no line is being edited."""
        fd = os.open(tty or self.pane_tty(), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), sys.byteorder)
        finally:
            os.close(fd)

    def lines(self):
        """The rows as text, trailing blanks kept."""
        out = self.tmux("capture-pane", "-p", "-N", "-t", "t")
        rows = out.split("\n")[:self.height]
        rows += [""] * (self.height - len(rows))
        return [r.ljust(self.width) for r in rows]

    def cells(self):
        return parse_cells(self.tmux("capture-pane", "-e", "-p", "-N", "-t", "t"),
                           self.width, self.height)

    def resize(self, width, height):
        """Changes the pane's size under the running program, which gets SIGWINCH."""
        self.tmux("resize-window", "-t", "t", "-x", str(width), "-y", str(height))
        self.width, self.height = width, height

    def pane_tty(self):
        return self.tmux("display", "-p", "-t", "t", "#{pane_tty}").strip()

    def program_pid(self, name="paginum"):
        """The process called `name` among the pane's descendants."""
        pid, under = self.find_process(name)
        if pid is None:
            raise RuntimeError(f"no {name} under the pane, only: {under}; {self.seen()}")
        return pid

    def find_process(self, name):
        """The pid of the process called `name` among the pane's descendants, or None; and
        those descendants, for a failure's message."""
        table = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,stat=,comm="], capture_output=True,
                               text=True).stdout.split("\n")
        rows = [line.split(None, 3) for line in table if len(line.split(None, 3)) == 4]
        pids = {self.tmux("display", "-p", "-t", "t", "#{pane_pid}").strip()}
        for _ in range(4):
            pids |= {pid for pid, ppid, _, _ in rows if ppid in pids}
        for pid, _, _, comm in rows:
            if pid in pids and comm == name:
                return int(pid), ""
        return None, "; ".join(f"{pid} (parent {ppid}, {stat}) {comm}"
                               for pid, ppid, stat, comm in rows if pid in pids)

    def cursor(self):
        """(row, column, visible), 1-based."""
        out = self.tmux("display", "-p", "-t", "t", "#{cursor_y} #{cursor_x} #{cursor_flag}").split()
        return int(out[0]) + 1, int(out[1]) + 1, out[2] == "1"

    def scroll_region(self):
        """(upper, lower) 0-based rows, as tmux reports them."""
        out = self.tmux("display", "-p", "-t", "t", "#{scroll_region_upper} #{scroll_region_lower}").split()
        return int(out[0]), int(out[1])

    def stty(self):
        with open(self.stty_file) as f:
            return f.read()

    def send_keys(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def send_bytes(self, *hex_bytes):
        self.tmux("send-keys", "-t", "t", "-H", *hex_bytes)

    def release(self):
        open(self.release_file, "w").close()

    def close(self):
        self.release()
        self.tmux("kill-server", check=False)
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_redirected(program, args, cwd=None, stdin=subprocess.DEVNULL, env=None, timeout=600):
    """Runs the program with standard output to a pipe, outside any terminal's reach (no
    controlling terminal). Returns (exit status, output bytes)."""
    result = subprocess.run([program, *args], cwd=cwd, stdin=stdin, capture_output=True,
                            env=env, timeout=timeout, start_new_session=True)
    return result.returncode, result.stdout


class Checks:
    """Collects failures so that one run reports every mismatch, then exits non-zero."""

    def __init__(self):
        self.failures = []
        self.count = 0

    def equal(self, actual, expected, what):
        self.count += 1
        if actual != expected:
            self.failures.append(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")

    def true(self, condition, what):
        self.count += 1
        if not condition:
            self.failures.append(what)

    def finish(self):
        for failure in self.failures:
            print("FAIL", failure)
        print(f"{self.count - len(self.failures)} of {self.count} checks passed")
        sys.exit(1 if self.failures else 0)
