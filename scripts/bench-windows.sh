#!/usr/bin/env bash
# Speed on Windows: a 1 GB file over one connection from Debian's nginx on 127.0.0.1,
# fetched by the engine (vantrel-fetch-one.exe) and by curl.exe of the same libcurl build,
# both under Wine, turn about, in one run. Prints the medians of wall time and CPU seconds
# (user + system of the Windows process; Wine's shared server, started beforehand, counts
# for neither) and the engine's ratio to curl's. Each saved file is checked byte for byte.
#
#   bash scripts/bench-windows.sh [runs]     (default 5; needs the windows preset's build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bin=$PWD/build/windows/bin
[ -x "$bin/vantrel-fetch-one.exe" ] || { echo "bench-windows: build the windows preset first" >&2; exit 1; }

work=$(mktemp -d /tmp/vantrel-bench-windows.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -z "${wineserver:-}" ] || "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The file, and nginx serving it on a free port with a configuration of our own.
mkdir -p "$work/documents" "$work/nginx"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/documents/big.bin"
expected=$(sha256sum "$work/documents/big.bin" | cut -d' ' -f1)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=""
[ "$(id -u)" -eq 0 ] && user="user root;"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off; worker_processes 1; $user
pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off; sendfile on; default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  server { listen 127.0.0.1:$port; root $work/documents; }
}
EOF
/usr/sbin/nginx -p "$work/nginx/" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
pids+=($!)
url=http://127.0.0.1:$port/big.bin
for _ in $(seq 100); do curl -sfI "$url" >/dev/null && break; sleep 0.1; done

# Wine's prefix and its server, up before any measured run.
export WINEPREFIX=$PWD/build/windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

# One measured run: "wall user+system" in seconds, the saved file checked and removed.
measure() {
  local target=$1
  shift
  local times
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1
  times=$(tail -n1 "$work/time")
  [ "$(sha256sum "$target" | cut -d' ' -f1)" = "$expected" ] || { echo "bench-windows: $target differs" >&2; exit 1; }
  rm -f "$target"
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$times"
}

engine=() tool=()
for run in $(seq "$runs"); do
  engine+=("$(measure "$work/engine.bin" "$wine" "$bin/vantrel-fetch-one.exe" "$url" "Z:$work/engine.bin")")
  tool+=("$(measure "$work/curl.bin" "$wine" "$bin/curl.exe" -s -o "Z:$work/curl.bin" "$url")")
  echo "run $run: engine ${engine[-1]}  curl.exe ${tool[-1]}  (wall s, CPU s)"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { printf '%s\n' "${@:2}" | awk -v c="$1" '{ print $c }' | median; }
engine_wall=$(column 1 "${engine[@]}") engine_cpu=$(column 2 "${engine[@]}")
tool_wall=$(column 1 "${tool[@]}") tool_cpu=$(column 2 "${tool[@]}")
echo
echo "1 GB over one connection under Wine, medians of $runs runs (load $(cut -d' ' -f1 /proc/loadavg)):"
awk -v ew="$engine_wall" -v tw="$tool_wall" -v ec="$engine_cpu" -v tc="$tool_cpu" 'BEGIN {
  printf "  wall time: engine %.2f s, curl.exe %.2f s, ratio %.2f (goal <= 1.0)\n", ew, tw, ew / tw
  printf "  CPU time:  engine %.2f s, curl.exe %.2f s, ratio %.2f (goal <= 1.0)\n", ec, tc, ec / tc
}'
