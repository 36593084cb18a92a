#!/usr/bin/env bash
# Starts the window under Xvfb on a temporary data directory and writes PNG screenshots of a few of
# its pages: the settings page (pricing and naming), the tctask page and the 中岸 page; then the
# window in a sandbox run after one pass of a few collectors (its tctask page and its settings page
# with the 沙盒网站 button) and the sandbox website's page of the tasks it got.
#
#   scripts/screenshots.sh [OUT_DIR]        (default: build/screenshots)
#   QM_BIN=path/to/quenmarkv scripts/screenshots.sh
#
# The sandbox run is started with QUENMARKV_SANDBOX_START=tctask,...: a variable the program reads
# for this script only (with --sandbox it clicks 登录, then each named platform's 启动, once the
# window is up; --help does not list it). The website's page is shot with headless Chromium, which
# is not among the dependencies: install it by hand (apt-get install chromium), else that shot is
# skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out_dir"

# Xvfb, xwd, ImageMagick and a CJK font, so the Chinese captions render instead of boxes; and what
# the build needs, should the program have to be built.
./scripts/install-deps.sh --screenshots

bin=${QM_BIN:-build/dev/src/app/quenmarkv}
if [[ ! -x "$bin" ]]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target quenmarkv
fi
bin=$(realpath "$bin")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# TMPDIR too: the sandbox run makes its temporary data directory there.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work"
mkdir -p "$XDG_CONFIG_HOME"

# A few settings so the pages show what an operator's window shows (secrets stay masked).
data="$work/data/quenmarkv"
mkdir -p "$data"
printf '[tctask]\r\ncoopid=10086\r\n[通信]\r\n域名=tasks.example.com\r\n密匙=secret-key\r\n[发布价格配置]\r\n类型=1\r\n利润=10.00\r\n利润vip=5.00\r\n' |
  iconv -f UTF-8 -t GBK >"$data/配置.ini"

# Each shot is cut to the window's own rectangle: 1366 x 550 at 50, 50 (src/app/main_window_form.h),
# where it stays, since Xvfb runs no window manager.
shoot() {  # tab index (N or N.M for an inner page of 设置), file name
  local tab=$1 name=$2
  xvfb-run -a -s "-screen 0 1440x640x24" bash -c '
    "$0" --data-dir "$1" --tab "$2" &
    pid=$!
    sleep 3
    xwd -root -silent | convert xwd:- -crop 1366x550+50+50 +repage "$3"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  ' "$bin" "$data" "$tab" "$out_dir/$name"
  echo "$out_dir/$name"
}

shoot 0 settings.png
shoot 0.2 settings-naming.png
shoot 1 tctask.png
shoot 5 chinesean.png

# The sandbox: the window after 登录 and one pass of five collectors, and the website's page.
shoot_sandbox() {  # tab index, file name, website file name or "" (the shot of the website's page)
  local tab=$1 name=$2 site=$3
  xvfb-run -a -s "-screen 0 1440x640x24" bash -c '
    QUENMARKV_SANDBOX_START=tctask,jisiba,liujinbao,paneland,ttdiaocha "$0" --sandbox --tab "$1" 2>"$2/sandbox-err.txt" &
    pid=$!
    for _ in $(seq 100); do grep -q "^sandbox: website " "$2/sandbox-err.txt" && break; sleep 0.1; done
    sleep 4
    xwd -root -silent | convert xwd:- -crop 1366x550+50+50 +repage "$3"
    url=$(sed -n "s/^sandbox: website //p" "$2/sandbox-err.txt")
    if [[ -n "$4" && -n "$url" ]]; then
      chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --screenshot="$4" --window-size=1100,900 "$url" \
        >/dev/null 2>&1 || echo "chromium could not shoot $url" >&2
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  ' "$bin" "$tab" "$work" "$out_dir/$name" "$site"
  echo "$out_dir/$name"
  [[ -z "$site" ]] || echo "$site"
}

if command -v chromium >/dev/null; then
  shoot_sandbox 1 sandbox-tctask.png "$out_dir/sandbox-website.png"
else
  echo "chromium is not installed (apt-get install chromium): no shot of the sandbox website's page" >&2
  shoot_sandbox 1 sandbox-tctask.png ""
fi
shoot_sandbox 0 sandbox-settings.png ""
