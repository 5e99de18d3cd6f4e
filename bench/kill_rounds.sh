#!/usr/bin/env bash
# Release check of the session log under SIGKILL: runs the print-mode kill
# test for many rounds (each a run killed at a random moment, then continued,
# exported and its index checked). CI runs a few rounds with the suite.
# Usage: bench/kill_rounds.sh [rounds, default 40] [path to cli_test]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-40}
bin=${2:-"$root/build/test/cli_test"}
if [ ! -x "$bin" ]; then
  echo "kill_rounds.sh: $bin is not built: run scripts/test first" >&2
  exit 2
fi
VX_KILL_ROUNDS="$rounds" exec "$bin" \
  --gtest_filter='PrintKill.EveryCallThatRanIsOnRecordAfterAKillAtAnyMoment'
