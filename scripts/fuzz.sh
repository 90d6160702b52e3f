#!/usr/bin/env bash
# Builds the fuzz targets and runs each of them for a longer time, one target after another.
# Usage: scripts/fuzz.sh [seconds-per-target (600)] [fuzzers per target, 1 or 2 (1)]
# New inputs go to build/fuzz/corpus-<target>, crashes to build/fuzz/crashes/<target>-*,
# output to build/fuzz/logs/<target>/. A crash becomes a regression case by copying its
# input into fuzz/corpus/regression/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
workers="${2:-1}"
targets=(extract extract_roads utf8_to_ansi code_page url remove_text cookies content_disposition meta_refresh file_name resume_record)

cmake --preset fuzz
cmake --build --preset fuzz

root="$PWD"
out="$root/build/fuzz"
mkdir -p "$out/crashes"
status=0
for target in "${targets[@]}"; do
  corpus="$out/corpus-$target"
  logs="$out/logs/$target"
  mkdir -p "$corpus" "$logs"
  # New inputs are written to the first folder only; the committed ones are just read.
  folders=("$corpus" "$root/fuzz/corpus/$target")
  [ -d "$root/fuzz/corpus/regression/$target" ] && folders+=("$root/fuzz/corpus/regression/$target")
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
           -artifact_prefix="$out/crashes/$target-")
  # Parallel fuzzers share the corpus folder and each write fuzz-<n>.log.
  [ "$workers" -gt 1 ] && options+=(-jobs="$workers" -workers="$workers")

  echo "fuzz: $target, ${seconds}s, $workers fuzzer(s)"
  if ! (cd "$logs" && "$out/fuzz/fuzz_$target" "${options[@]}" "${folders[@]}") >"$logs/run.log" 2>&1; then
    echo "fuzz: $target FAILED, see $logs"
    status=1
  fi
  grep -h -E "stat::number_of_executed_units|stat::average_exec_per_sec| DONE |ERROR|FUZZ_CHECK" \
    "$logs"/*.log || true
done
echo "fuzz: crashes in $out/crashes: $(find "$out/crashes" -type f | wc -l)"
exit "$status"
