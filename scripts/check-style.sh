#!/usr/bin/env bash
# Fails on any C++ file under src/, tests/, bench/ or fuzz/ that clang-format 14 would change.
# With --tidy, also runs clang-tidy 14 with the project's checks (.clang-tidy) on every file of
# src/ against the dev build's compile commands, and fails on any finding.
# With --tidy-changed (what test.sh runs after its build), runs only clang-tidy, on the files of
# src/ a change touched: changed since the merge base with main (or origin/main), uncommitted, or
# new; a touched header stands for the .cpp of its name. Where nothing is touched (a clean clone,
# no git, no main to compare with and nothing uncommitted) it does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# The tidy run over the files matched by the regexes given; fails on any finding.
run_tidy() {
  local tidy=run-clang-tidy-14
  command -v "$tidy" >/dev/null || tidy=run-clang-tidy
  [[ -f build/dev/compile_commands.json ]] || { echo "check-style: build the dev preset first" >&2; exit 2; }
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  "$tidy" -quiet -p build/dev -j "$(nproc)" "$@" >"$log" 2>&1 || true
  if grep -E '(warning|error):' "$log" | grep -v '^Error while processing' | sort -u | grep .; then
    echo "check-style: clang-tidy findings above" >&2
    exit 1
  fi
}

# The touched files of src/, one a line: each .cpp, and the .cpp of each touched header.
touched_sources() {
  git rev-parse --is-inside-work-tree >/dev/null 2>&1 || return 0
  local base=""
  for ref in main origin/main; do
    base=$(git merge-base HEAD "$ref" 2>/dev/null) && break
    base=""
  done
  {
    [[ -z $base ]] || git diff --name-only "$base" -- src || true
    git diff --name-only HEAD -- src 2>/dev/null || true
    git ls-files -o --exclude-standard -- src || true
  } | sed -n 's/\.h$/.cpp/; /\.cpp$/p' | sort -u | while read -r f; do if [[ -f $f ]]; then echo "$f"; fi; done
}

if [[ ${1:-} == --tidy-changed ]]; then
  mapfile -t touched < <(touched_sources)
  if ((${#touched[@]} == 0)); then
    echo "check-style: no file of src/ touched, no clang-tidy run"
    exit 0
  fi
  patterns=()
  for f in "${touched[@]}"; do
    patterns+=("^$PWD/${f//./\\.}\$")
  done
  run_tidy "${patterns[@]}"
  echo "check-style: clang-tidy clean on ${#touched[@]} touched files"
  exit 0
fi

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
  run_tidy "^$PWD/src/.*\.cpp$"
  echo "check-style: clang-tidy clean"
fi
