#!/usr/bin/env bash
# Sets up, fuzzes every libFuzzer target for a bounded time (clang), then builds every
# target with AddressSanitizer and UBSan and runs every test, then builds the optimised
# product's Debian package and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --workflow --preset fuzz
cmake --workflow --preset test
cmake --workflow --preset package
