#!/usr/bin/env bash
# The interactive host's own times, in a tmux pane of its own:
#   cold   start to the first frame (the banner's "F1 keys" reaches the pane);
#   restart  /restart to the new process's first frame;
#   quit   Ctrl+D to the process's exit.
# Goals: quit under 150 ms; restart about as long as a cold start (ratio ≈ 1).
# Usage: bench/interactive_host.sh [path to vexmoor] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-"$root/build/release/vexmoor"}
rounds=${2:-5}
for tool in tmux python3; do
  command -v "$tool" >/dev/null || { echo "interactive_host.sh: $tool is not installed" >&2; exit 2; }
done
[ -x "$bin" ] || { echo "interactive_host.sh: $bin is not built" >&2; exit 2; }
# The pane runs the program from the project directory: a relative path
# would name nothing there.
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

work=$(mktemp -d)
trap 'tmux -S "$work/sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
# GNU date: a clock reading costs a millisecond, where starting python3 can
# cost more than the times measured.
now_ms() { date +%s%3N; }
frames() { grep -o 'F1 keys' "$work/pane.log" 2>/dev/null | wc -l; }
wait_until() {  # condition command, limit in seconds
  local end=$(( $(date +%s) + $2 ))
  until eval "$1"; do
    [ "$(date +%s)" -lt "$end" ] || { echo "interactive_host.sh: timed out: $1" >&2; exit 1; }
    sleep 0.005
  done
}

cold=() restart=() quit=()
for _ in $(seq "$rounds"); do
  rm -f "$work/pane.log" "$work/status"
  mkdir -p "$work/home" "$work/project"
  git -C "$work/project" init -q 2>/dev/null || true
  script="read go; cd $work/project && env HOME=$work/home XDG_CONFIG_HOME=$work/home/config \
XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/run ANTHROPIC_API_KEY=sk-bench \
$bin --model claude-x@anthropic --url http://127.0.0.1:9/v1/messages; echo \$? > $work/status; sleep 60"
  tmux -S "$work/sock" -f /dev/null new-session -d -x 120 -y 40 "sh -c '$script'"
  tmux -S "$work/sock" pipe-pane -o "cat >> $work/pane.log"
  t0=$(now_ms)
  tmux -S "$work/sock" send-keys Enter
  wait_until '[ "$(frames)" -ge 1 ]' 30
  cold+=($(( $(now_ms) - t0 )))

  tmux -S "$work/sock" send-keys -l /restart
  t0=$(now_ms)
  tmux -S "$work/sock" send-keys Enter
  wait_until '[ "$(frames)" -ge 2 ]' 30
  restart+=($(( $(now_ms) - t0 )))

  sleep 0.2
  t0=$(now_ms)
  tmux -S "$work/sock" send-keys C-d
  wait_until '[ -s "$work/status" ]' 30
  quit+=($(( $(now_ms) - t0 )))
  tmux -S "$work/sock" kill-server
  rm -rf "$work/home" "$work/project"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
c=$(median "${cold[@]}") r=$(median "${restart[@]}") q=$(median "${quit[@]}")
echo "| rounds | cold start to first frame | /restart to first frame | ratio | quit to exit |"
echo "| --- | --- | --- | --- | --- |"
echo "| $rounds | $c ms | $r ms | $(python3 -c "print(round($r / max($c, 1), 2))") | $q ms |"
