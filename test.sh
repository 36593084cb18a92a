#!/usr/bin/env bash
# Installs what is missing, checks the format of every C++ file, builds everything (warnings are
# errors), runs clang-tidy on the files of src/ a change touched (none on a clean clone) and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/check-style.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
./scripts/check-style.sh --tidy-changed
ctest --preset dev -j "$(nproc)"
