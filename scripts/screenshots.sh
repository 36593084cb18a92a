#!/usr/bin/env bash
# Starts the window under Xvfb, with the openbox window manager and a trayer tray as an operator's
# desktop has them, on a temporary data directory, and writes PNG screenshots:
#   - the window alone: the settings page (pricing and naming), the tctask page and the 中岸 page;
#   - the whole screen: the window maximized on 1920 x 1080 (opened maximized from 配置.ini's
#     [窗口] 最大化=1), the window on a 1280 x 720 screen (it opens at the screen's width);
#   - a sandbox run after one pass of a few collectors: its tctask page and its settings page with
#     the 沙盒网站 button (the window alone), the window maximized (wmctrl) with its log filter set to
#     tctask and with the filter's list open (the whole screen), its 绑定网站分类 page at the default
#     size (the window alone) and maximized (the whole screen), and the sandbox website's page;
#   - the 统计 page after a sandbox pass on a data directory with two weeks of audit history.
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

# Xvfb, xwd, ImageMagick, openbox, trayer, wmctrl, xdotool and a CJK font (so the Chinese captions
# render instead of boxes); and what the build needs, should the program have to be built. Only
# what is missing is installed.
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
settings='[tctask]\r\ncoopid=10086\r\n[通信]\r\n域名=tasks.example.com\r\n密匙=secret-key\r\n[发布价格配置]\r\n类型=1\r\n利润=10.00\r\n利润vip=5.00\r\n'
write_settings() {  # extra lines (printf format) appended to the settings
  mkdir -p "$data"
  printf "$settings${1:-}" | iconv -f UTF-8 -t GBK >"$data/配置.ini"
}

# One X session: openbox and trayer, then the program; once its window is up (and after the wait),
# the actions, each shot in turn; then the program ends (TERM, as the window's close would).
#   session SCREEN WAIT "ACTIONS" PROGRAM-ARGS...
# ACTIONS, one a word: window:FILE (the window alone), screen:FILE (the whole screen), maximize,
# filter:N (the log filter's list opened and N entries down chosen), open-filter (its list opened).
cat >"$work/session.sh" <<'INNER'
set -uo pipefail
wait_s=$1 actions=$2 out=$3 err=$4
shift 4
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true --expand false \
  >/dev/null 2>&1 &
tray=$!
"$@" 2>"$err" &
pid=$!
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --onlyvisible --name '^Quenmarkv' 2>/dev/null | head -1) && [[ -n "$wid" ]] && break
  sleep 0.1
done
sleep "$wait_s"
for action in $actions; do
  case "$action" in
    window:*) xwd -silent -id "$wid" | convert xwd:- "$out/${action#window:}" ;;
    screen:*) xwd -silent -root | convert xwd:- "$out/${action#screen:}" ;;
    maximize) wmctrl -i -r "$wid" -b add,maximized_vert,maximized_horz; sleep 1 ;;
    filter:* | open-filter)
      # The filter stands at the right of the log column (133 px wide), which ends 9 px from the
      # window's right edge.
      eval "$(xdotool getwindowgeometry --shell "$wid")"
      xdotool mousemove --window "$wid" $((WIDTH - 9 - 133 + 40)) 16 click 1
      sleep 2
      if [[ $action == filter:* ]]; then
        for _ in $(seq "${action#filter:}"); do xdotool key Down; done
        xdotool key Return
        sleep 0.7
      fi ;;
  esac
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
kill "$tray" "$wm" 2>/dev/null
wait 2>/dev/null
true
INNER
session() {  # screen size, wait, actions, program arguments...
  local size=$1 wait_s=$2 actions=$3
  shift 3
  xvfb-run -a -s "-screen 0 ${size}x24" bash "$work/session.sh" "$wait_s" "$actions" "$out_dir" "$work/err.txt" "$@"
  for action in $actions; do
    case "$action" in window:* | screen:*) echo "$out_dir/${action#*:}" ;; esac
  done
}

# The window alone, one page each.
write_settings
session 1440x640 2 "window:settings.png" "$bin" --data-dir "$data" --tab 0
session 1440x640 2 "window:settings-naming.png" "$bin" --data-dir "$data" --tab 0.2
session 1440x640 2 "window:tctask.png" "$bin" --data-dir "$data" --tab 1
session 1440x640 2 "window:chinesean.png" "$bin" --data-dir "$data" --tab 5

# Maximized on a large screen (as remembered in 配置.ini), and on a small screen.
write_settings '[窗口]\r\n最大化=1\r\n'
session 1920x1080 2 "screen:maximized-1920x1080.png" "$bin" --data-dir "$data" --tab 1
write_settings
session 1280x720 2 "screen:screen-1280x720.png" "$bin" --data-dir "$data" --tab 0

# The sandbox: the window after 登录 and one pass of five collectors.
export QUENMARKV_SANDBOX_START=tctask,jisiba,liujinbao,paneland,ttdiaocha
session 1440x640 6 "window:sandbox-tctask.png" "$bin" --sandbox --tab 1
session 1440x640 6 "window:sandbox-settings.png" "$bin" --sandbox --tab 0
session 1920x1080 6 "maximize filter:1 screen:log-filter-tctask.png open-filter screen:log-filter-list.png" \
  "$bin" --sandbox --tab 1
# The site's categories after 登录: cut in the narrow boxes at the default size, whole when maximized.
session 1920x1080 6 "window:sandbox-categories.png maximize screen:sandbox-categories-maximized.png" \
  "$bin" --sandbox --tab 0.1

# The 统计 page after a sandbox pass, on a kept data directory holding two weeks of history: each
# past day's audit log gets a few tasks published, updated and paused by four platforms.
history="$work/history"
mkdir -p "$history/logs"
for back in $(seq 14 -1 1); do
  day=$(date -d "-$back day" +%F)
  for platform in tctask jisiba liujinbao paneland; do
    for n in $(seq $(((back * 7 + ${#platform} * 3) % 9 + 2))); do
      echo "${day}T09:$(printf %02d $((n % 60))):00+00:00 task $platform $back$n 新→已发 published"
    done
    for n in $(seq $(((back + ${#platform}) % 4))); do
      echo "${day}T10:$(printf %02d $((n % 60))):00+00:00 task $platform u$back$n 停止→已发 updated"
    done
    for n in $(seq $(((back * 3 + ${#platform}) % 3))); do
      echo "${day}T11:$(printf %02d $((n % 60))):00+00:00 task $platform p$back$n 已发→停止 paused"
    done
  done >>"$history/logs/$day.log"
done
session 1440x640 8 "window:stats.png" "$bin" --sandbox --data-dir "$history" --tab 11

# The website's page of the tasks the sandbox got.
if command -v chromium >/dev/null; then
  xvfb-run -a bash -c '
    QUENMARKV_SANDBOX_START=tctask "$0" --sandbox 2>"$1/site-err.txt" &
    pid=$!
    for _ in $(seq 100); do grep -q "^sandbox: website " "$1/site-err.txt" && break; sleep 0.1; done
    sleep 4
    url=$(sed -n "s/^sandbox: website //p" "$1/site-err.txt")
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --screenshot="$2" --window-size=1100,900 "$url" \
      >/dev/null 2>&1 || echo "chromium could not shoot $url" >&2
    kill "$pid"; wait "$pid" 2>/dev/null || true
  ' "$bin" "$work" "$out_dir/sandbox-website.png"
  echo "$out_dir/sandbox-website.png"
else
  echo "chromium is not installed (apt-get install chromium): no shot of the sandbox website's page" >&2
fi
