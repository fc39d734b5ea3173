"""What a test can tell from outside of wine's console while the Windows program runs in a
tmux pane."""

import subprocess


def console_reads(term):
    """Whether wine's console has a read of the program's under way: from its first read on,
    it keeps the terminal in modes of its own (no echo, no line editing) to the run's end;
    before, the terminal's own modes stand. At the key prompt the first read is the wait for
    the key, after the pause and the discard of keys typed during it."""
    modes = subprocess.run(["stty", "-a", "-F", term.pane_tty()], capture_output=True,
                           text=True).stdout.split()
    return "-icanon" in modes and "-echo" in modes


def wait_console_reads(term, what):
    term.wait_for(lambda: console_reads(term) or not term.running(), what, timeout=60)
