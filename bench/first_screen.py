#!/usr/bin/env python3
"""The interactive session's first screen, timed in a pseudo-terminal of our own.

  first frame   exec of the program to the end of its first frame (the close of
                its first synchronized update), against exec of `less` to its
                first screen (the first line of the file shown);
                goal: at most 30 ms and at most 1.2 times less's (medians).
  key to echo   a key written to the terminal to its echo in the input line,
                against `less` echoing the same key in its search prompt;
                goal: the program's p99 at most 8.3 ms above less's p99.
  streaming     the same while an answer streams in from a provider on
                127.0.0.1 at a real provider's pace (2,500 bytes a second in
                12-byte pieces, bench/stream_answer.py's server), the
                transcript scrolling under the input line; same goal.

The driver answers the terminal queries the program sends at start, as a
terminal does. The first frames and less's first screens are taken in turn,
start by start (which goes first alternating), so that both see the same load;
a second build named after the starts takes its turn in the same rounds (a
"before" beside an "after"), with a row of its own.
Usage: bench/first_screen.py [path to a release vexmoor] [keys] [starts] [another vexmoor]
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
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stream_answer  # noqa: E402  (its provider and its answer)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor"))
KEYS = int(sys.argv[2]) if len(sys.argv) > 2 else 300
STARTS = int(sys.argv[3]) if len(sys.argv) > 3 else 10
OTHER = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
COLUMNS, ROWS = 140, 40
FRAME_END = b"\x1b[?2026l"
# Letters the streamed answer, the banner, the sidebar and the status rows never
# show, so that a key's first appearance in the output is its echo.
KEY = b"z"
KEYS_STREAMING = (b"z", b"Q")
PACE, PIECE = 2_500, 12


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

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.read(left)


def stop(pid, fd):
    """SIGTERM, then reads what the program still writes (its transcript
    handed to the scrollback) until it has ended, so that it never waits on a
    full terminal."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    while True:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            break
        if done:
            break
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                os.read(fd, 65536)
            except OSError:
                pass
    os.close(fd)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def key_echo(pane, keys, streaming=False):
    """Times each key to the first chunk that shows it, then erases it.

    At rest each key waits for the screen to fall quiet. While an answer
    streams it never does: each key waits 50 ms of reading instead, and the
    keys take turns, so that a frame drawn before the last erase (still
    showing the last key) is not taken for this key's echo."""
    times = []
    for i in range(KEYS):
        key = keys[i % len(keys)]
        if streaming:
            pane.drain(0.05)
        else:
            pane.settle(0.02)
        t0 = time.monotonic()
        os.write(pane.fd, key)
        got = b""
        while key not in got:
            chunk = pane.read(2.0)
            if not chunk:
                raise SystemExit(f"first_screen.py: a key was not echoed; the last output: {pane.seen[-300:]!r}")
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
    while any(key.decode() in work for key in KEYS_STREAMING):  # the path shows in the banner
        os.rmdir(work)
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

        text = os.path.join(work, "text.txt")
        with open(text, "w") as f:
            for i in range(2000):
                f.write(f"line {i} of a file to page through\n")

        def first_frame(binary):
            t0 = time.monotonic()
            pid, fd = spawn([binary] + argv[1:], project, env)
            took = (Pane(fd).wait_for(FRAME_END) - t0) * 1000
            stop(pid, fd)
            return took

        def first_screen():
            t0 = time.monotonic()
            pid, fd = spawn(["/usr/bin/less", text], work, env)
            took = (Pane(fd).wait_for(b"line 1 ") - t0) * 1000
            stop(pid, fd)
            return took

        firsts, theirs_first, others = [], [], []
        turns = [lambda: firsts.append(first_frame(BIN)), lambda: theirs_first.append(first_screen())]
        if OTHER:
            turns.append(lambda: others.append(first_frame(OTHER)))
        for n in range(STARTS):
            for turn in turns[n % len(turns):] + turns[:n % len(turns)]:
                turn()

        pid, fd = spawn(argv, project, env)
        pane = Pane(fd)
        pane.wait_for(FRAME_END)
        pane.settle()
        ours = key_echo(pane, [KEY])
        stop(pid, fd)

        streaming, streamed = streaming_echo(project, env)

        pid, fd = spawn(["/usr/bin/less", text], work, env)
        pane = Pane(fd)
        pane.wait_for(b"line 1 ")
        pane.settle()
        os.write(fd, b"/")
        pane.wait_for(b"/")
        pane.settle()
        theirs = key_echo(pane, [KEY])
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
    if OTHER:
        print(f"| exec to first frame, {OTHER} ({len(others)} runs) | {percentile(others, 50):.1f} ms | "
              f"{percentile(others, 90):.1f} ms | | |")
        ratio = percentile(others, 50) / percentile(theirs_first, 50)
        print(f"| its first frame over less's first screen | {ratio:.2f} times | | | ≤ 1.2 times |")
    print(f"| key to echo, vexmoor ({KEYS} keys) | {percentile(ours, 50):.2f} ms | "
          f"{percentile(ours, 90):.2f} ms | {percentile(ours, 99):.2f} ms | |")
    print(f"| key to echo, less ({KEYS} keys) | {percentile(theirs, 50):.2f} ms | "
          f"{percentile(theirs, 90):.2f} ms | {percentile(theirs, 99):.2f} ms | |")
    gap = percentile(ours, 99) - percentile(theirs, 99)
    print(f"| key to echo, p99 over less | | | {gap:.2f} ms | ≤ 8.3 ms |")
    print(f"| key to echo while streaming, vexmoor ({KEYS} keys, {streamed} B streamed meanwhile) | "
          f"{percentile(streaming, 50):.2f} ms | {percentile(streaming, 90):.2f} ms | "
          f"{percentile(streaming, 99):.2f} ms | |")
    gap = percentile(streaming, 99) - percentile(theirs, 99)
    print(f"| key to echo while streaming, p99 over less | | | {gap:.2f} ms | ≤ 8.3 ms |")


def streaming_echo(project, env):
    """Key to echo while an answer streams; the answer's bytes sent meanwhile."""
    provider = stream_answer.Provider()
    provider.handle_error = lambda *_: None  # the answer cut off at the end is the point
    threading.Thread(target=provider.serve_forever, daemon=True).start()
    # Long enough to outlast the keys: each takes a quiet moment between frames.
    provider.answer = stream_answer.ultra(stream_answer.markdown_answer(PACE * max(60, KEYS // 4)))
    provider.pace, provider.piece = PACE, PIECE
    assert not any(key.decode() in provider.answer for key in KEYS_STREAMING)
    url = f"http://127.0.0.1:{provider.server_address[1]}/v1/messages"
    pid, fd = spawn([BIN, "--model", "claude-x@anthropic", "--url", url], project, env)
    try:
        pane = Pane(fd)
        pane.wait_for(FRAME_END)
        pane.settle()
        os.write(fd, b"write the answer")
        pane.settle(0.3)
        os.write(fd, b"\r")
        end = time.monotonic() + 10
        while provider.served == 0 and time.monotonic() < end:
            pane.read(0.05)
        pane.wait_for(b"the painter writes")
        start = time.monotonic()
        times = key_echo(pane, KEYS_STREAMING, streaming=True)
        took = time.monotonic() - start
        if took * PACE > len(provider.answer):
            raise SystemExit("first_screen.py: the answer ended before the keys did")
    finally:
        stop(pid, fd)
        provider.shutdown()
    return times, int(took * PACE)


if __name__ == "__main__":
    main()
