#!/usr/bin/env bash
# The schedule timer at rest: a session holding one armed schedule (a
# reminder two hours away) sits idle for 60 s while strace counts the system
# calls of its alarm thread ("vexmoor-alarm"). The thread sleeps on the
# kernel's timer for the deadline and nothing else, so it should make no call
# at all in that time.
# Goal: no poll return (no wake-up) of the alarm thread in 60 s.
# Usage: bench/schedule_alarm_idle.sh [path to a vexmoor build] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/release/vexmoor}")
span=${2:-60}
for tool in tmux strace; do
  if ! command -v "$tool" >/dev/null; then
    echo "schedule_alarm_idle.sh: $tool is not installed (scripts/setup installs it)" >&2
    exit 2
  fi
done
if [ ! -x "$bin" ]; then
  echo "schedule_alarm_idle.sh: $bin is not built: run scripts/run --version first" >&2
  exit 2
fi
home=$(mktemp -d)
sock="$home/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/project" "$home/config/vexmoor" && git -C "$home/project" init -q
printf 'schedules = "on"\n' > "$home/config/vexmoor/settings.toml"
tmux -S "$sock" -f /dev/null new-session -d -x 100 -y 30 \
  "cd '$home/project' && HOME='$home' XDG_CONFIG_HOME='$home/config' XDG_DATA_HOME='$home/data' \
   ANTHROPIC_API_KEY=sk-test '$bin' --model claude-x@anthropic --url http://127.0.0.1:9; sleep 600"
pid=""
for _ in $(seq 300); do
  pane=$(tmux -S "$sock" display -p '#{pane_pid}' 2>/dev/null || true)
  # By its executable: the program renames its main thread, so the name
  # pgrep would match is not "vexmoor".
  pid=""
  for child in $( [ -n "$pane" ] && pgrep -P "$pane" || true); do
    [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$bin" ] && pid=$child
  done
  [ -n "$pid" ] && break
  sleep 0.1
done
[ -n "$pid" ] || { echo "schedule_alarm_idle.sh: the program did not start" >&2; exit 1; }
sleep 3
tmux -S "$sock" send-keys -l '/remind in 2h stretch your legs'
tmux -S "$sock" send-keys Enter
sleep 2
tid=""
for task in /proc/"$pid"/task/*; do
  if [ "$(cat "$task/comm")" = "vexmoor-alarm" ]; then tid=${task##*/}; fi
done
[ -n "$tid" ] || { echo "schedule_alarm_idle.sh: no alarm thread (schedules off?)" >&2; exit 1; }
timeout "$span" strace -qq -c -p "$tid" -o "$home/counts" 2>/dev/null || true
cat "$home/counts"
calls=$(awk '$NF == "poll" || $NF == "ppoll" {print $4}' "$home/counts" | head -1)
echo "alarm thread poll returns in $span s: ${calls:-0} (goal 0)"
