#!/usr/bin/env bash
# Qt for 64-bit Windows: Debian's own source package of the Qt that the Linux build uses,
# cross-built with MinGW-w64 (posix threads) as static libraries, into a cache folder outside the
# checkout. Prints that folder on standard output; everything else goes to standard error.
#
# Usage: scripts/build-qt-windows.sh [--from-source] [--configure-only]
#   --from-source     build from the source package even where the prebuilt archive lies, also in
#                     place of a folder that was unpacked from it
#   --configure-only  fetch and configure the source, then stop (a check of the source path
#                     without its build of about 35 minutes on 2 cores); prints the build folder
#
# Environment:
#   RMQ417_QT_CACHE        the cache (default ~/.cache/rmq417); Qt goes to
#                          <cache>/qt-<version>-mingw64-<hash of the configure options>
#   RMQ417_QT_ARCHIVE_DIR  where a prebuilt archive may lie (default ../shared/qt-windows beside
#                          the checkout): qt-<version>-mingw64-static.tar.xz with SHA256SUMS
#   RMQ417_DEBIAN_MIRROR   the Debian mirror that serves the source package, and
#   RMQ417_DEBIAN_SECURITY_MIRROR  the one of Debian's security updates
#
# A complete folder (it holds .rmq417-complete, written last) is left as it is. Otherwise the
# prebuilt archive is unpacked when it is the one pinned below for this version and these
# options; a checksum that does not match is an error, never a reason to build instead.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# The Qt version; the Linux build uses the same (qt6-base-dev), and the host tools (moc, uic, rcc
# of qt6-base-dev-tools) must be of the same Qt version as the libraries. The Debian revision of
# the source is that of the installed host tools: a point release or a security update of Debian's
# Qt moves both, and the source of the one before is no longer in the archive.
version=6.4.2

# Static Release libraries of Core, Gui, Widgets and Test (and Xml, which stays on), the bundled
# third-party libraries rather than the system's, and what the programs do not use switched off.
# tabletevent: Debian's source leaves out src/3rdparty/wintab, which the Windows platform plugin
# needs otherwise; dynamicgl: with OpenGL off, 6.4.2's Windows platform plugin does not compile
# unless it is off too.
options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DINPUT_openssl=no
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF
)
options_hash=$(printf '%s\n' "${options[@]}" | sha256sum | cut -c1-12)

# Prebuilt archives that are known to be this script's build of a version with the options of a
# hash: the key names both, so an archive is used only for exactly the options it was built with.
# A change of the options or the version gives another key, and the archive is then not used.
declare -A known_archives=(
  [6.4.2-$options_hash]=61c7e01fea35920b2bbe50e627d912656d88fb91ec980dbfa94c34dfeee07e94
)

from_source=false
configure_only=false
for arg in "$@"; do
  case "$arg" in
    --from-source) from_source=true ;;
    --configure-only) configure_only=true; from_source=true ;;
    *) echo "usage: $0 [--from-source] [--configure-only]" >&2; exit 2 ;;
  esac
done

note() { echo "build-qt-windows: $*" >&2; }
fail() { note "$*"; exit 1; }

cache=${RMQ417_QT_CACHE:-$HOME/.cache/rmq417}
prefix=$cache/qt-$version-mingw64-$options_hash
marker=$prefix/.rmq417-complete
archive_dir=${RMQ417_QT_ARCHIVE_DIR:-$here/../shared/qt-windows}
archive=$archive_dir/qt-$version-mingw64-static.tar.xz

if [ -f "$marker" ] && ! $configure_only && ! { $from_source && grep -q 'unpacked from' "$marker"; }; then
  echo "$prefix"
  exit 0
fi

debian_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools 2>/dev/null) ||
  fail "Qt's host tools are missing (scripts/install-deps.sh installs qt6-base-dev-tools)"
[ "${debian_version%%+*}" = "$version" ] ||
  fail "the host tools are Qt $debian_version, this script builds Qt $version: change version"

mkdir -p "$cache"
partial=$prefix.partial
rm -rf "$partial"

# Qt's licence texts go with the libraries: Debian's account of every file in this source package
# (bundled libraries included) and the full texts of the licences it refers to.
add_licences() {
  mkdir -p "$partial/licenses"
  cp /usr/share/doc/qt6-base-dev-tools/copyright "$partial/licenses/copyright"
  for licence in LGPL-3 GPL-3 GPL-2; do
    cp "/usr/share/common-licenses/$licence" "$partial/licenses/$licence"
  done
}

finish() { # how the folder was made
  add_licences
  printf 'Qt %s for x86_64-w64-mingw32, %s\noptions (%s):\n' "$version" "$1" "$options_hash" \
    >"$partial/.rmq417-complete"
  printf '  %s\n' "${options[@]}" >>"$partial/.rmq417-complete"
  rm -rf "$prefix"
  mv "$partial" "$prefix"
  note "Qt $version for Windows in $prefix"
  echo "$prefix"
}

# --- The prebuilt archive ------------------------------------------------------------------------
if ! $from_source && [ -f "$archive" ]; then
  pinned=${known_archives[$version-$options_hash]:-}
  if [ -z "$pinned" ]; then
    note "$archive is not pinned for Qt $version with these options ($options_hash): building from source"
  else
    [ -f "$archive_dir/SHA256SUMS" ] || fail "$archive has no SHA256SUMS beside it"
    listed=$(awk -v name="$(basename "$archive")" '$2 == name || $2 == "*" name { print $1 }' "$archive_dir/SHA256SUMS")
    [ "$listed" = "$pinned" ] ||
      fail "$archive_dir/SHA256SUMS lists '${listed}' for the archive; this script pins $pinned for these options"
    note "checking $archive"
    actual=$(sha256sum <"$archive" | cut -d' ' -f1)
    [ "$actual" = "$pinned" ] || fail "$archive has the SHA-256 $actual, not $pinned: a damaged or another archive"
    mkdir -p "$partial"
    tar -xJf "$archive" -C "$partial" --strip-components=1
    finish "unpacked from $(basename "$archive") (SHA-256 $actual)"
    exit 0
  fi
fi

# --- From Debian's source package ----------------------------------------------------------------
work=$cache/qt-$version-source
apt_dir=$work/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
# A private deb-src list, package lists and cache: the machine's apt configuration stays untouched.
cat >"$apt_dir/sources/debian-src.sources" <<EOF
Types: deb-src
URIs: ${RMQ417_DEBIAN_MIRROR:-http://deb.debian.org/debian}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${RMQ417_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache")
# As root, apt hands downloads to its own user, who may not enter a folder below root's home.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

# The folder's name is the same for every Debian revision of the version: its marker names the
# revision that was unpacked there.
source_dir=$work/qt6-base-${debian_version%-*}
if [ "$(cat "$source_dir/.rmq417-unpacked" 2>/dev/null)" != "$debian_version" ]; then
  rm -rf "$source_dir"
  note "fetching qt6-base $debian_version"
  apt-get "${apt_options[@]}" -qq update
  (cd "$work" && apt-get "${apt_options[@]}" -qq source "qt6-base=$debian_version" >&2)
  echo "$debian_version" >"$source_dir/.rmq417-unpacked"
fi

build_dir=$work/build
rm -rf "$build_dir"
note "configuring in $build_dir"
cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DRMQ417_MINGW_ARCH=x86_64 \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" >"$work/configure.log" 2>&1 ||
  { tail -30 "$work/configure.log" >&2; fail "configure failed (log: $work/configure.log)"; }
if $configure_only; then
  note "configured (log: $work/configure.log); not built"
  echo "$build_dir"
  exit 0
fi
note "building (about 35 minutes on 2 cores; log: $work/build.log)"
cmake --build "$build_dir" -j"$(nproc)" >"$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log" >&2; fail "the build failed (log: $work/build.log)"; }
cmake --install "$build_dir" --prefix "$partial" >"$work/install.log" 2>&1 ||
  { tail -30 "$work/install.log" >&2; fail "the install failed (log: $work/install.log)"; }
finish "built from Debian's source package qt6-base $debian_version"
rm -rf "$work"
