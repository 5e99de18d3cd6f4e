#!/usr/bin/env python3
"""The interactive session's cost at rest and its answer to keys, in one tmux server.

  idle    processor ticks (utime + stime of /proc/PID/stat) over 60 s with nobody typing;
          goal: at most 1 tick.
  echo    key-to-echo time: a letter sent with send-keys until the pane shows it, in the
          program's input box and in `less`'s search prompt in a window of the same server
          and size, measured the same way; goal: p99 within 8.3 ms of `less`.
  F4      the bytes the program writes for the frame after F4 (the sidebar shown at 140
          columns) against the bytes of a full repaint of that screen (a resize to the same
          140x40 after 141x40, halved).

Usage: bench/ui_latency.py [path to vexmoor] [idle seconds] [rounds]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor")
IDLE = int(sys.argv[2]) if len(sys.argv) > 2 else 60
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 100


def main():
    for tool in ("tmux", "less"):
        if shutil.which(tool) is None:
            sys.exit(f"ui_latency.py: {tool} is not installed")
    if not os.access(BIN, os.X_OK):
        sys.exit(f"ui_latency.py: {BIN} is not built: run scripts/run --version first")
    home = tempfile.mkdtemp()
    sock = os.path.join(home, "tmux.sock")

    def tmux(*args, out=False):
        r = subprocess.run(["tmux", "-S", sock, "-f", "/dev/null", *args],
                           capture_output=True, text=True)
        return r.stdout if out else None

    try:
        project = os.path.join(home, "project")
        os.makedirs(project)
        subprocess.run(["git", "-C", project, "init", "-q"], check=True)
        env = (f"HOME='{home}' XDG_CONFIG_HOME='{home}/config' XDG_DATA_HOME='{home}/data' "
               f"XDG_STATE_HOME='{home}/state' ANTHROPIC_API_KEY=sk-test")
        tmux("new-session", "-d", "-x", "140", "-y", "40", "-s", "vx",
             f"cd '{project}' && exec env {env} '{BIN}' --model claude-x@anthropic "
             f"--url http://127.0.0.1:9")
        tmux("set-option", "-g", "escape-time", "0")
        tmux("pipe-pane", "-t", "vx", f"cat >> '{home}/pane.log'")
        text = os.path.join(home, "text")
        with open(text, "w") as f:
            f.write("".join(f"line {i}\n" for i in range(1000)))
        tmux("new-window", "-d", "-t", "vx", "-n", "less", f"exec less '{text}'")
        pid = int(tmux("display-message", "-p", "-t", "vx:0", "#{pane_pid}", out=True))
        wait_for(lambda: "F1" in tmux("capture-pane", "-p", "-t", "vx:0", out=True), 30)
        time.sleep(2)  # the start-up work is over

        ticks = lambda: sum(int(x) for x in open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[11:13])
        before = ticks()
        time.sleep(IDLE)
        print(f"idle {IDLE} s: {ticks() - before} ticks (goal at most 1)")

        tmux("send-keys", "-t", "vx:less", "/")
        mine = echo_times(tmux, "vx:0", ROUNDS)
        theirs = echo_times(tmux, "vx:less", ROUNDS)
        p = lambda xs, q: sorted(xs)[min(len(xs) - 1, int(q * len(xs)))] * 1000
        for name, xs in (("vexmoor", mine), ("less", theirs)):
            print(f"echo {name}: p50 {p(xs, 0.5):.1f} ms, p99 {p(xs, 0.99):.1f} ms ({len(xs)} keys)")
        print(f"echo p99 over less: {p(mine, 0.99) - p(theirs, 0.99):+.1f} ms (goal at most +8.3)")

        log = os.path.join(home, "pane.log")
        size = lambda: os.path.getsize(log)
        settle = lambda: wait_quiet(size)
        settle()
        at = size()
        tmux("send-keys", "-t", "vx:0", "F4")
        settle()
        f4 = size() - at
        at = size()
        tmux("resize-window", "-t", "vx:0", "-x", "141", "-y", "40")
        settle()
        tmux("resize-window", "-t", "vx:0", "-x", "140", "-y", "40")
        settle()
        full = (size() - at) / 2
        print(f"F4 frame: {f4} bytes; full repaint: {full:.0f} bytes ({f4 / max(full, 1):.0%})")
    finally:
        tmux("kill-server")
        shutil.rmtree(home, ignore_errors=True)


def wait_for(done, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return
        time.sleep(0.02)
    sys.exit("ui_latency.py: the program did not show its first frame")


def wait_quiet(size):
    last, still = size(), 0
    while still < 10:
        time.sleep(0.05)
        now = size()
        still = still + 1 if now == last else 0
        last = now


def echo_times(tmux, target, rounds):
    times = []
    for i in range(rounds):
        letter = "abcdefghijklmnopqrstuvwxyz"[i % 26]
        mark = f"{letter}q{letter}"
        tmux("send-keys", "-t", target, "-l", mark[:2])
        wait_quiet_pane(tmux, target, mark[:2])
        start = time.monotonic()
        tmux("send-keys", "-t", target, "-l", mark[2])
        while mark not in tmux("capture-pane", "-p", "-t", target, out=True):
            if time.monotonic() - start > 5:
                break
        times.append(time.monotonic() - start)
        tmux("send-keys", "-t", target, "BSpace", "BSpace", "BSpace")
        wait_gone(tmux, target, mark[:2])
    return times


def wait_quiet_pane(tmux, target, text):
    end = time.monotonic() + 5
    while text not in tmux("capture-pane", "-p", "-t", target, out=True) and time.monotonic() < end:
        time.sleep(0.005)


def wait_gone(tmux, target, text):
    end = time.monotonic() + 5
    while text in tmux("capture-pane", "-p", "-t", target, out=True) and time.monotonic() < end:
        time.sleep(0.005)


if __name__ == "__main__":
    main()
