#!/usr/bin/env python3
"""The interface's memory while it idles after `/index build` over a tree of many files.

A git project of FILES files (100 to a folder, 30 lines of Python each) is made, the program
starts full screen in a tmux pane, `/index build` is typed, and once the sidebar says the
index is ready the time the build took and the peak (VmHWM) and resident (VmRSS) memory are
read; rg over the same tree is the reference a person would pick instead (it keeps nothing).

Usage: bench/index_memory.py [path to vexmoor] [files]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor")
FILES = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000


def kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


work = tempfile.mkdtemp(prefix="vx-index-memory-")
try:
    home, project = os.path.join(work, "home"), os.path.join(work, "project")
    os.makedirs(home)
    subprocess.run(["git", "init", "-q", project], check=True)
    random.seed(1)
    words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()
    for n in range(FILES):
        folder = os.path.join(project, "src", f"m{n // 100}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{n % 100}.py"), "w") as out:
            for line in range(30):
                out.write(f"def {random.choice(words)}_{n}_{line}(x): return x + {line}\n")
    sock = os.path.join(work, "tmux.sock")
    tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
    env = f"HOME='{home}' PATH=/usr/bin:/bin TERM=xterm-256color ANTHROPIC_API_KEY=sk-bench"
    subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "40", "-s", "vx",
                           f"cd '{project}' && exec env {env} '{BIN}' --url http://127.0.0.1:9/v1"],
                   check=True)
    pid = int(subprocess.run(tmux + ["display-message", "-p", "-t", "vx", "#{pane_pid}"],
                             capture_output=True, text=True).stdout)

    def screen():
        return subprocess.run(tmux + ["capture-pane", "-p", "-t", "vx"], capture_output=True,
                              text=True).stdout

    while "ready" not in screen():
        time.sleep(0.1)
    time.sleep(1)
    before = kib(pid, "VmRSS")
    subprocess.run(tmux + ["send-keys", "-t", "vx", "-l", "/index build"])
    subprocess.run(tmux + ["send-keys", "-t", "vx", "Enter"])
    start = time.monotonic()
    while "Index ready" not in screen():
        if time.monotonic() - start > 600:
            raise SystemExit("the index was not ready within 600 s")
        time.sleep(0.2)
    took = time.monotonic() - start
    time.sleep(5)  # idle
    print(f"{FILES} files: build {took:.1f} s; resident before {before / 1024:.0f} MB, "
          f"peak {kib(pid, 'VmHWM') / 1024:.0f} MB, idle after {kib(pid, 'VmRSS') / 1024:.0f} MB")
    subprocess.run(tmux + ["kill-server"])
    if shutil.which("rg"):
        out = subprocess.run(["/usr/bin/time", "-f", "%e %M", "rg", "-c", "zeta_99_1", project],
                             capture_output=True, text=True)
        secs, peak = out.stderr.split()[-2:]
        print(f"rg over the same tree: {secs} s, peak {int(peak) / 1024:.0f} MB")
finally:
    shutil.rmtree(work, ignore_errors=True)
