#!/usr/bin/env bash
# Builds the libFuzzer targets with the "fuzz" preset and runs each for SECONDS (default 60).
# With RUNS given, every target runs at the same time until RUNS executions (SECONDS then bounds
# each run): fuzz/run.sh 3600 10000000.
# Findings are written to build/fuzz/findings/<target>/; the corpora grow in build/fuzz/corpus/.
set -euo pipefail
seconds="${1:-60}"
runs="${2:-0}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
cd "$root"

./scripts/install-deps.sh --fuzz
cmake --preset fuzz >/dev/null
targets=()
for f in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$f" .cpp)")
done
cmake --build "$build" --target "${targets[@]}"

# FuzzedDataProvider ends a string at a backslash followed by another character, so "\|"
# separates the leading strings of a seed.
seed() {  # seed <target> <name> <bytes>
  mkdir -p "$build/corpus/$1"
  printf '%s' "$3" >"$build/corpus/$1/seed_$2"
}
seed json_doc_fuzz list 'data[0].a\|{"data":[{"a":1,"b":"x"},{"a":2.5,"c":[true,null]}],"code":0}'
seed json_doc_fuzz root '[1].price\|[{"price":"1"},{"price":2e21,"name":"\\u4e2d"}]'
seed json_doc_fuzz name "['Offer_Name(SC)']\\|{\"Offer_Name(SC)\":\"\\\\ud83d x\",\"s\":\"0\"}"
seed split_text_fuzz td $'<td>\\|</td>\\|a<td>1</td><TD> 2 </TD><td></td>\x01\x00\x05\x01\x00'
seed split_text_fuzz quote $'title=#\xd2\xfd\xba\xc5\\|#\xd2\xfd\xba\xc5\\|<td title="x">\xb0\x41b\x00\x00'
seed unicode_unescape_fuzz escapes $'A\\u4e2dB\\x41\\101\'%u56fd%41\r\n\\/x'
seed answer_text_fuzz gbk $'text/html; charset="GBK"\n\xce\xca\xbe\xed\xb6\xfe \xed\xa0\x80\xf4\x90'
seed cookies_headers_fuzz merge $'a=1; b=2\\|b=3; c=4; a=deleted\\|accept: */*\r\nbad line\r\nx-requested-with: a:b'

seed profile_file_fuzz ini $'\xcd\xa8\xd0\xc5\\|\xd3\xf2\xc3\xfb\\|x.example\\|; note\r\n[tctask]\r\ncoopid=abc\r\n[\xcd\xa8\xd0\xc5]\r\nhttps=1\n'
seed price_table_fuzz default $'1|2|1|1.5\r\n2|3|2|2.5\r\n5|6|7\r\n5|6|7|8|9'

run_target() {  # run_target <target>
  local t=$1 limit=()
  ((runs > 0)) && limit=(-runs="$runs")
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  "$build/fuzz/$t" "$build/corpus/$t" -max_total_time="$seconds" "${limit[@]}" -max_len=4096 -timeout=10 \
    -artifact_prefix="$build/findings/$t/" -print_final_stats=1 2>"$build/$t.log"
}

status=0
finding() {  # finding <target>
  status=1
  echo "   FINDING: see $build/$1.log and $build/findings/$1/"
}
if ((runs > 0)); then
  declare -A pids
  for t in "${targets[@]}"; do
    run_target "$t" &
    pids[$t]=$!
  done
fi
for t in "${targets[@]}"; do
  if ((runs > 0)); then
    echo "== $t (${seconds}s, $runs runs)"
    wait "${pids[$t]}" || finding "$t"
  else
    echo "== $t (${seconds}s)"
    run_target "$t" || finding "$t"
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|Done [0-9]+ runs' "$build/$t.log" | sed 's/^/   /' || true
done
exit "$status"
