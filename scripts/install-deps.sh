#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; --fuzz adds what fuzz/run.sh needs,
# --screenshots what scripts/screenshots.sh needs, --package what scripts/package.sh needs.
# Only what is missing is installed; a machine that has everything is left alone.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-charts-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libsqlite3-dev
  libcpp-httplib-dev libmicrohttpd-dev libsystemd-dev libicu-dev zlib1g-dev libgtest-dev libgmock-dev
  libbenchmark-dev
  ca-certificates openssl
  fonts-wqy-microhei  # a CJK font: without one every Chinese caption of the window is boxes
  clang-format-14 clang-tidy-14  # scripts/check-style.sh: the format check test.sh runs first, and --tidy
)
for option in "$@"; do
  case "$option" in
    --fuzz) # clang with libFuzzer and the sanitizers' runtimes.
      packages+=(clang libclang-rt-14-dev) ;;
    --screenshots) # Xvfb, xwd and ImageMagick; a window manager, a tray, and what drives them.
      packages+=(xvfb xauth x11-apps imagemagick openbox trayer wmctrl xdotool) ;;
    --package) # The .deb's dependencies (dpkg-shlibdeps), the .comment section's removal, and the
      # checks of the package and its files: lintian, appstreamcli, desktop-file-validate, xmllint,
      # systemd-analyze, man.
      packages+=(dpkg-dev binutils gzip lintian appstream desktop-file-utils libxml2-utils systemd man-db) ;;
    *)
      echo "usage: scripts/install-deps.sh [--fuzz] [--screenshots] [--package]" >&2
      exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi
