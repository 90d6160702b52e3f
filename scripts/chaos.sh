#!/usr/bin/env bash
# Sets up, builds the optimised preset's chaos tests (through ccache) and runs the long
# campaigns over the download: 2,000 seeds of the chaos server over one connection and
# the same 2,000 over four, and 200 rounds of the kill campaign (half over four), then
# prints their counts for each number of connections. Corrupt, gave-up and hung downloads
# must be 0.
#   bash scripts/chaos.sh [seeds per connection count] [kill rounds] [first seed]
# The first seed is drawn at random unless given; a failing seed is replayed with
#   VANTREL_CHAOS_FIRST_SEED=<seed> VANTREL_CHAOS_SEEDS=1 build/release/tests/chaos/chaos_tests \
#     --gtest_filter='Connections/ChaosCampaign.*/<connections>'
# (VANTREL_KILL_FIRST_SEED and VANTREL_KILL_ROUNDS likewise for a kill round).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD"
cmake --preset release >/dev/null
cmake --build build/release --target chaos_tests

seeds=${1:-2000}
rounds=${2:-200}
first=${3:-$(( (RANDOM << 15 | RANDOM) + 1 ))}
logs=build/release/chaos-logs
mkdir -p "$logs"
program=build/release/tests/chaos/chaos_tests

status=0
echo "chaos: $seeds seeds from $first over 1 and over 4 connections, then $rounds kill rounds from $first"
VANTREL_CHAOS_FIRST_SEED=$first VANTREL_CHAOS_SEEDS=$seeds VANTREL_CHAOS_PARALLEL=8 \
  "$program" --gtest_filter='Connections/ChaosCampaign.*' >"$logs/chaos.log" 2>&1 || status=1
VANTREL_KILL_FIRST_SEED=$first VANTREL_KILL_ROUNDS=$rounds VANTREL_KILL_PARALLEL=4 \
  "$program" --gtest_filter='KillCampaign.*' >"$logs/kill.log" 2>&1 || status=1

grep -h '^chaos:\|^kills:' "$logs/chaos.log" "$logs/kill.log" || true
if [ "$status" -ne 0 ]; then
  echo "chaos: FAILED; each broken run is told in $logs/chaos.log and $logs/kill.log:"
  grep -h -A3 '^seed \|^round ' "$logs/chaos.log" "$logs/kill.log" | head -60 || true
fi
exit "$status"
