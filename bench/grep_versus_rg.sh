#!/usr/bin/env bash
# The grep tool against `rg -j4 -n`, whole process against whole process, as a
# person waits for them: the program is started with a replayed model whose
# one call is grep (no session written), rg on the same tree. Both write into
# /dev/null (hyperfine --output=null): ours hands its output to the model, rg
# writes every line (ripgrep 13 does not stop early on /dev/null). Searches:
#   common    `const` over the repository's src/, through a warm code index
#   rare      `ChangeScan` over the same src/, through the index
#   walk      `inline` over /usr/include, outside the project: the walk
#   common16  `const` over sixteen copies of src/, through their index
#   rare16    `ChangeScan` over the sixteen copies
# Each src/ searched is a copy of the repository's at HEAD in a git repository
# of its own, its index built once by the interactive program (`index = "on"`).
# Before the timings each search is run once with a session and the number of
# lines it gave the model is checked against rg's.
# Usage: bench/grep_versus_rg.sh [cores] [vexmoor ...]
#   cores: a taskset list for every timed process (default 4-7; "" for none)
#   ROUNDS (default 6) rounds of RUNS (default 5) runs each; the order of the
#   commands turns round by round, so that a change of load falls on all.
#   BUSY (default 0) busy loops (`yes >/dev/null`) run on the same cores
#   through the timings: the searches on cores other work wants too.
#   SEARCHES (default all five) names the searches to time, e.g. "common16 walk".
# Prints the load average beside each round, and for each command its median
# wall time and its mean processor time (user + system) with their ratios to
# rg's in the same round; last the median ratios over the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=${1-4-7}
shift || true
bins=("$@")
[ ${#bins[@]} -eq 0 ] && bins=("$root/build/release/vexmoor")
. "$root/bench/lib.sh"
need_tools grep_versus_rg.sh hyperfine rg tmux python3
# Every process below runs in the copied tree, so a binary's path is made whole.
for i in "${!bins[@]}"; do
  bin=${bins[$i]}
  [ -x "$bin" ] && bins[$i]=$(whole_path "$bin")
done
for bin in "${bins[@]}"; do
  if [ ! -x "$bin" ]; then
    echo "grep_versus_rg.sh: $bin is not built: run scripts/run --version first" >&2
    exit 2
  fi
done
work=$(mktemp -d)
spinners=()
trap 'for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done
tmux -L "vxgrep$$" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
home="$work/home"
proj="$work/proj"
proj16="$work/proj16"
mkdir -p "$home/.config/vexmoor" "$proj" "$proj16/src"
printf 'index = "on"\n' >"$home/.config/vexmoor/settings.toml"
git -C "$root" archive HEAD src | tar -x -C "$proj"
for k in $(seq -w 1 16); do
  git -C "$root" archive --prefix="copy$k/" HEAD:src | tar -x -C "$proj16/src"
done
for p in "$proj" "$proj16"; do
  git -C "$p" init -q
  git -C "$p" add -A
  git -C "$p" -c user.name=bench -c user.email=bench@localhost commit -qm tree
done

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
indexes() { compgen -G "$home/.local/share/vexmoor/index/*/index.v3.bin" | wc -l || true; }
build_index() {  # project
  local before
  before=$(indexes)
  tmux -L "vxgrep$$" new-session -d -s idx -x 120 -y 40 -c "$1" \
    "env HOME=$home XDG_CONFIG_HOME= XDG_DATA_HOME= $bin0 --provider deepseek --replay $work/rare.replay"
  for _ in $(seq 1 1200); do
    [ "$(indexes)" -gt "$before" ] && break
    sleep 0.1
  done
  sleep 1
  tmux -L "vxgrep$$" kill-server 2>/dev/null || true
  if [ "$(indexes)" -le "$before" ]; then
    echo "grep_versus_rg.sh: the interactive program built no code index in $1" >&2
    exit 1
  fi
}
build_index "$proj"
build_index "$proj16"

run() {  # project bin replay [--no-session]
  (cd "$1" && env HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= "$2" --yolo --provider deepseek \
    "${@:4}" --replay "$3" -p grep)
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
# An answer past the tool output cap says how many lines matched in all.
import re
m = re.search(r"… \d+ of the (\d+) matching lines are shown", found)
print(m.group(1) if m else sum(1 for l in found.split("\n") if l and not l.startswith("(")))
EOF
}
check() {  # name project replay rg-dir pattern
  for bin in "${bins[@]}"; do
    run "$2" "$bin" "$3" >/dev/null
    ours=$(given_lines)
    theirs=$(cd "$4" && rg -j4 -n "$5" | wc -l)
    echo "$1: $bin gave $ours lines, rg $theirs"
    if [ "$ours" != "$theirs" ]; then
      echo "grep_versus_rg.sh: the line counts differ" >&2
      exit 1
    fi
  done
}
check common "$proj" "$work/common.replay" "$proj/src" const
check rare "$proj" "$work/rare.replay" "$proj/src" ChangeScan
check walk "$proj" "$work/walk.replay" /usr/include inline
check common16 "$proj16" "$work/common.replay" "$proj16/src" const
check rare16 "$proj16" "$work/rare.replay" "$proj16/src" ChangeScan

pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
for _ in $(seq 1 "${BUSY:-0}"); do
  "${pin[@]}" yes >/dev/null &
  spinners+=($!)
done
[ "${BUSY:-0}" -gt 0 ] && echo "$BUSY busy loops on cores ${cores:-all}"
# Rounds of hyperfine, the order of the commands turned each round, so that
# a change of load falls on every side; a round's figure is the median of its
# runs.
bench() {  # name project replay rg-dir pattern
  local commands=("rg -j4 -n $5 $4")
  for bin in "${bins[@]}"; do
    commands+=("$bin --yolo --provider deepseek --no-session --replay $3 -p grep")
  done
  local n=${#commands[@]}
  echo "## $1 (cores ${cores:-all}): median ms of each round; ratio to rg"
  for round in $(seq 1 "${ROUNDS:-6}"); do
    local load order=()
    for ((k = 0; k < n; k++)); do order+=("${commands[$(((k + round - 1) % n))]}"); done
    load=$(cut -d' ' -f1 /proc/loadavg)
    # Every side runs with the bench's home: an `env` in front of ours alone
    # would charge it a second exec.
    (cd "$2" && env HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= "${pin[@]}" \
      hyperfine -N --output=null --warmup 2 --runs "${RUNS:-5}" \
      --export-json "$work/$1-$round.json" "${order[@]}" >/dev/null)
    python3 - "$work/$1-$round.json" "$round" "$load" "${commands[@]}" <<'EOF'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
commands = sys.argv[4:]
def cpu(r):
    return r["user"] + r["system"]
rg = statistics.median(results[commands[0]]["times"])
rg_cpu = cpu(results[commands[0]])
cells = [f"rg {rg * 1e3:.1f}, cpu {rg_cpu * 1e3:.1f}"]
for c in commands[1:]:
    ours = statistics.median(results[c]["times"])
    ours_cpu = cpu(results[c])
    cells.append(f"{ours * 1e3:.1f} ({ours / rg:.2f}), cpu {ours_cpu * 1e3:.1f} ({ours_cpu / rg_cpu:.2f})")
print(f"round {sys.argv[2]} (load {sys.argv[3]}): " + " | ".join(cells))
EOF
  done
  python3 - "$work" "$1" "${ROUNDS:-6}" "${commands[@]}" <<'EOF'
import json, statistics, sys
work, name, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
commands = sys.argv[4:]
ratios, cpu_ratios = {}, {}
for r in range(1, rounds + 1):
    results = {x["command"]: x for x in json.load(open(f"{work}/{name}-{r}.json"))["results"]}
    rg = statistics.median(results[commands[0]]["times"])
    rg_cpu = results[commands[0]]["user"] + results[commands[0]]["system"]
    for k, c in enumerate(commands[1:]):
        ratios.setdefault(k, []).append(statistics.median(results[c]["times"]) / rg)
        cpu_ratios.setdefault(k, []).append(
            (results[c]["user"] + results[c]["system"]) / rg_cpu)
def cells(rs):
    return " | ".join(f"{statistics.median(v):.2f} ({min(v):.2f}-{max(v):.2f})" for v in rs.values())
print("median wall ratio to rg (min-max): " + cells(ratios))
print("median processor-time ratio to rg (min-max): " + cells(cpu_ratios))
EOF
}
wanted() { [[ " ${SEARCHES:-common rare walk common16 rare16} " == *" $1 "* ]]; }
if wanted common; then bench common "$proj" "$work/common.replay" src const; fi
if wanted rare; then bench rare "$proj" "$work/rare.replay" src ChangeScan; fi
if wanted walk; then bench walk "$proj" "$work/walk.replay" /usr/include inline; fi
if wanted common16; then bench common16 "$proj16" "$work/common.replay" src const; fi
if wanted rare16; then bench rare16 "$proj16" "$work/rare.replay" src ChangeScan; fi
