#!/usr/bin/env python3
"""Four quiet subagents and their stop, against a scripted provider on 127.0.0.1.

The parent (`vexmoor -p`) gets one reply with four `task` calls; each child program's
request is held open without a byte, so the four wait on a silent answer.
  quiet  the processor time of the parent and its four children, every thread, over
         10 s of that waiting (/proc/PID/task/*/schedstat); goal: under 0.5% of one core;
  stop   SIGINT to the parent until nothing of its process tree is left (the parent
         reaped, each child gone from /proc); goal: at most 0.7 s.
Usage: bench/quiet_subagents.py [path to vexmoor] [rounds]
"""
import http.server
import os
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vexmoor")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
QUIET_SECONDS = 10.0


def event(data):
    return "data: " + data + "\n\n"


def four_tasks():
    s = event('{"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":10,"output_tokens":1}}}')
    for i in range(4):
        args = '{\\"description\\":\\"job %d\\",\\"prompt\\":\\"job %d\\"}' % (i, i)
        s += event('{"type":"content_block_start","index":%d,"content_block":{"type":"tool_use","id":"toolu_%d","name":"task","input":{}}}' % (i, i))
        s += event('{"type":"content_block_delta","index":%d,"delta":{"type":"input_json_delta","partial_json":"%s"}}' % (i, args))
        s += event('{"type":"content_block_stop","index":%d}' % i)
    s += event('{"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":5}}')
    return s + event('{"type":"message_stop"}')


class Provider(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    children = 0
    lock = threading.Lock()
    release = threading.Event()

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0"))).decode("utf-8", "replace")
        if "You are a subagent" in body:
            with Provider.lock:
                Provider.children += 1
            # A silent answer: the child waits on it until its parent stops it.
            Provider.release.wait(120)
            return
        data = four_tasks().encode()
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def cpu_ns(pid):
    total = 0
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
    except OSError:
        pass
    return total


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(cond, limit):
    end = time.monotonic() + limit
    while not cond():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def round_once(url):
    Provider.children = 0
    Provider.release.clear()
    with tempfile.TemporaryDirectory() as home:
        project = os.path.join(home, "project")
        os.makedirs(project)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config",
                   XDG_DATA_HOME=home + "/data", XDG_STATE_HOME=home + "/state",
                   XDG_RUNTIME_DIR=home + "/run", ANTHROPIC_API_KEY="sk-bench")
        parent = subprocess.Popen(
            [BIN, "--provider", "anthropic", "--model", "claude-sonnet-4-5", "--url", url,
             "--permission", "yolo", "-p", "split the work"],
            cwd=project, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_until(lambda: Provider.children >= 4 and len(children_of(parent.pid)) >= 4, 30):
                sys.exit("quiet_subagents.py: the four subagents did not start")
            time.sleep(1.0)  # their start-up work is over
            kids = children_of(parent.pid)
            pids = [parent.pid] + kids
            before = sum(cpu_ns(p) for p in pids)
            t0 = time.monotonic()
            time.sleep(QUIET_SECONDS)
            spent = sum(cpu_ns(p) for p in pids) - before
            quiet = spent / ((time.monotonic() - t0) * 1e9) * 100
            t0 = time.monotonic()
            parent.send_signal(signal.SIGINT)
            parent.wait(30)
            if not wait_until(lambda: not any(alive(k) for k in kids), 30):
                sys.exit("quiet_subagents.py: a subagent outlived its parent")
            gone = time.monotonic() - t0
            return quiet, gone, parent.returncode
        finally:
            Provider.release.set()
            if parent.poll() is None:
                parent.kill()
                parent.wait()


def main():
    if not os.access(BIN, os.X_OK):
        sys.exit("quiet_subagents.py: %s is not built" % BIN)
    server = Server(("127.0.0.1", 0), Provider)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/v1/messages" % server.server_address[1]
    quiet, gone = [], []
    for _ in range(ROUNDS):
        q, g, status = round_once(url)
        quiet.append(q)
        gone.append(g)
        print("round: %.3f%% of one core quiet; stop to gone %.0f ms; exit %d" % (q, g * 1000, status))
    print("4 quiet subagents: %.3f%% of one core at most (goal under 0.5%%)" % max(quiet))
    print("stop to gone: %.0f ms at most (goal at most 700 ms)" % (max(gone) * 1000))
    server.shutdown()


if __name__ == "__main__":
    main()
