"""What the Windows program's console would show, drawn by a real terminal: the bytes that the
test build (console_capture.cc) copies from its console writes are handed, as they come, to a
tmux pane of their own, which reads like any other Terminal.

The pane is set as the run gives the console: no wrap at the last column (the console's
ENABLE_WRAP_AT_EOL_OUTPUT off, which is DECAWM off), a line feed that starts the line (the
terminal's own ONLCR, as the console with DISABLE_NEWLINE_AUTO_RETURN off), UTF-8.

Run as a script, `rendered_console.py CAPTURE DRAWN`, it is the pane's program: it writes the
bytes of CAPTURE to the terminal as the file grows, and each time it has written all there is,
asks the terminal for its secondary attributes, whose answer comes only once the terminal has
drawn every byte before; then it writes the number of bytes drawn to DRAWN."""

import os
import sys
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the harness
from harness import Terminal  # noqa: E402

NO_WRAP = b"\x1b[?7l"
SECONDARY_ATTRIBUTES = b"\x1b[>c"


class RenderedConsole(Terminal):
    """A pane that draws a capture file; `drawn()` tells how many of its bytes it has drawn."""

    def __init__(self, name, width=80, height=25):
        super().__init__(name, width, height)
        self.capture = os.path.join(self.work, "console.bin")
        self.drawn_file = os.path.join(self.work, "drawn")

    def follow(self):
        """Empties the capture file and the screen, and draws the capture from its start."""
        for path in (self.capture, self.drawn_file):
            if os.path.exists(path):
                os.remove(path)
        open(self.capture, "wb").close()
        self.start([sys.executable, os.path.abspath(__file__), self.capture, self.drawn_file],
                   before="clear")
        self.wait_for(lambda: self.drawn() == 0, "the empty console drawn")

    def drawn(self):
        try:
            with open(self.drawn_file) as f:
                return int(f.read())
        except (FileNotFoundError, ValueError):
            return -1

    def captured(self):
        return os.path.getsize(self.capture)

    def all_drawn(self):
        """Whether every byte captured so far is on the screen."""
        return self.drawn() == self.captured()


def follow(capture, drawn):
    modes = termios.tcgetattr(0)
    modes[3] &= ~(termios.ICANON | termios.ECHO)
    termios.tcsetattr(0, termios.TCSANOW, modes)
    os.write(1, NO_WRAP)
    written, told = 0, -1
    with open(capture, "rb") as f:
        while True:
            chunk = f.read(1 << 16)
            if chunk:
                os.write(1, chunk)
                written += len(chunk)
                continue
            if written != told:
                os.write(1, SECONDARY_ATTRIBUTES)
                answer = b""
                while not (b"\x1b[>" in answer and answer.endswith(b"c")):
                    answer += os.read(0, 64)
                with open(drawn + ".tmp", "w") as out:
                    out.write(str(written))
                os.replace(drawn + ".tmp", drawn)
                told = written
            time.sleep(0.01)  # a file tells no one that it grew


if __name__ == "__main__":
    follow(sys.argv[1], sys.argv[2])
