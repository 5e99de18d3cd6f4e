#!/usr/bin/env bash
# Start-up time of the program against /bin/true in the same hyperfine run:
# `--version`, and a replayed one-shot prompt that writes no session; then the
# replayed run's peak resident size (/usr/bin/time -v).
# Goals: --version within 2 ms of /bin/true; the replayed run under 10 ms and
# under 10 MB.
# Usage: bench/startup.sh [path to a release vexmoor]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-"$root/build/release/vexmoor"}
if ! command -v hyperfine >/dev/null; then
  echo "startup.sh: hyperfine is not installed (scripts/setup installs it)" >&2
  exit 2
fi
if [ ! -x "$bin" ]; then
  echo "startup.sh: $bin is not built: run scripts/run --version first" >&2
  exit 2
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cd "$root"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  hyperfine --warmup 5 -N --export-markdown "$home/startup.md" \
  '/bin/true' \
  "$bin --version" \
  "$bin --provider deepseek --no-session --replay examples/demo.replay -p 'What is in README.md?'"
cat "$home/startup.md"
if [ -x /usr/bin/time ]; then
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    /usr/bin/time -v "$bin" --provider deepseek --no-session --replay examples/demo.replay \
    -p 'What is in README.md?' 2>"$home/time.txt" >/dev/null
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$home/time.txt")
  echo "replayed run, peak resident: $((rss / 1024)) MiB ($rss KiB; goal under 10 MB)"
fi
