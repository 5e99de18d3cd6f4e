#!/usr/bin/env bash
# Resuming a long session (`-c -p`) against a run without one, whole process
# against whole process: a replayed model answers one prompt. The session's
# log is made long by appending records of about 2 KB (a summary every 1000
# records, as a long session folds) to a log the program started, then its
# index is built by one resume before the timings.
# Usage: bench/resume_figures.sh [MB ...] -- vexmoor [vexmoor ...]
#   MB: sizes of the log (default 200 800)
#   ROUNDS (default 5) rounds of RUNS (default 5) runs; the order of the
#   commands turns round by round, so that a change of load falls on all.
# Prints per round the median of each command and its peak resident memory,
# with the load average.
set -euo pipefail
sizes=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sizes+=("$1")
  shift
done
[ $# -gt 0 ] && shift
bins=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(200 800)
root=$(cd "$(dirname "$0")/.." && pwd)
[ ${#bins[@]} -eq 0 ] && bins=("$root/build/release/vexmoor")
. "$root/bench/lib.sh"
need_tools resume_figures.sh hyperfine python3
for i in "${!bins[@]}"; do
  bin=${bins[$i]}
  if [ ! -x "$bin" ]; then
    echo "resume_figures.sh: $bin is not built: run scripts/run --version first" >&2
    exit 2
  fi
  bins[$i]=$(whole_path "$bin")
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "${KEEP:-}" ] && trap - EXIT && echo "work: $work"
home="$work/home"
proj="$work/proj"
mkdir -p "$home" "$proj"
python3 - "$work/answer.replay" <<'EOF'
import json, sys
def chunk(delta, finish=None, usage=None):
    d = {"id": "r", "object": "chat.completion.chunk", "model": "deepseek-chat",
         "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    if usage:
        d["usage"] = usage
    return "data: " + json.dumps(d) + "\n\n"
usage = {"prompt_tokens": 100, "completion_tokens": 10, "total_tokens": 110}
open(sys.argv[1], "w").write(chunk({"role": "assistant", "content": "done"}) +
                             chunk({}, "stop", usage) + "data: [DONE]\n\n")
EOF
run() {  # bin args...
  (cd "$proj" && env HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= "$1" --yolo --provider deepseek \
    --replay "$work/answer.replay" "${@:2}")
}

for mb in "${sizes[@]}"; do
  rm -rf "$home/.local/share/vexmoor/sessions"
  run "${bins[0]}" -p hello >/dev/null
  log=$(ls "$home"/.local/share/vexmoor/sessions/*/*.jsonl)
  python3 - "$log" "$mb" <<'EOF'
import json, os, sys
path, mb = sys.argv[1], int(sys.argv[2])
last = json.loads(open(path).read().splitlines()[-1])
n, parent = last["id"], last["id"]
words = "x" * 2000
with open(path, "a") as out:
    while out.tell() < mb * 1000 * 1000:
        n += 1
        k = n % 1000
        if k == 999:
            rec = {"id": n, "parent": parent, "time": 1765000000000, "kind": "summary",
                   "text": "what came before"}
        else:
            role = "user" if n % 2 else "assistant"
            rec = {"id": n, "parent": parent, "time": 1765000000000, "kind": "message",
                   "role": role, "blocks": [{"t": "text", "text": f"message {n} {words}"}]}
        out.write(json.dumps(rec, separators=(",", ":")) + "\n")
        parent = n
EOF
  run "${bins[0]}" -c -p again >/dev/null  # indexes the appended records
  size=$(du -m "$log" | cut -f1)
  commands=("${bins[0]} --yolo --provider deepseek --no-session --replay $work/answer.replay -p hello")
  for bin in "${bins[@]}"; do
    commands+=("$bin --yolo --provider deepseek --replay $work/answer.replay -c -p again")
  done
  n=${#commands[@]}
  echo "## a log of $size MB: median ms of each round (peak resident MB); ratio to no session"
  for round in $(seq 1 "${ROUNDS:-5}"); do
    order=()
    for ((k = 0; k < n; k++)); do order+=("${commands[$(((k + round - 1) % n))]}"); done
    load=$(cut -d' ' -f1 /proc/loadavg)
    (cd "$proj" && env HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= \
      hyperfine -N --output=null --warmup 1 --runs "${RUNS:-5}" \
      --export-json "$work/r.json" "${order[@]}" >/dev/null)
    peaks=()
    for c in "${commands[@]}"; do
      read -r -a words <<<"$c"
      peak=$( (cd "$proj" && env HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= \
        /usr/bin/time -f %M "${words[@]}" 2>&1 >/dev/null) | tail -1)
      peaks+=("$peak")
    done
    python3 - "$work/r.json" "$round" "$load" "${#commands[@]}" "${peaks[@]}" "${commands[@]}" <<'EOF'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[4])
peaks, commands = sys.argv[5:5 + n], sys.argv[5 + n:]
base = statistics.median(results[commands[0]]["times"])
cells = [f"no session {base * 1e3:.1f} ({int(peaks[0]) / 1024:.0f} MB)"]
for c, p in zip(commands[1:], peaks[1:]):
    t = statistics.median(results[c]["times"])
    cells.append(f"{t * 1e3:.1f} ({int(p) / 1024:.0f} MB, {t / base:.2f})")
print(f"round {sys.argv[2]} (load {sys.argv[3]}): " + " | ".join(cells))
EOF
  done
done
