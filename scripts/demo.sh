#!/usr/bin/env bash
# Tries the program by hand against the loopback stand-ins: starts the website and tctask
# stand-ins, writes a settings file pointing at them into a temporary data directory, and runs one
# headless tctask pass, twice (the second pass finds every survey already published).
#
#   scripts/demo.sh            (after ./test.sh has built build/dev)
#
# It stops at the first step that fails, with exit code 1, and checks at the end that the site
# received every survey once, correctly signed. QM_BUILD_DIR names another build tree (the test
# suite runs it so, offline and on loopback only); the programs must be built there already.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QM_BUILD_DIR:-build/dev}
bin=$build/src/app/quenmarkv
demo=$build/tests/standin_demo
if [[ ! -x "$bin" || ! -x "$demo" ]]; then
  if [[ -n ${QM_BUILD_DIR:-} ]]; then
    echo "demo.sh: $bin or $demo is not built" >&2
    exit 1
  fi
  ./scripts/install-deps.sh
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target quenmarkv standin_demo
fi
fail() {
  echo "demo.sh: $*" >&2
  exit 1
}

work=$(mktemp -d)
export XDG_CONFIG_HOME="$work/config"
out="$work/standins.log"
"$demo" demo-key coop7 4 >"$out" &
demo_pid=$!
trap 'kill $demo_pid 2>/dev/null; wait $demo_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  grep -q '^tctask ' "$out" && break
  kill -0 $demo_pid 2>/dev/null || break
  sleep 0.1
done
site=$(sed -n 's/^site //p' "$out")
tctask=$(sed -n 's/^tctask //p' "$out")
[[ -n $site && -n $tctask ]] || fail "the stand-ins did not start: $(cat "$out")"

data="$work/data"
mkdir -p "$data"
printf '[通信]\r\n域名=%s\r\n密匙=demo-key\r\n[平台地址]\r\ntctask=%s\r\n[tctask]\r\ncoopid=coop7\r\n分类=3\r\n名称设定1=TC\r\n名称设定2=2\r\n[发布价格配置]\r\n类型=2\r\n利润=20\r\n利润vip=10\r\n' \
  "$site" "$tctask" | iconv -f UTF-8 -t GBK >"$data/配置.ini"

for pass in 1 2; do
  echo "== headless pass $pass"
  "$bin" --headless --once --platforms tctask --data-dir "$data" || fail "headless pass $pass: exit code $?"
done
sleep 0.3
echo "== what the site received"
sed -n "s/^site got //p" "$out"
echo "== the settings file now"
iconv -f GBK -t UTF-8 "$data/配置.ini" | tr -d '\r'
published=$(grep -c '^site got publish tctask_[0-9]* sign ok' "$out" || true)
[[ $published == 4 ]] || fail "the site got $published correctly signed publishes, not 4"
