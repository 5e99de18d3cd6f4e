#!/usr/bin/env python3
"""Writes the list of functions a start runs, for the release link (cmake/startup.order).

Runs the program under callgrind for `--version`, an interactive session (in a
tmux pane of its own) up to the end of its first frame, the replayed demo run,
and the same session's first frame on to a few typed keys, and prints the
program's own functions each entered, in that order (each part's new names
sorted), each once. The release link (lld's --symbol-ordering-file) lays them
out side by side at the front of the text, so that a start faults in a few
64 KiB windows instead of one for nearly every function. The markers
vx_start_text_begin and vx_first_frame_text_end go first and after the first
frame's functions: the program maps the text between them with one call at its
start (src/cli/entry.cpp).

Usage: bench/startup_order.py [path to vexmoor] > cmake/startup.order
Any build of the same sources serves: the names are those of the code, not of
the flags.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor")
SYMBOL = re.compile(r"^[A-Za-z_][A-Za-z0-9_.$]*$")


BEGIN, FIRST_FRAME_END = "vx_start_text_begin", "vx_first_frame_text_end"
# The first frame's draw, by its mangled name: the profile is cut where it returns.
FIRST_FRAME = "_ZN2vx3tui10draw_frame*"


def callgrind(out, *extra):
    return ["valgrind", "--tool=callgrind", "--demangle=no", "--dump-line=no",
            f"--callgrind-out-file={out}", *extra]


def functions_of(profiles):
    names, seen = [], set()
    for profile in profiles:
        for name in functions(profile):
            if name not in seen:
                seen.add(name)
                names.append(name)
    return names


def functions(profile):
    """The program's functions in a callgrind profile, in the order the file names them.

    The file names an object or a function in full once, at its first mention
    (which may be as a callee, cob= or cfn=), and by its number after that."""
    names, seen = [], set()
    full = {"ob": {}, "fn": {}}
    current = None
    with open(profile) as f:
        for line in f:
            m = re.match(r"(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if not m:
                continue
            callee, kind, number, name = m.groups()
            if name:
                full[kind][number] = name
            name = full[kind].get(number)
            if callee:
                continue
            if kind == "ob":
                current = name
            elif current == BIN and name:
                name = name.split("'")[0]  # callgrind's suffix for a recursion level
                if SYMBOL.match(name) and name not in seen:
                    seen.add(name)
                    names.append(name)
    return names


def main():
    for tool in ("valgrind", "tmux"):
        if shutil.which(tool) is None:
            sys.exit(f"startup_order.py: {tool} is not installed")
    if not os.access(BIN, os.X_OK):
        sys.exit(f"startup_order.py: {BIN} is not built")
    home = tempfile.mkdtemp(prefix="vx-order-")
    try:
        env = dict(PATH="/usr/bin:/bin", HOME=home, XDG_CONFIG_HOME=f"{home}/config",
                   XDG_DATA_HOME=f"{home}/data", XDG_STATE_HOME=f"{home}/state", TERM="xterm-256color")
        version = os.path.join(home, "version.out")
        subprocess.run(callgrind(version) + [BIN, "--version"], env=env, cwd=ROOT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        demo = os.path.join(home, "demo.out")
        subprocess.run(callgrind(demo) + [BIN, "--provider", "deepseek", "--no-session", "--replay",
                                          "examples/demo.replay", "-p", "What is in README.md?"],
                       env=env, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        first_frame, after = interactive(home, env)
        parts = [("--version", [version]), ("to the first frame", [first_frame]), (FIRST_FRAME_END, []),
                 ("the demo run", [demo]), ("after the first frame", after)]
        order, seen = [BEGIN], {BEGIN}
        for label, profiles in parts:
            found = [FIRST_FRAME_END] if label == FIRST_FRAME_END else functions_of(profiles)
            print(f"{label}: {len(found)} functions", file=sys.stderr)
            # Sorted within a part, so that the list changes only where the code did.
            for name in sorted(set(found) - seen):
                seen.add(name)
                order.append(name)
        sys.stdout.write("".join(name + "\n" for name in order))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def interactive(home, env):
    """An interactive session to its first frame and a few keys, then a quit by SIGTERM.

    The profile up to the return of the first frame's draw, and those of the rest."""
    sock = os.path.join(home, "tmux.sock")
    out = os.path.join(home, "session.out")
    project = os.path.join(home, "project")
    os.makedirs(project)
    subprocess.run(["git", "-C", project, "init", "-q"], check=True)

    def tmux(*args):
        return subprocess.run(["tmux", "-S", sock, "-f", "/dev/null", *args],
                              capture_output=True, text=True).stdout

    exports = " ".join(f"{k}='{v}'" for k, v in env.items())
    command = " ".join(callgrind(out, f"--dump-after='{FIRST_FRAME}'")) + \
        f" '{BIN}' --model claude-x@anthropic --url http://127.0.0.1:9"
    tmux("new-session", "-d", "-x", "140", "-y", "40", "-s", "vx",
         f"cd '{project}' && exec env {exports} ANTHROPIC_API_KEY=sk-order {command}")
    try:
        pid = int(tmux("display-message", "-p", "-t", "vx", "#{pane_pid}"))
        end = time.monotonic() + 120
        while "F1" not in tmux("capture-pane", "-p", "-t", "vx"):
            if time.monotonic() > end:
                sys.exit("startup_order.py: the session showed no first frame")
            time.sleep(0.2)
        time.sleep(2)
        tmux("send-keys", "-t", "vx", "-l", "hello")
        time.sleep(2)
        tmux("send-keys", "-t", "vx", "BSpace")
        time.sleep(2)
        os.kill(pid, 15)
        end = time.monotonic() + 120
        while not os.path.exists(out) or os.path.exists(f"/proc/{pid}"):
            if time.monotonic() > end:
                sys.exit("startup_order.py: the session did not end")
            time.sleep(0.2)
    finally:
        tmux("kill-server")
    # callgrind numbers the parts it dumped (.1 is the first frame's) and
    # writes the last one under the name itself.
    dumped = sorted((p for p in os.listdir(home) if p.startswith("session.out.")),
                    key=lambda p: int(p.rsplit(".", 1)[1]))
    if not dumped or dumped[0] != "session.out.1":
        sys.exit("startup_order.py: the session's profile was not cut at its first frame")
    return os.path.join(home, dumped[0]), [os.path.join(home, p) for p in dumped[1:]] + [out]


if __name__ == "__main__":
    main()
