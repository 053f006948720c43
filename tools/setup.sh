#!/bin/sh
# Installs everything the build and the tests need on Debian 12.
# Safe to run again: packages already present are skipped.
set -eu

PKGS="build-essential cmake ninja-build pkg-config git ccache
juce-modules-source juce-tools lv2-dev
libwebkit2gtk-4.0-dev libgtk-3-dev libcurl4-gnutls-dev
libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
librubberband-dev libcpp-httplib-dev libfftw3-dev nlohmann-json3-dev libexpat1-dev
libgtest-dev libgmock-dev libbenchmark-dev
sordi liblilv-dev
xvfb xauth imagemagick chromium nodejs npm libgtk2.0-0 jalv jackd2 libqt5x11extras5"

if [ "${VT_SETUP_TESTS:-0}" = "0" ]; then
  PKGS=$(echo "$PKGS" | sed 's/xvfb xauth imagemagick chromium nodejs npm libgtk2.0-0 jalv jackd2 libqt5x11extras5//')
fi

# The acceptance checks in a real DAW (tools/ardour-shot.sh, tools/ardour-mono.sh with its peer
# plug-in), beside CI.
if [ "${VT_SETUP_ARDOUR:-0}" = "1" ]; then
  PKGS="$PKGS ardour xvfb xauth imagemagick xdotool x11-utils x42-plugins"
fi

# The benchmarks compare the reverbs and the idle rack with peers from Debian and count instructions under
# valgrind; only their set-up installs them.
if [ "${VT_SETUP_BENCH:-0}" != "0" ]; then
  PKGS="$PKGS dragonfly-reverb-lv2 x42-plugins valgrind"
fi

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

# node and npm may come from outside Debian's packages on some machines
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=$(echo "$missing" | sed 's/ nodejs//; s/ npm//')
fi

SUDO=""
[ "$(id -u)" = "0" ] || SUDO="sudo"

if [ -n "$(echo "$missing" | tr -d ' ')" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

# Rubber Band is compiled into the plug-in from Debian's own source of the installed library,
# with FFTW for its transforms (Debian's build has only its built-in FFT, a sixth of the pitch
# rides' time). apt fetches it from a source list of its own, checked against Debian's signed
# index; without it the build links the system library instead (and says so).
RB_DIR=/usr/local/src/vantrel/rubberband
rb_version=$(dpkg-query -W -f='${source:Version}' librubberband-dev)

fetch_rubberband() {
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm bookworm-updates main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
  } > "$tmp/src.list"
  mkdir -p "$tmp/lists/partial" "$tmp/parts"
  aptsrc="-o Dir::Etc::SourceList=$tmp/src.list -o Dir::Etc::SourceParts=$tmp/parts -o Dir::State::Lists=$tmp/lists"
  $SUDO apt-get $aptsrc update || return 1
  (cd "$tmp" && $SUDO apt-get $aptsrc source --download-only "rubberband=$rb_version") || return 1
  $SUDO rm -rf "$RB_DIR.new"
  $SUDO mkdir -p "$RB_DIR.new" || return 1
  $SUDO tar -xJf "$tmp"/rubberband_*.orig.tar.xz -C "$RB_DIR.new" --strip-components=1 || return 1
  [ -f "$RB_DIR.new/single/RubberBandSingle.cpp" ] || return 1
  echo "$rb_version" | $SUDO tee "$RB_DIR.new/.debian-version" >/dev/null || return 1
  $SUDO rm -rf "$RB_DIR"
  $SUDO mv "$RB_DIR.new" "$RB_DIR"
}

if [ "$(cat "$RB_DIR/.debian-version" 2>/dev/null || true)" != "$rb_version" ]; then
  tmp=$(mktemp -d)
  chmod 755 "$tmp"
  # A failed fetch is not fatal: the build then links the system library (and says so).
  if ! fetch_rubberband; then
    echo "warning: Rubber Band's source could not be fetched; the pitch rides use the system library" >&2
    $SUDO rm -rf "$RB_DIR.new"
  fi
  $SUDO rm -rf "$tmp"
fi
