#!/usr/bin/env bash
# Sets up, builds, and opens the real window against the sample sites on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --workflow --preset release
demo=build/release/sites/vantrel-demo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display; running under xvfb-run (use your desktop session to see the window)"
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$demo" "$@"
fi
exec "$demo" "$@"
