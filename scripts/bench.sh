#!/usr/bin/env bash
# Sets up, builds the optimised preset and runs every benchmark, then prints one table: each
# figure, its reference measured in the same run, and the ratio figure / reference.
# Each benchmark's full output is kept in build/release/bench-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The reference of the several-connection figure; the product does not use it.
if ! command -v aria2c >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends aria2
fi
cmake --workflow --preset release

bin=build/release/bench
logs=build/release/bench-logs
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen

benches=(scrape fetch download engine speed_limit window downloads_window startup memory memory_0.1 memory_1 memory_10)
declare -A commands=(
  [scrape]="$bin/scrape/scrape_bench"
  [fetch]="$bin/net/net_bench"
  [download]="$bin/app/download_bench"
  [engine]="$bin/download/engine_bench"
  [speed_limit]="$bin/download/speed_limit_bench"
  [window]="$bin/app/window_bench"
  [downloads_window]="$bin/app/downloads_window_bench"
  [startup]="$bin/app/startup_bench"
  [memory]="$bin/scrape/peak_memory"
  [memory_0.1]="$bin/scrape/peak_memory 0.1"
  [memory_1]="$bin/scrape/peak_memory 1"
  [memory_10]="$bin/scrape/peak_memory 10"
)
status=0
for bench in "${benches[@]}"; do
  echo "bench: $bench"
  if ! ${commands[$bench]} 2>&1 | tee "$logs/$bench.log"; then
    echo "bench: $bench FAILED, see $logs/$bench.log"
    status=1
  fi
done

echo
printf '%-58s %14s  %-36s %14s %8s\n' figure measured reference "reference is" ratio
for bench in "${benches[@]}"; do
  # Google Benchmark's colour codes may stand before a line: take the figure from its tag on.
  { grep -ho $'figure\t.*' "$logs/$bench.log" || true; } | while IFS=$'\t' read -r _ figure value reference referenceValue ratio; do
    printf '%-58s %14s  %-36s %14s %8s\n' "$figure" "$value" "$reference" "$referenceValue" "$ratio"
  done
done

# How the scrape's time and the peak memory grow with the page (0.1, 1, 10 and 100 MB).
echo
printf '%-58s %14s  %s\n' growth measured "per MB"
for bench in scrape memory_0.1 memory_1 memory_10 memory; do
  { grep -ho $'growth\t.*' "$logs/$bench.log" || true; } | while IFS=$'\t' read -r _ what value perMegabyte; do
    printf '%-58s %14s  %s\n' "$what" "$value" "$perMegabyte"
  done
done
exit "$status"
