#!/usr/bin/env bash
# Sets up, fuzzes every libFuzzer target for a bounded time (clang), then builds every
# target with AddressSanitizer and UBSan and runs every test, then builds the optimised
# product's Debian package and checks it, then builds the program and its tests for
# Windows (building the Windows kit first where this machine has none) and runs them under
# Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --workflow --preset fuzz
cmake --workflow --preset test
cmake --workflow --preset package
VANTREL_WINDOWS_KIT=$(bash scripts/windows-sdk.sh)
export VANTREL_WINDOWS_KIT
cmake --workflow --preset windows
