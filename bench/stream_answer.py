#!/usr/bin/env python3
"""What a streamed answer costs the interactive session, against a provider on 127.0.0.1.

  bytes   the bytes the program writes to its terminal (a tmux pane's pipe) from the Enter
          that sends the request to the end of the answer, over the answer's own bytes, for
          a Markdown answer sent in pieces at a given pace; goal: at most 3 at every pace.
  fast    a 2 MB answer sent as fast as the loopback goes, in 7-byte pieces: the session's
          resident memory once the answer ended and the processor time the answer took,
          against a print run (`-p`) of the same answer (its peak resident size and its
          whole processor time); goals: resident within 10 MB of `-p`'s, processor time at
          most 1.5 times `-p`'s.

  wide    the bytes rows with the wide sidebar (F4 pressed once).
  bare    the bytes rows without the sidebar (F4 pressed twice: wide, then off).

The bytes rows are taken at 160x48, where the sidebar shows as the program starts.

Usage: bench/stream_answer.py [path to vexmoor] [bytes|wide|bare|fast|all] [runs of fast]
With several runs, each runs `-p` and then the session, and the medians of the figures
follow the rows; pin the run with `taskset -c CPUS` (the program and its peers inherit it).
"""
import http.server
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor")
WHAT = sys.argv[2] if len(sys.argv) > 2 else "all"
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 1
COLS, ROWS = 160, 48
TICKS = os.sysconf("SC_CLK_TCK")


def markdown_answer(size):
    """A Markdown answer of about `size` bytes: headings, paragraphs, lists and code."""
    words = ("the painter writes only the rows that changed while the answer streams in "
             "and a person reads it as it comes").split()
    out, i, n = [], 0, 0
    while n < size:
        part = i % 4
        if part == 0:
            line = f"## Section {i // 4 + 1}\n\n"
        elif part == 1:
            line = " ".join(words[(i + j) % len(words)] for j in range(60)) + ".\n\n"
        elif part == 2:
            line = "".join(f"- item {k}: **{words[k % len(words)]}** and `code {k}`\n" for k in range(4)) + "\n"
        else:
            line = "```\n" + "".join(f"let value_{k} = compute({k}, {i});\n" for k in range(3)) + "```\n\n"
        out.append(line)
        n += len(line)
        i += 1
    return "".join(out)


def sse(obj):
    return b"data: " + json.dumps(obj).encode() + b"\n\n"


class Provider(http.server.ThreadingHTTPServer):
    """Answers the first request with `answer` in pieces of `piece` bytes, `pace` bytes a
    second (0: as fast as it goes), and every later request with a short answer."""
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.answer, self.piece, self.pace, self.served = "", 7, 0, 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        srv = self.server
        first = srv.served == 0
        srv.served += 1
        text = srv.answer if first else "ULTRA: done\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        w = self.wfile
        w.write(sse({"type": "message_start", "message": {"model": "claude-x", "usage": {"input_tokens": 10, "output_tokens": 1}}}))
        w.write(sse({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}}))
        start = time.monotonic()
        batch = []
        for at in range(0, len(text), srv.piece):
            batch.append(sse({"type": "content_block_delta", "index": 0,
                              "delta": {"type": "text_delta", "text": text[at:at + srv.piece]}}))
            if srv.pace and first:
                w.write(b"".join(batch))
                w.flush()
                batch = []
                due = start + (at + srv.piece) / srv.pace
                time.sleep(max(0.0, due - time.monotonic()))
            elif len(batch) >= 4096:
                w.write(b"".join(batch))
                batch = []
        w.write(b"".join(batch))
        w.write(sse({"type": "content_block_stop", "index": 0}))
        w.write(sse({"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {"output_tokens": 5}}))
        w.write(sse({"type": "message_stop"}))
        w.flush()


def ultra(text):
    return text + "\n\nULTRA: done\n"


class Session:
    """The program in a tmux pane whose output is piped to a file."""

    def __init__(self, url):
        self.home = tempfile.mkdtemp(prefix="vx-stream-")
        self.sock = os.path.join(self.home, "tmux.sock")
        self.log = os.path.join(self.home, "pane.log")
        project = os.path.join(self.home, "project")
        os.makedirs(project)
        subprocess.run(["git", "-C", project, "init", "-q"], check=True)
        self.env = {"HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/config",
                    "XDG_DATA_HOME": f"{self.home}/data", "XDG_STATE_HOME": f"{self.home}/state",
                    "ANTHROPIC_API_KEY": "sk-bench", "PATH": "/usr/bin:/bin"}
        env = " ".join(f"{k}='{v}'" for k, v in self.env.items())
        self.project = project
        self.tmux("new-session", "-d", "-x", str(COLS), "-y", str(ROWS), "-s", "vx",
                  f"cd '{project}' && exec env {env} '{BIN}' --model claude-x@anthropic --url {url}")
        self.tmux("set-option", "-g", "escape-time", "0")
        self.tmux("pipe-pane", "-t", "vx", f"cat >> '{self.log}'")
        self.pid = int(self.tmux("display-message", "-p", "-t", "vx", "#{pane_pid}"))
        wait_for(lambda: "F1" in self.screen(), 30)
        time.sleep(1.5)  # the start-up work is over

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.sock, "-f", "/dev/null", *args],
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "vx")

    def written(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def ticks(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def status(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def ask(self, words):
        """Sends a request and waits for the answer's end; the bytes written meanwhile."""
        before = self.written()
        self.tmux("send-keys", "-t", "vx", "-l", words)
        time.sleep(0.3)
        typed = self.written()
        self.tmux("send-keys", "-t", "vx", "Enter")
        wait_for(lambda: "ultra · done" in self.screen(), 600)
        wait_quiet(self.written, 0.5)
        return self.written() - typed, typed - before

    def close(self):
        self.tmux("kill-server")
        shutil.rmtree(self.home, ignore_errors=True)


def wait_for(done, seconds):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            sys.exit("stream_answer.py: timed out")
        time.sleep(0.02)


def wait_quiet(size, seconds):
    last, since = size(), time.monotonic()
    while time.monotonic() - since < seconds:
        time.sleep(0.05)
        now = size()
        if now != last:
            last, since = now, time.monotonic()


def bytes_rows(provider, url, presses=0):
    shown = ("sidebar as started", "wide sidebar", "no sidebar")[presses]
    print(f"| answer | pace | written | written / answer |  ({COLS}x{ROWS}, {shown})")
    print("| --- | --- | --- | --- |")
    for size, pace, piece in ((5_000, 300, 4), (5_000, 700, 7), (20_000, 2_500, 12), (20_000, 20_000, 40),
                              (20_000, 0, 7)):
        provider.answer, provider.pace, provider.piece, provider.served = ultra(markdown_answer(size)), pace, piece, 0
        s = Session(url)
        try:
            # F4's round from the sidebar as started: wide, then none.
            for _ in range(presses):
                s.tmux("send-keys", "-t", "vx", "F4")
                time.sleep(0.5)
            # The notice F4 gives on the top row goes before the answer starts: it is the
            # streaming that is measured.
            end = time.monotonic() + 15
            while "written into" in s.screen() and time.monotonic() < end:
                time.sleep(0.1)
            written, _ = s.ask("write the answer")
        finally:
            s.close()
        n = len(provider.answer.encode())
        pace_text = f"{pace} B/s" if pace else "unpaced"
        print(f"| {n} B | {pace_text} | {written} B | {written / n:.2f} |")


def print_run(url):
    home = tempfile.mkdtemp(prefix="vx-print-")
    project = os.path.join(home, "project")
    os.makedirs(project)
    env = {"HOME": home, "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
           "XDG_STATE_HOME": f"{home}/state", "ANTHROPIC_API_KEY": "sk-bench", "PATH": "/usr/bin:/bin"}
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([BIN, "--model", "claude-x@anthropic", "--url", url, "-p", "write the answer"],
                   cwd=project, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    shutil.rmtree(home, ignore_errors=True)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return after.ru_maxrss * 1024, cpu


def fast_run(provider, url, answer):
    provider.answer, provider.pace, provider.piece = answer, 0, 7
    provider.served = 0
    p_rss, p_cpu = print_run(url)
    provider.served = 0
    s = Session(url)
    try:
        rss0 = s.status("VmRSS")
        t0 = s.ticks()
        start = time.monotonic()
        s.ask("write the answer")
        took = time.monotonic() - start
        cpu = (s.ticks() - t0) / TICKS
        rss, hwm = s.status("VmRSS"), s.status("VmHWM")
    finally:
        s.close()
    return {"rss": rss, "rss0": rss0, "hwm": hwm, "p_rss": p_rss, "cpu": cpu, "p_cpu": p_cpu,
            "took": took}


def fast_rows(provider, url):
    answer = ultra(markdown_answer(2_000_000))
    runs = [fast_run(provider, url, answer) for _ in range(RUNS)]
    mb = 1e6
    print(f"| answer | session resident after | session peak | `-p` peak | resident - `-p` | session CPU | `-p` CPU | CPU ratio | wall |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")

    def row(label, r):
        print(f"| {label} | {r['rss'] / mb:.1f} MB (at start {r['rss0'] / mb:.1f}) | {r['hwm'] / mb:.1f} MB | "
              f"{r['p_rss'] / mb:.1f} MB | {(r['rss'] - r['p_rss']) / mb:+.1f} MB | {r['cpu']:.2f} s | "
              f"{r['p_cpu']:.2f} s | {r['cpu'] / max(r['p_cpu'], 0.01):.2f} | {r['took']:.1f} s |")

    for r in runs:
        row(f"{len(answer) / mb:.1f} MB", r)
    if len(runs) > 1:
        med = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
        # The ratio of the medians would pair no run with its own reference.
        ratio = statistics.median(r["cpu"] / max(r["p_cpu"], 0.01) for r in runs)
        excess = statistics.median(r["rss"] - r["p_rss"] for r in runs)
        print(f"| median of {len(runs)} | {med['rss'] / mb:.1f} MB | {med['hwm'] / mb:.1f} MB | "
              f"{med['p_rss'] / mb:.1f} MB | {excess / mb:+.1f} MB | {med['cpu']:.2f} s | "
              f"{med['p_cpu']:.2f} s | {ratio:.2f} | {med['took']:.1f} s |")


def main():
    if shutil.which("tmux") is None:
        sys.exit("stream_answer.py: tmux is not installed")
    if not os.access(BIN, os.X_OK):
        sys.exit(f"stream_answer.py: {BIN} is not built")
    provider = Provider()
    threading.Thread(target=provider.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{provider.server_address[1]}/v1/messages"
    if WHAT in ("bytes", "all"):
        bytes_rows(provider, url)
    if WHAT == "wide":
        bytes_rows(provider, url, presses=1)
    if WHAT == "bare":
        bytes_rows(provider, url, presses=2)
    if WHAT in ("fast", "all"):
        fast_rows(provider, url)
    provider.shutdown()


if __name__ == "__main__":
    main()
