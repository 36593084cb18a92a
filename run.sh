#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; arguments pass through to it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/src/app/quenmarkv "$@"
