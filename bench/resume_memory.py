#!/usr/bin/env python3
"""The interface's memory after it resumes a long session (`vexmoor -c` in a tmux pane).

A session log of about MB megabytes is made by the program itself (one `-p` turn against a
replayed answer), then lengthened with records of one of three shapes:
  tools: turns of three bash calls with 30 KB of output each and a 5 KB answer
  small: messages of about 200 bytes (the most messages for the bytes)
  big:   messages of 200 KB of 80-column lines (the most rows for the bytes)
The program then resumes it full screen; once the screen names the history, the peak and the
resident memory (VmHWM, VmRSS) are read and set against the log's size. Goal: the peak within
three times the log.

Usage: bench/resume_memory.py [path to vexmoor] [MB] [shape ...]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor")
MB = int(sys.argv[2]) if len(sys.argv) > 2 else 32
SHAPES = sys.argv[3:] or ["tools", "small", "big"]


def chunk(delta, finish=None, usage=None):
    d = {"id": "r", "object": "chat.completion.chunk", "model": "deepseek-chat",
         "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    if usage:
        d["usage"] = usage
    return "data: " + json.dumps(d) + "\n\n"


def lengthen(path, shape, size):
    last = json.loads(open(path).read().splitlines()[-1])
    state = {"n": last["id"], "parent": last["id"]}

    def rec(role, blocks):
        state["n"] += 1
        r = {"id": state["n"], "parent": state["parent"], "time": 1765000000000,
             "kind": "message", "role": role, "blocks": blocks}
        state["parent"] = state["n"]
        return json.dumps(r, separators=(",", ":")) + "\n"

    with open(path, "a") as out:
        t = 0
        while out.tell() < size:
            t += 1
            if shape == "small":
                out.write(rec("user" if t % 2 else "assistant",
                              [{"t": "text", "text": f"message {t} " + "word " * 40}]))
            elif shape == "big":
                text = f"message {t} " + "word " * 40000
                text = "\n".join(text[i:i + 80] for i in range(0, len(text), 80))
                out.write(rec("user" if t % 2 else "assistant", [{"t": "text", "text": text}]))
            else:
                out.write(rec("user", [{"t": "text", "text": f"turn {t}: look at the build logs"}]))
                for c in range(3):
                    cid = f"call_{t}_{c}"
                    out.write(rec("assistant", [
                        {"t": "text", "text": f"Looking at part {c}."},
                        {"t": "tool_use", "id": cid, "name": "bash",
                         "args": json.dumps({"command": f"cat build{c}.log"})}]))
                    body = "".join(f"[{t}:{c}:{i}] compiling src/module_{i}.cpp -O2 ok\n"
                                   for i in range(450))
                    out.write(rec("user", [{"t": "tool_result", "id": cid, "content": body}]))
                answer = "".join(f"Paragraph {k} of turn {t}: the linker misses symbol {k}.\n\n"
                                 for k in range(50))
                out.write(rec("assistant", [{"t": "text", "text": answer}]))


def kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def measure(shape):
    work = tempfile.mkdtemp(prefix="vx-resume-memory-")
    try:
        home, project = os.path.join(work, "home"), os.path.join(work, "project")
        os.makedirs(home)
        os.makedirs(project)
        replay = os.path.join(work, "answer.replay")
        usage = {"prompt_tokens": 100, "completion_tokens": 10, "total_tokens": 110}
        open(replay, "w").write(chunk({"role": "assistant", "content": "done"}) +
                                chunk({}, "stop", usage) + "data: [DONE]\n\n")
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "TERM": "xterm-256color"}
        args = [BIN, "--yolo", "--provider", "deepseek", "--replay", replay]
        subprocess.run(args + ["-p", "hello"], cwd=project, env=env, check=True,
                       capture_output=True)
        sessions = os.path.join(home, ".local/share/vexmoor/sessions")
        log = next(os.path.join(d, f) for d, _, fs in os.walk(sessions) for f in fs
                   if f.endswith(".jsonl"))
        lengthen(log, shape, MB * 1000 * 1000)
        sock = os.path.join(work, "tmux.sock")
        tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
        line = " ".join(f"{k}='{v}'" for k, v in env.items())
        command = " ".join(f"'{a}'" for a in args)
        subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "40", "-s", "vx",
                               f"cd '{project}' && exec env {line} {command} -c"], check=True)
        pid = int(subprocess.run(tmux + ["display-message", "-p", "-t", "vx", "#{pane_pid}"],
                                 capture_output=True, text=True).stdout)
        start = time.monotonic()
        while "in the history" not in subprocess.run(tmux + ["capture-pane", "-p", "-t", "vx"],
                                                     capture_output=True, text=True).stdout:
            if time.monotonic() - start > 120:
                raise SystemExit(f"{shape}: the history was not shown within 120 s")
            time.sleep(0.1)
        shown = time.monotonic() - start
        time.sleep(2)  # the first frames are painted
        peak, resident = kib(pid, "VmHWM"), kib(pid, "VmRSS")
        subprocess.run(tmux + ["kill-server"])
        size = os.path.getsize(log)
        print(f"{shape}: log {size / 1e6:.1f} MB; shown in {shown:.1f} s; peak {peak / 1024:.0f} MB "
              f"({peak * 1024 / size:.2f}x); resident {resident / 1024:.0f} MB "
              f"({resident * 1024 / size:.2f}x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


for s in SHAPES:
    measure(s)
