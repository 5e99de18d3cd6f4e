#!/usr/bin/env bash
# The grep tool against `rg -j4 -n`, whole process against whole process, as a
# person waits for them: the program is started with a replayed model whose
# one call is grep (no session written), rg on the same tree, both writing
# every matching line into a pipe. Three searches:
#   common  `const` over the repository's src/, through a warm code index
#   rare    `ChangeScan` over the same src/, through the index
#   walk    `inline` over /usr/include, outside the project: the walk
# The src/ searched is a copy of the repository's at HEAD, in a git repository
# of its own, its index built once by the interactive program (`index = "on"`).
# Before the timings each search is run once with a session and the number of
# lines it gave the model is checked against rg's.
# Usage: bench/grep_versus_rg.sh [cores] [vexmoor ...]
#   cores: a taskset list for every timed process (default 4-7; "" for none)
# Prints the load average beside each hyperfine table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=${1-4-7}
shift || true
bins=("$@")
[ ${#bins[@]} -eq 0 ] && bins=("$root/build/release/vexmoor")
for tool in hyperfine rg tmux python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "grep_versus_rg.sh: $tool is not installed" >&2
    exit 2
  fi
done
# Every process below runs in the copied tree, so a binary's path is made whole.
for i in "${!bins[@]}"; do
  bin=${bins[$i]}
  [ -x "$bin" ] && bins[$i]=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
done
for bin in "${bins[@]}"; do
  if [ ! -x "$bin" ]; then
    echo "grep_versus_rg.sh: $bin is not built: run scripts/run --version first" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'tmux -L "vxgrep$$" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
home="$work/home"
proj="$work/proj"
mkdir -p "$home/.config/vexmoor" "$proj"
printf 'index = "on"\n' >"$home/.config/vexmoor/settings.toml"
git -C "$root" archive HEAD src | tar -x -C "$proj"
git -C "$proj" init -q
git -C "$proj" add -A
git -C "$proj" -c user.name=bench -c user.email=bench@localhost commit -qm tree

# The replayed model: one grep call, then the end of the turn.
replay() {  # file pattern path
  python3 - "$@" <<'EOF'
import json, sys
name, pattern, path = sys.argv[1:4]
args = json.dumps({"pattern": pattern, "path": path, "limit": 1000000})
def chunk(delta, finish=None, usage=None):
    d = {"id": "g", "object": "chat.completion.chunk", "model": "deepseek-chat",
         "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    if usage:
        d["usage"] = usage
    return "data: " + json.dumps(d) + "\n\n"
usage = {"prompt_tokens": 100, "completion_tokens": 10, "total_tokens": 110}
a = chunk({"role": "assistant", "content": None, "tool_calls": [{"index": 0, "id": "call_1",
          "type": "function", "function": {"name": "grep", "arguments": ""}}]})
a += chunk({"tool_calls": [{"index": 0, "function": {"arguments": args}}]})
a += chunk({}, "tool_calls", usage)
a += "data: [DONE]\n\n=== next ===\n"
a += chunk({"role": "assistant", "content": "done"}) + chunk({}, "stop", usage) + "data: [DONE]\n\n"
open(name, "w").write(a)
EOF
}
replay "$work/common.replay" const src
replay "$work/rare.replay" ChangeScan src
replay "$work/walk.replay" inline /usr/include

# The index, built by the interactive program the way a person gets one.
bin0=${bins[0]}
tmux -L "vxgrep$$" new-session -d -s idx -x 120 -y 40 -c "$proj" \
  "env HOME=$home XDG_CONFIG_HOME= XDG_DATA_HOME= $bin0 --provider deepseek --replay $work/rare.replay"
for _ in $(seq 1 600); do
  compgen -G "$home/.local/share/vexmoor/index/*/index.v3.bin" >/dev/null && break
  sleep 0.1
done
sleep 1
tmux -L "vxgrep$$" kill-server 2>/dev/null || true
if ! compgen -G "$home/.local/share/vexmoor/index/*/index.v3.bin" >/dev/null; then
  echo "grep_versus_rg.sh: the interactive program built no code index" >&2
  exit 1
fi

run() {  # bin replay [--no-session]
  (cd "$proj" && env HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= "$1" --yolo --provider deepseek \
    "${@:3}" --replay "$2" -p grep)
}
given_lines() {  # the lines of the grep result in the newest session log
  python3 - "$home" <<'EOF'
import glob, json, os, sys
logs = sorted(glob.glob(sys.argv[1] + "/.local/share/vexmoor/sessions/*/*.jsonl"), key=os.path.getmtime)
found = ""
def walk(v):
    global found
    if isinstance(v, dict):
        if v.get("t") == "tool_result" and isinstance(v.get("content"), str):
            found = v["content"]
        for x in v.values():
            walk(x)
    elif isinstance(v, list):
        for x in v:
            walk(x)
for line in open(logs[-1]):
    walk(json.loads(line))
print(sum(1 for l in found.split("\n") if l and not l.startswith("(")))
EOF
}
check() {  # name replay rg-dir pattern
  for bin in "${bins[@]}"; do
    run "$bin" "$2" >/dev/null
    ours=$(given_lines)
    theirs=$(cd "$3" && rg -j4 -n "$4" | wc -l)
    echo "$1: $bin gave $ours lines, rg $theirs"
    if [ "$ours" != "$theirs" ]; then
      echo "grep_versus_rg.sh: the line counts differ" >&2
      exit 1
    fi
  done
}
check common "$work/common.replay" "$proj/src" const
check rare "$work/rare.replay" "$proj/src" ChangeScan
check walk "$work/walk.replay" /usr/include inline

pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
# Rounds of hyperfine, rg first in each, so that a change of load falls on
# both sides; a round's figure is the median of its runs.
bench() {  # name replay rg-dir pattern
  local commands=("rg -j4 -n $4 $3")
  for bin in "${bins[@]}"; do
    commands+=("$bin --yolo --provider deepseek --no-session --replay $2 -p grep")
  done
  echo "## $1 (cores ${cores:-all}): median ms of each round; ratio to rg"
  for round in $(seq 1 "${ROUNDS:-5}"); do
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    # Both sides run with the bench's home: an `env` in front of ours alone
    # would charge it a second exec.
    (cd "$proj" && env HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= "${pin[@]}" \
      hyperfine -N --output=pipe --warmup 2 --runs "${RUNS:-10}" \
      --export-json "$work/$1-$round.json" "${commands[@]}" >/dev/null)
    python3 - "$work/$1-$round.json" "$round" "$load" <<'EOF'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
rg = statistics.median(results[0]["times"])
cells = [f"rg {rg * 1e3:.1f}"]
for r in results[1:]:
    ours = statistics.median(r["times"])
    cells.append(f"{ours * 1e3:.1f} ({ours / rg:.2f})")
print(f"round {sys.argv[2]} (load {sys.argv[3]}): " + " | ".join(cells))
EOF
  done
  python3 - "$work" "$1" "${ROUNDS:-5}" <<'EOF'
import json, statistics, sys
work, name, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
ratios = {}
for r in range(1, rounds + 1):
    results = json.load(open(f"{work}/{name}-{r}.json"))["results"]
    rg = statistics.median(results[0]["times"])
    for k, res in enumerate(results[1:]):
        ratios.setdefault(k, []).append(statistics.median(res["times"]) / rg)
print("median ratio to rg (min-max): " + " | ".join(
    f"{statistics.median(v):.2f} ({min(v):.2f}-{max(v):.2f})" for v in ratios.values()))
EOF
}
bench common "$work/common.replay" src const
bench rare "$work/rare.replay" src ChangeScan
bench walk "$work/walk.replay" /usr/include inline
