#!/usr/bin/env bash
# An idle interactive session: how often its threads wake and how much
# processor time it takes while nobody types. The program runs in tmux with a
# temporary home; strace counts the wake-ups of every thread for 10 s, and
# /proc gives the processor time over the same span.
# Goals: no periodic wake-up of the settings and peers watchers (they sleep
# until a file event; the code index's check every 30 s is their one timer),
# at most 5 wakes a second in all, under 0.1% of one core.
# Usage: bench/idle_wakes.sh [path to a vexmoor build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-"$root/build/release/vexmoor"}
for tool in tmux strace; do
  if ! command -v "$tool" >/dev/null; then
    echo "idle_wakes.sh: $tool is not installed (scripts/setup installs it)" >&2
    exit 2
  fi
done
if [ ! -x "$bin" ]; then
  echo "idle_wakes.sh: $bin is not built: run scripts/run --version first" >&2
  exit 2
fi
home=$(mktemp -d)
sock="$home/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/project" && git -C "$home/project" init -q
tmux -S "$sock" -f /dev/null new-session -d -x 100 -y 30 \
  "cd '$home/project' && HOME='$home' XDG_CONFIG_HOME='$home/config' XDG_DATA_HOME='$home/data' \
   ANTHROPIC_API_KEY=sk-test '$bin' --model claude-x@anthropic --url http://127.0.0.1:9; sleep 60"
pid=""
for _ in $(seq 50); do
  pid=$(pgrep -f -n -- "$bin --model claude-x@anthropic" || true)
  [ -n "$pid" ] && break
  sleep 0.1
done
[ -n "$pid" ] || { echo "idle_wakes.sh: the program did not start" >&2; exit 1; }
sleep 2  # the first frame and the start-up work are over
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
before=$(ticks "$pid")
timeout 10 strace -f -qq -e trace=futex,poll,ppoll,read,epoll_wait,nanosleep,clock_nanosleep \
  -p "$pid" -o "$home/trace" 2>/dev/null || true
after=$(ticks "$pid")
hz=$(getconf CLK_TCK)
# A wake is a blocking call that returned: FUTEX_WAIT ended, a poll came back.
wakes=$(grep -cE 'futex\(.*FUTEX_WAIT.*\) = (0|-1 ETIMEDOUT)|poll\(.*\) = [0-9]|read\(' \
  "$home/trace" || true)
# The same count per thread, by the thread's name: the watchers
# (vexmoor-watch, vexmoor-peers) should show none.
for task in /proc/"$pid"/task/*; do
  tid=${task##*/}
  n=$(grep -E "^$tid " "$home/trace" |
    grep -cE 'futex\(.*FUTEX_WAIT.*\) = (0|-1 ETIMEDOUT)|poll\(.*\) = [0-9]|read\(' || true)
  if [ "$n" -gt 0 ]; then echo "  $(cat "$task/comm" 2>/dev/null): $n"; fi
done
echo "wakes in 10 s: $wakes ($(awk "BEGIN{printf \"%.1f\", $wakes/10}") a second; goal at most 5)"
echo "processor time in 10 s: $(awk "BEGIN{printf \"%.3f\", ($after-$before)*100/$hz/10}")% of one core (goal under 0.1%)"
