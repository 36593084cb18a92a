#!/usr/bin/env bash
# Fails on any C++ file under src/, tests/, bench/ or fuzz/ that clang-format 14 would change.
# With --tidy, also runs clang-tidy 14 with the project's checks (.clang-tidy) on every file of
# src/ against the dev build's compile commands, and fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
mapfile -t files < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' | while read -r f; do [[ -f $f ]] && echo "$f"; done)
unformatted=()
for f in "${files[@]}"; do
  "$format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if ((${#unformatted[@]})); then
  echo "check-style: not formatted (run: $format -i FILE):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-style: ${#files[@]} files formatted"
if [[ ${1:-} == --tidy ]]; then
  tidy=run-clang-tidy-14
  command -v "$tidy" >/dev/null || tidy=run-clang-tidy
  [[ -f build/dev/compile_commands.json ]] || { echo "check-style: build the dev preset first" >&2; exit 2; }
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  "$tidy" -quiet -p build/dev -j "$(nproc)" "^$PWD/src/.*\.cpp$" >"$log" 2>&1 || true
  if grep -E '(warning|error):' "$log" | grep -v '^Error while processing' | sort -u | grep .; then
    echo "check-style: clang-tidy findings above" >&2
    exit 1
  fi
  echo "check-style: clang-tidy clean"
fi
