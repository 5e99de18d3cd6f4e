#!/usr/bin/env python3
"""What the interactive session keeps per byte of answer, against a provider on 127.0.0.1.

The program runs in a tmux pane; the provider answers every request with a Markdown answer
of a known size (a few headings, paragraphs, lists and code, ending in a line that names the
turn). After the first turns (the start-up work, the first allocations of every kind) the
session's resident anonymous memory is read; then the turns go on to the last one, and the
growth over the answers' bytes since is the figure: kept_per_answer_byte (goal: at most 3
over 200 turns).

Every answer stays in the history, the whole-text log (Ctrl+O) and the transcript's rows,
so the figure is what the session holds for an answer, not a peak.

Usage: bench/session_memory.py [path to vexmoor] [turns] [answer bytes]
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor")
TURNS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
SIZE = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
WARM = 5
COLS, ROWS = 120, 40


def markdown_answer(size, turn):
    """About `size` bytes of Markdown, different for every turn, ending in its turn's mark."""
    words = ("the painter writes only the rows that changed while the answer streams in "
             "and a person reads it as it comes").split()
    out, i, n = [], 0, 0
    while n < size:
        part = i % 4
        if part == 0:
            line = f"## Section {i // 4 + 1} of turn {turn}\n\n"
        elif part == 1:
            line = " ".join(words[(i + j + turn) % len(words)] for j in range(60)) + ".\n\n"
        elif part == 2:
            line = "".join(f"- item {k}: **{words[k % len(words)]}** and `code {k}`\n" for k in range(4)) + "\n"
        else:
            line = "```\n" + "".join(f"let value_{k} = compute({k}, {i});\n" for k in range(3)) + "```\n\n"
        out.append(line)
        n += len(line)
        i += 1
    return "".join(out) + f"end of answer {turn}\n\nULTRA: done\n"


def sse(obj):
    return b"data: " + json.dumps(obj).encode() + b"\n\n"


class Provider(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.served = 0
        self.answered = 0  # bytes of answer text sent
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        srv = self.server
        with srv.lock:
            srv.served += 1
            turn = srv.served
        text = markdown_answer(SIZE, turn)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        w = self.wfile
        w.write(sse({"type": "message_start", "message": {"model": "claude-x", "usage": {"input_tokens": 10, "output_tokens": 1}}}))
        w.write(sse({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}}))
        w.write(b"".join(sse({"type": "content_block_delta", "index": 0,
                              "delta": {"type": "text_delta", "text": text[at:at + 40]}})
                         for at in range(0, len(text), 40)))
        w.write(sse({"type": "content_block_stop", "index": 0}))
        w.write(sse({"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {"output_tokens": 5}}))
        w.write(sse({"type": "message_stop"}))
        w.flush()
        with srv.lock:
            srv.answered += len(text.encode())


class Session:
    """The program in a tmux pane."""

    def __init__(self, url):
        self.home = tempfile.mkdtemp(prefix="vx-session-memory-")
        self.sock = os.path.join(self.home, "tmux.sock")
        project = os.path.join(self.home, "project")
        os.makedirs(project)
        subprocess.run(["git", "-C", project, "init", "-q"], check=True)
        env = {"HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/config",
               "XDG_DATA_HOME": f"{self.home}/data", "XDG_STATE_HOME": f"{self.home}/state",
               "ANTHROPIC_API_KEY": "sk-bench", "PATH": "/usr/bin:/bin"}
        env = " ".join(f"{k}='{v}'" for k, v in env.items())
        self.tmux("new-session", "-d", "-x", str(COLS), "-y", str(ROWS), "-s", "vx",
                  f"cd '{project}' && exec env {env} '{BIN}' --model claude-x@anthropic --url {url}")
        self.tmux("set-option", "-g", "escape-time", "0")
        self.pid = int(self.tmux("display-message", "-p", "-t", "vx", "#{pane_pid}"))
        wait_for(lambda: "F1" in self.screen(), 60)
        time.sleep(1.5)  # the start-up work is over

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.sock, "-f", "/dev/null", *args],
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "vx")

    def status(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def turn(self, n):
        self.tmux("send-keys", "-t", "vx", "-l", f"question number {n}")
        self.tmux("send-keys", "-t", "vx", "Enter")
        wait_for(lambda: f"end of answer {n}" in self.screen() and "ultra · done" in self.screen(), 120)

    def close(self):
        self.tmux("kill-server")
        shutil.rmtree(self.home, ignore_errors=True)


def wait_for(done, seconds):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            sys.exit("session_memory.py: timed out")
        time.sleep(0.05)


def main():
    for tool in ("tmux", "git"):
        if not shutil.which(tool):
            sys.exit(f"session_memory.py: {tool} is not installed")
    if not os.access(BIN, os.X_OK):
        sys.exit(f"session_memory.py: {BIN} is not built")
    provider = Provider()
    threading.Thread(target=provider.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{provider.server_address[1]}/v1/messages"
    session = Session(url)
    try:
        start_rss = session.status("RssAnon")
        for n in range(1, WARM + 1):
            session.turn(n)
        time.sleep(0.5)
        base_rss, base_answered = session.status("RssAnon"), provider.answered
        for n in range(WARM + 1, TURNS + 1):
            session.turn(n)
        time.sleep(0.5)
        rss, answered = session.status("RssAnon"), provider.answered
        if provider.served != TURNS:
            sys.exit(f"session_memory.py: {provider.served} requests for {TURNS} turns")
    finally:
        session.close()
        provider.shutdown()
    kept = (rss - base_rss) / (answered - base_answered)
    print("| turns | answer bytes a turn | anon RSS at start | after turn %d | after turn %d "
          "| answer bytes since | kept per answer byte |" % (WARM, TURNS))
    print("| --- | --- | --- | --- | --- | --- | --- |")
    print(f"| {TURNS} | {answered // TURNS} | {start_rss / 1e6:.1f} MB | {base_rss / 1e6:.1f} MB "
          f"| {rss / 1e6:.1f} MB | {(answered - base_answered) / 1e6:.2f} MB | {kept:.2f} |")


if __name__ == "__main__":
    main()
