#!/usr/bin/env python3
"""The interactive session's first screen, timed in a pseudo-terminal of our own.

  first frame   exec of the program to the end of its first frame (the close of
                its first synchronized update), against exec of `less` to its
                first screen (the first line of the file shown);
                goal: at most 30 ms and at most 1.2 times less's (medians).
  key to echo   a key written to the terminal to its echo in the input line,
                against `less` echoing the same key in its search prompt;
                goal: the program's p99 at most 8.3 ms above less's p99.

The driver answers the terminal queries the program sends at start, as a
terminal does. Usage: bench/first_screen.py [path to a release vexmoor] [keys]
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor"))
KEYS = int(sys.argv[2]) if len(sys.argv) > 2 else 300
COLUMNS, ROWS = 140, 40
FRAME_END = b"\x1b[?2026l"


def spawn(argv, cwd, env):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(argv[0], argv, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    return pid, fd


class Pane:
    """What the program wrote so far, with the replies a terminal gives."""

    def __init__(self, fd):
        self.fd = fd
        self.seen = b""

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b""
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            return b""
        if b"\x1b]11;?" in chunk:
            os.write(self.fd, b"\x1b]11;rgb:0000/0000/0000\x1b\\")
        self.seen += chunk
        return chunk

    def wait_for(self, text, limit=30.0):
        end = time.monotonic() + limit
        while text not in self.seen:
            if time.monotonic() > end:
                raise SystemExit(f"first_screen.py: timed out waiting for {text!r}")
            self.read(0.05)
        return time.monotonic()

    def settle(self, quiet=0.3):
        while self.read(quiet):
            pass


def stop(pid, fd):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    os.close(fd)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def key_echo(pane, key):
    """Times each key to the first chunk that shows it, then erases it."""
    times = []
    for _ in range(KEYS):
        pane.settle(0.02)
        t0 = time.monotonic()
        os.write(pane.fd, key)
        got = b""
        while key not in got:
            chunk = pane.read(2.0)
            if not chunk:
                raise SystemExit("first_screen.py: a key was not echoed")
            got += chunk
        times.append((time.monotonic() - t0) * 1000)
        os.write(pane.fd, b"\x7f")
    return times


def main():
    if not os.access(BIN, os.X_OK):
        raise SystemExit(f"first_screen.py: {BIN} is not built")
    if not shutil.which("less"):
        raise SystemExit("first_screen.py: less is not installed")
    work = tempfile.mkdtemp()
    try:
        home = os.path.join(work, "home")
        project = os.path.join(work, "project")
        os.makedirs(home)
        os.makedirs(project)
        subprocess.run(["git", "init", "-q", project], check=True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "TERM": "xterm-256color",
            "ANTHROPIC_API_KEY": "sk-bench",
            "LESS": "",
        }
        argv = [BIN, "--model", "claude-x@anthropic", "--url", "http://127.0.0.1:9/v1/messages"]

        firsts = []
        for _ in range(10):
            t0 = time.monotonic()
            pid, fd = spawn(argv, project, env)
            pane = Pane(fd)
            firsts.append((pane.wait_for(FRAME_END) - t0) * 1000)
            stop(pid, fd)

        pid, fd = spawn(argv, project, env)
        pane = Pane(fd)
        pane.wait_for(FRAME_END)
        pane.settle()
        ours = key_echo(pane, b"x")
        stop(pid, fd)

        text = os.path.join(work, "text.txt")
        with open(text, "w") as f:
            for i in range(2000):
                f.write(f"line {i} of a file to page through\n")
        theirs_first = []
        for _ in range(10):
            t0 = time.monotonic()
            pid, fd = spawn(["/usr/bin/less", text], work, env)
            theirs_first.append((Pane(fd).wait_for(b"line 1 ") - t0) * 1000)
            stop(pid, fd)

        pid, fd = spawn(["/usr/bin/less", text], work, env)
        pane = Pane(fd)
        pane.wait_for(b"line 1 ")
        pane.settle()
        os.write(fd, b"/")
        pane.wait_for(b"/")
        pane.settle()
        theirs = key_echo(pane, b"x")
        stop(pid, fd)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("| measure | median | p90 | p99 | goal |")
    print("| --- | --- | --- | --- | --- |")
    print(f"| exec to first frame ({len(firsts)} runs) | {percentile(firsts, 50):.1f} ms | "
          f"{percentile(firsts, 90):.1f} ms | | ≤ 30 ms |")
    print(f"| exec to first screen, less ({len(theirs_first)} runs) | "
          f"{percentile(theirs_first, 50):.1f} ms | {percentile(theirs_first, 90):.1f} ms | | |")
    ratio = percentile(firsts, 50) / percentile(theirs_first, 50)
    print(f"| first frame over less's first screen | {ratio:.2f} times | | | ≤ 1.2 times |")
    print(f"| key to echo, vexmoor ({KEYS} keys) | {percentile(ours, 50):.2f} ms | "
          f"{percentile(ours, 90):.2f} ms | {percentile(ours, 99):.2f} ms | |")
    print(f"| key to echo, less ({KEYS} keys) | {percentile(theirs, 50):.2f} ms | "
          f"{percentile(theirs, 90):.2f} ms | {percentile(theirs, 99):.2f} ms | |")
    gap = percentile(ours, 99) - percentile(theirs, 99)
    print(f"| key to echo, p99 over less | | | {gap:.2f} ms | ≤ 8.3 ms |")


if __name__ == "__main__":
    main()
