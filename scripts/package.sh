#!/usr/bin/env bash
# Builds the release tree, makes the .deb with CPack and checks it without installing it, with
# lintian among others; any error fails it:
#   scripts/package.sh                     build/release/quenmarkv_<version>_<arch>.deb
#   scripts/package.sh --install-tree DIR  only installs the built tree DIR under a temporary
#                                          prefix and checks what it put there (a quick test)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# With strict=1 a missing checking tool fails the check; otherwise that check is skipped, and said so.
strict=1
skipped() {
  ((strict == 0)) || fail "$1 is not installed (scripts/install-deps.sh --package)"
  echo "skipped: $1 is not installed"
}

# check_tree ROOT PREFIX: the files under ROOT of a tree installed for PREFIX.
check_tree() {
  local root=$1 prefix=$2
  local bin="$root$prefix/bin/quenmarkv"
  local desktop="$root$prefix/share/applications/quenmarkv.desktop"
  local icon="$root$prefix/share/icons/hicolor/scalable/apps/quenmarkv.svg"
  local unit="$root$prefix/lib/systemd/user/quenmarkv-headless.service"
  local man="$root$prefix/share/man/man1/quenmarkv.1.gz"
  local metainfo="$root$prefix/share/metainfo/example.talvori.quenmarkv.metainfo.xml"
  local doc="$root$prefix/share/doc/quenmarkv"
  local f
  for f in "$bin" "$desktop" "$icon" "$unit" "$man" "$metainfo" "$doc/copyright" "$doc/changelog.gz"; do
    [[ -f $f ]] || fail "missing $f"
  done
  [[ -x $bin ]] || fail "$bin is not executable"
  "$bin" --version >/dev/null || fail "$bin --version failed"
  "$bin" --help | grep -q -- '--headless' || fail "$bin --help does not list --headless"

  echo "== desktop-file-validate $desktop"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
    echo "desktop-file-validate: no errors"
  else
    skipped desktop-file-validate
  fi
  for line in Type=Application Exec=quenmarkv Icon=quenmarkv; do
    grep -qx "$line" "$desktop" || fail "$desktop has no line $line"
  done

  # A vector drawing, with no picture embedded in it.
  if command -v xmllint >/dev/null; then
    xmllint --noout "$icon" || fail "$icon is not well-formed XML"
  else
    skipped xmllint
  fi
  grep -q '<svg' "$icon" || fail "$icon is not an SVG"
  if grep -qi '<image' "$icon"; then fail "$icon embeds a picture"; fi

  echo "== man --warnings -l $(basename "$man")"
  if command -v man >/dev/null; then
    local said
    said=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null) || fail "man -l $man failed: $said"
    [[ -z $said ]] || fail "man --warnings -l $man: $said"
    # Every option --help lists has its paragraph.
    local option
    for option in $("$bin" --help | grep -oE '^  --[a-z-]+'); do
      LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$man" 2>/dev/null | grep -qE "^ +$option( |\$)" ||
        fail "$man does not describe $option"
    done
    echo "man: no warnings, every option described"
  else
    skipped man
  fi

  echo "== appstreamcli validate --no-net $(basename "$metainfo")"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate rejects $metainfo"
    grep -qF '<launchable type="desktop-id">quenmarkv.desktop</launchable>' "$metainfo" ||
      fail "$metainfo does not launch quenmarkv.desktop"
  else
    skipped appstreamcli
  fi

  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
    fail "$doc/copyright is not machine-readable"
  grep -qx 'License: GPL-3+' "$doc/copyright" || fail "$doc/copyright does not name GPL-3+"
  local top
  top=$(zcat "$doc/changelog.gz" | head -n 1)
  [[ $top == "quenmarkv ($("$bin" --version | sed 's/^quenmarkv //')) "* ]] ||
    fail "the changelog's newest entry is not this version: $top"

  local exec_start="ExecStart=$prefix/bin/quenmarkv --headless --platforms \${QUENMARKV_PLATFORMS}"
  grep -qxF "$exec_start" "$unit" || fail "$unit has no line $exec_start"
  echo "== systemd-analyze verify $(basename "$unit")"
  if command -v systemd-analyze >/dev/null; then
    # The unit names the program where it will be installed; the copy checked names the one here.
    mkdir -p "$tmp/verify"
    sed "s|^ExecStart=$prefix/bin/quenmarkv |ExecStart=$bin |" "$unit" >"$tmp/verify/$(basename "$unit")"
    # It ignores a key or value it cannot read with a warning and a zero exit: any word about the
    # unit fails the check.
    local said
    said=$(systemd-analyze verify "$tmp/verify/$(basename "$unit")" 2>&1) || fail "systemd-analyze verify: $said"
    if grep -F quenmarkv-headless <<<"$said"; then fail "systemd-analyze verify warns about $unit"; fi
    echo "systemd-analyze verify: no errors, no warnings"
  else
    echo "skipped: systemd-analyze is not installed"
  fi
}

if [[ "${1:-}" == "--install-tree" ]]; then
  build=${2:?usage: scripts/package.sh --install-tree BUILD_DIR}
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  strict=0
  check_tree "" "$tmp/prefix"
  echo "package.sh: the installed tree is complete"
  exit 0
fi

./scripts/install-deps.sh --package
cmake --preset release >/dev/null
cmake --build --preset release
rm -f build/release/quenmarkv_*.deb
(cd build/release && cpack -G DEB)

version=$(build/release/src/app/quenmarkv --version)
version=${version#quenmarkv }
arch=$(dpkg --print-architecture)
deb=build/release/quenmarkv_${version}_${arch}.deb
[[ -f $deb ]] || fail "cpack made no $deb"

echo "== dpkg-deb --info $deb"
dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == quenmarkv ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)', not $arch"
for f in Maintainer Section Description; do
  [[ -n $(field "$f") ]] || fail "no $f field"
done
depends=$(field Depends)
for p in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libssl3 libsqlite3-0 ca-certificates; do
  grep -qE "(^|[ ,|])$p( |,|\$)" <<<"$depends" || fail "Depends does not name $p: $depends"
done

echo "== dpkg-deb --contents $deb"
dpkg-deb --contents "$deb" | tee "$tmp/contents"
for path in ./usr/bin/quenmarkv ./usr/share/applications/quenmarkv.desktop \
  ./usr/share/icons/hicolor/scalable/apps/quenmarkv.svg ./usr/lib/systemd/user/quenmarkv-headless.service \
  ./usr/share/man/man1/quenmarkv.1.gz ./usr/share/doc/quenmarkv/copyright ./usr/share/doc/quenmarkv/changelog.gz \
  ./usr/share/metainfo/example.talvori.quenmarkv.metainfo.xml; do
  awk '{print $NF}' "$tmp/contents" | grep -qxF "$path" || fail "$deb does not hold $path"
done

dpkg-deb -x "$deb" "$tmp/root"
check_tree "$tmp/root" /usr

if readelf --section-headers --wide "$tmp/root/usr/bin/quenmarkv" | grep -qF ' .comment '; then
  fail "/usr/bin/quenmarkv keeps a .comment section"
fi

echo "== lintian -I $deb"
# No error, no warning, and none of the informational tags a package built without the
# hardening flags or with the compilers' notes gets. An override file would hide what it says, so
# there is none.
lintian_out=$(lintian -I --color never "$deb" 2>&1) || true
[[ -z $lintian_out ]] || echo "$lintian_out"
if grep -E '^[EW]: ' <<<"$lintian_out" >/dev/null; then fail "lintian reports errors or warnings"; fi
for tag in binary-has-unneeded-section hardening-no-bindnow hardening-no-fortify-functions \
  hardening-no-relro hardening-no-pie; do
  if grep -F " $tag" <<<"$lintian_out" >/dev/null; then fail "lintian reports $tag"; fi
done
echo "lintian: no errors, no warnings"
echo "package.sh: $deb is complete"
