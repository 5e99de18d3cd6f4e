#!/usr/bin/env python3
"""Start-up wall time against /bin/true, runs paired one after the other.

  version   `vexmoor --version`; goal: median within 2 ms of /bin/true's.
  demo      the replayed demo run (`scripts/run`'s command with `--no-session`);
            goal: median under 10 ms (its peak resident size, under 10 MB, is
            bench/startup.sh's: wait4 here would report this script's own, which
            a spawned child carries until it has exec'd).

Each round starts /bin/true and then the program (in turn first and second, so
that neither always follows the other) and waits for each. Pin the run with `taskset -c CPU`: the
children inherit it. hyperfine (bench/startup.sh) runs one command's rounds
after the other's, so a change of load between them moves the comparison; here
it moves both alike.

Usage: bench/startup.py [path to a release vexmoor] [rounds]
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 200


def run(argv, env):
    """Wall time in ms of one start of argv."""
    null = os.open(os.devnull, os.O_RDWR)
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
                                       (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status = os.waitpid(pid, 0)
    took = (time.perf_counter() - t0) * 1000
    os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"startup.py: {' '.join(argv)} failed with status {status}")
    return took


def paired(name, argv, env):
    ours, theirs, gaps = [], [], []
    for i in range(ROUNDS):
        if i % 2:
            mine = run(argv, env)
            true = run(["/bin/true"], env)
        else:
            true = run(["/bin/true"], env)
            mine = run(argv, env)
        ours.append(mine)
        theirs.append(true)
        gaps.append(mine - true)
    med = statistics.median
    print(f"| {name} | {med(ours):.2f} ms | {med(theirs):.2f} ms | {med(gaps):+.2f} ms |")


def main():
    if not os.access(BIN, os.X_OK):
        sys.exit(f"startup.py: {BIN} is not built: run scripts/run --version first")
    home = tempfile.mkdtemp(prefix="vx-startup-")
    try:
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_CONFIG_HOME": f"{home}/config",
               "XDG_DATA_HOME": f"{home}/data", "XDG_STATE_HOME": f"{home}/state"}
        os.chdir(ROOT)
        for _ in range(5):  # the page cache holds the program before the rounds count
            run([BIN, "--version"], env)
        load = os.getloadavg()[0]
        print(f"{ROUNDS} paired rounds, load {load:.1f}, cores {sorted(os.sched_getaffinity(0))}")
        print("| command | median | /bin/true median | median of paired differences |")
        print("| --- | --- | --- | --- |")
        paired("vexmoor --version", [BIN, "--version"], env)
        paired("replayed demo run", [BIN, "--provider", "deepseek", "--no-session", "--replay",
                                     "examples/demo.replay", "-p", "What is in README.md?"], env)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
