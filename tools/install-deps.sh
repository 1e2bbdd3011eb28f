#!/usr/bin/env bash
# Installs the Debian packages Perlo needs, through apt-get (as root).
#   install-deps.sh --run   what building and running the Linux program needs
#                           (tools/run.sh): the compiler, CMake and Ninja, the
#                           libraries' development packages, and Xvfb with a
#                           D-Bus session for a machine without a display.
#   install-deps.sh         all of that, and what the whole test suite and the
#                           Windows build need (tools/test.sh, .ci/run): the test
#                           tools, clang for the fuzz harnesses, the window
#                           managers, mingw-w64, NSIS and Wine; and the Debian
#                           source packages the Windows build compiles, unpacked
#                           under $PERLO_WIN32_SOURCES (a deb-src entry is added
#                           to the apt sources when none is there).
#   --dry-run (with either) prints what would be installed and changed, and
#                           changes nothing.
# Idempotent: packages already present are left as they are.
set -euo pipefail
full=1
dry=""
for a in "$@"; do
  case "$a" in
    --run) full="" ;;
    --dry-run) dry=1 ;;
    *) echo "install-deps: unknown argument $a (--run, --dry-run)" >&2; exit 2 ;;
  esac
done

# Building and running the Linux program.
pkgs=(
  build-essential
  cmake
  ninja-build
  pkg-config
  dpkg-dev
  libgtk-3-dev
  libwebkit2gtk-4.1-dev
  libglib2.0-dev
  libbrotli-dev
  libpng-dev
  nlohmann-json3-dev
  libicu-dev
  libcurl4-openssl-dev
  libsodium-dev
  zlib1g-dev
  glib-networking
  ca-certificates
  at-spi2-core
  fonts-dejavu-core
  xvfb
  xauth
  dbus
)
# The tests, the benchmarks, the fuzz harnesses and the Windows build.
test_pkgs=(
  clang-14
  libclang-rt-14-dev
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  brotli
  x11-utils
  xdotool
  imagemagick
  librsvg2-bin
  dbus-x11
  python3
  python3-gi
  gir1.2-glib-2.0
  gir1.2-gtk-3.0
  gir1.2-webkit2-4.1
  minisign
  openssl
  iproute2
  util-linux
  desktop-file-utils
  lintian
  devscripts
  openbox
  mutter
  xwayland
  x11-xserver-utils
  xcompmgr
  nsis
  g++-mingw-w64-x86-64-posix
  mingw-w64
  libz-mingw-w64-dev
  wine
  wine64
)
[ -z "$full" ] || pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ -n "$dry" ]; then
  echo "install-deps: would install (apt-get install --no-install-recommends): ${missing[*]:-nothing}"
elif [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The Windows build cross-compiles what Debian ships for mingw-w64 only as
# source: Brotli's decoder, libsodium and libpng. Their Debian source packages
# are unpacked (with Debian's patches) under $PERLO_WIN32_SOURCES, where the
# Windows build looks for them. apt-get source needs deb-src entries: they are
# derived from the machine's own deb entries.
[ -n "$full" ] || exit 0
src_root=${PERLO_WIN32_SOURCES:-/usr/local/src/perlo-win32}
need_src=()
for p in brotli libsodium libpng1.6; do
  [ -f "$src_root/$p/.perlo-unpacked" ] || need_src+=("$p")
done
if [ -n "$dry" ]; then
  echo "install-deps: would unpack the source packages under $src_root: ${need_src[*]:-nothing}"
  if [ ${#need_src[@]} -gt 0 ] && ! apt-cache showsrc brotli 2>/dev/null | grep -q '^Package:'; then
    echo "install-deps: would add deb-src entries: /etc/apt/sources.list.d/perlo-deb-src.sources (and .list)"
  fi
  exit 0
fi
if [ ${#need_src[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  if ! apt-cache showsrc brotli 2>/dev/null | grep -q '^Package:'; then
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      case "$f" in *perlo-deb-src.sources) continue ;; esac
      sed -e 's/^Types: deb$/Types: deb-src/' "$f"
      echo
    done | $SUDO tee /etc/apt/sources.list.d/perlo-deb-src.sources > /dev/null
    if [ -f /etc/apt/sources.list ]; then
      sed -n -e 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/perlo-deb-src.list > /dev/null
    fi
    $SUDO apt-get update
  fi
  $SUDO mkdir -p "$src_root"
  for p in "${need_src[@]}"; do
    work=$(mktemp -d)
    # The newest version first; a mirror that lacks it (security updates are not
    # always mirrored) falls back to the version of each suite in turn.
    ok=""
    for spec in "$p" $(apt-cache showsrc "$p" >/dev/null 2>&1 && apt-get indextargets --format '$(SUITE)' 'Created-By: Sources' 2>/dev/null | sort -u | sed "s|^|$p/|"); do
      if (cd "$work" && apt-get source --download-only "$spec" > /dev/null 2>&1); then ok=1; break; fi
      rm -f "$work"/*
    done
    [ -n "$ok" ] || { echo "install-deps: cannot fetch the source package $p" >&2; exit 1; }
    $SUDO rm -rf "$src_root/$p"
    (cd "$work" && $SUDO dpkg-source -x --no-check ./*.dsc "$src_root/$p" > /dev/null)
    $SUDO touch "$src_root/$p/.perlo-unpacked"
    rm -rf "$work"
  done
fi
