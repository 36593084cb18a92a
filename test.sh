#!/usr/bin/env bash
# Installs what is missing, checks the format of every C++ file, builds everything (warnings are
# errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/check-style.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j "$(nproc)"
