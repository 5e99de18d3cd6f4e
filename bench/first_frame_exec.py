#!/usr/bin/env python3
"""Exec to the first frame's write, as the kernel saw them: no driver in the figure.

Starts each build named in turn (as bench/first_screen.py does: a pseudo-terminal
of its own, the same home, project and arguments, the terminal's replies) while
`perf record -a` notes the kernel's time of each exec
(sched:sched_process_exec) and of each write the program makes
(syscalls:sys_enter_write); the figure is the time from a start's exec to its
main thread's third write, which closes the first frame. With --faults the
page faults of the main thread up to that write are counted too (the tracing
then slows every fault a little). Needs perf and the right to trace the kernel.

Usage: bench/first_frame_exec.py [--faults] STARTS BIN [BIN ...]
Each BIN should have a name of its own: the figures are grouped by file name.
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

args = sys.argv[1:]
sys.argv = sys.argv[:1]  # first_screen and stream_answer read their own arguments on import
sys.dont_write_bytecode = True  # no __pycache__ left in bench/
import first_screen  # noqa: E402  (its terminal driver and FRAME_END)

FAULTS = "--faults" in args
args = [a for a in args if a != "--faults"]
if len(args) < 2:
    raise SystemExit(__doc__)
STARTS, BINS = int(args[0]), [os.path.abspath(b) for b in args[1:]]
EVENT = re.compile(r"^\s*(\S.*?)\s+(\d+)/(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)$")


def main():
    work = tempfile.mkdtemp()
    data = os.path.join(work, "perf.data")
    home, project = os.path.join(work, "home"), os.path.join(work, "project")
    os.makedirs(home)
    os.makedirs(project)
    subprocess.run(["git", "init", "-q", project], check=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
           "XDG_RUNTIME_DIR": os.path.join(home, "run"), "TERM": "xterm-256color",
           "ANTHROPIC_API_KEY": "sk-bench", "LESS": ""}
    events = ["-e", "sched:sched_process_exec", "-e", "syscalls:sys_enter_write"]
    if FAULTS:
        events += ["-e", "exceptions:page_fault_user"]
    perf = subprocess.Popen(["perf", "record", "-q", "-a", "-o", data, *events],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)  # perf is tracing once it has opened its events
        for n in range(STARTS):
            for binary in BINS[n % len(BINS):] + BINS[:n % len(BINS)]:
                pid, fd = first_screen.spawn(
                    [binary, "--model", "claude-x@anthropic", "--url", "http://127.0.0.1:9/v1/messages"],
                    project, env)
                first_screen.Pane(fd).wait_for(first_screen.FRAME_END)
                first_screen.stop(pid, fd)
    finally:
        perf.send_signal(signal.SIGINT)
        perf.wait()
    script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,time,event,trace"],
                            capture_output=True, text=True).stdout
    subprocess.run(["rm", "-rf", work])
    names = {os.path.basename(b) for b in BINS}
    starts, took, faults = {}, {}, {}
    for line in script.splitlines():
        m = EVENT.match(line)
        if not m:
            continue
        _, pid, tid, at, event, trace = m.groups()
        at = float(at) * 1000
        if event == "sched:sched_process_exec":
            name = trace.split()[0].split("/")[-1]
            if name in names:
                starts[pid] = {"name": name, "exec": at, "writes": 0, "faults": 0}
        elif pid in starts and tid == pid:
            start = starts[pid]
            if event == "exceptions:page_fault_user":
                start["faults"] += 1
            elif event == "syscalls:sys_enter_write":
                start["writes"] += 1
                if start["writes"] == 3:
                    took.setdefault(start["name"], []).append(at - start["exec"])
                    faults.setdefault(start["name"], []).append(start["faults"])
                    del starts[pid]
    print("| build | starts | exec to the frame's write, median | p10 | p90 |" + (" page faults |" if FAULTS else ""))
    print("| --- | --- | --- | --- | --- |" + (" --- |" if FAULTS else ""))
    for name in sorted(took):
        v = sorted(took[name])
        row = (f"| {name} | {len(v)} | {statistics.median(v):.2f} ms | {v[len(v) // 10]:.2f} ms | "
               f"{v[(9 * len(v)) // 10]:.2f} ms |")
        if FAULTS:
            row += f" {statistics.median(faults[name]):.0f} |"
        print(row)


if __name__ == "__main__":
    main()
