#!/usr/bin/env bash
# Starts the window under Xvfb on a temporary data directory and writes PNG screenshots of a few of
# its pages: the settings page (pricing and naming), the tctask page and the 中岸 page.
#
#   scripts/screenshots.sh [OUT_DIR]        (default: build/screenshots)
#   QM_BIN=path/to/quenmarkv scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out_dir"

# Xvfb, xwd, ImageMagick and a CJK font, so the Chinese captions render instead of boxes.
if ! command -v xvfb-run >/dev/null || ! command -v xwd >/dev/null || ! command -v convert >/dev/null ||
   ! fc-list 2>/dev/null | grep -qi 'wqy'; then
  ./scripts/install-deps.sh --extras
fi

bin=${QM_BIN:-build/dev/src/app/quenmarkv}
if [[ ! -x "$bin" ]]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target quenmarkv
fi
bin=$(realpath "$bin")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_CONFIG_HOME"

# A few settings so the pages show what an operator's window shows (secrets stay masked).
data="$work/data/quenmarkv"
mkdir -p "$data"
printf '[tctask]\r\ncoopid=10086\r\n[通信]\r\n域名=tasks.example.com\r\n密匙=secret-key\r\n[发布价格配置]\r\n类型=1\r\n利润=10.00\r\n利润vip=5.00\r\n' |
  iconv -f UTF-8 -t GBK >"$data/配置.ini"

shoot() {  # tab index (N or N.M for an inner page of 设置), file name
  local tab=$1 name=$2
  xvfb-run -a -s "-screen 0 1440x640x24" bash -c '
    "$0" --data-dir "$1" --tab "$2" &
    pid=$!
    sleep 3
    xwd -root -silent | convert xwd:- -crop 1420x620+0+0 +repage "$3"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  ' "$bin" "$data" "$tab" "$out_dir/$name"
  echo "$out_dir/$name"
}

shoot 0 settings.png
shoot 0.2 settings-naming.png
shoot 1 tctask.png
shoot 5 chinesean.png
