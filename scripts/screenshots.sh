#!/usr/bin/env bash
# Pictures of the three programs' windows as a person sees them, in English and in Japanese: the
# Linux programs on Xvfb (no window manager, so no frame), and the Windows programs under Wine on
# the same Xvfb in a Wine desktop, whose window frames Wine draws. Writes
# docs/<program>-<linux|windows>-<en|ja>.png, small (256 colours at most). Not part of CI: run it after a
# change to a window and look at the pictures.
# Wine lacks some of what a Windows system has; its prefix (a fresh one) gets Wine's own fonts in
# its Fonts folder (fonts-wine: Tahoma, the programs' font, and Marlett for the frame's buttons)
# and a Japanese font in place of the one Wine asks for in the frame's Japanese captions.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" screenshots
"$here/scripts/install-deps.sh" --windows
linux=$("$here/scripts/build.sh" release TZN_RMQ417 SETUP_KSV ksv_vornix_v3)
windows=$("$here/scripts/build-windows.sh" x86_64 TZN_RMQ417 SETUP_KSV ksv_vornix_v3)
wine=/usr/lib/wine/wine64
# ImageMagick by its packaged path: another program of the name may come first on PATH.
import=/usr/bin/import
convert=/usr/bin/convert
work=$(mktemp -d)
mkdir -p "$here/docs"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap '{ WINEPREFIX=$work/wine /usr/lib/wine/wineserver -k 2>/dev/null; kill $xvfb; rm -rf "$work"; } || true' EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
export DISPLAY=:$(cat "$work/display") WINEPREFIX=$work/wine WINEDEBUG=-all
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
"$wine" wineboot >/dev/null 2>&1
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "MS UI Gothic" /d "Sawarabi Gothic" /f >/dev/null
"$wine" reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d 'windows:fontengine=freetype' /f >/dev/null

# Each program in a folder of its own (the uninstaller with its product lists), where it keeps
# nothing from earlier runs; the configurator on a simulated board.
place() { # folder, program file
  mkdir -p "$1"
  cp "$2" "$1/"
  cp "$here/examples/setting.ini" "$here/examples/setting_en.ini" "$1/"
}
export RMQ417_DRIVER=sim RMQ417_SIM_DIR=$work/sim

# Waits (at most a minute) until a window is drawn in the area of the screen, then keeps it, cut
# to what was drawn over the plain background.
capture() { # picture, area of the screen
  local picture=$1 area=$2 size
  for _ in $(seq 120); do
    "$import" -window root "$work/screen.png"
    size=$("$convert" "$work/screen.png" -crop "$area" -trim -format '%wx%h' info: 2>/dev/null || true)
    if [ -n "$size" ] && [ "$size" != 1x1 ]; then
      sleep 2 # until it is painted in full
      "$import" -window root "$work/screen.png"
      "$convert" "$work/screen.png" -crop "$area" -trim +repage -dither None -colors 256 "$picture"
      echo "$picture: ${size}"
      return 0
    fi
    sleep 0.5
  done
  echo "$picture: no window was drawn" >&2
  return 1
}

for program in configurator:configurator/window/TZN_RMQ417 installer:installer/SETUP_KSV \
  uninstaller:uninstaller/ksv_vornix_v3; do
  name=${program%%:*}
  path=${program#*:}
  for language in en:C.UTF-8 ja:ja_JP.UTF-8; do
    lang=${language%%:*}
    locale=${language#*:}
    folder=$work/$name-$lang
    place "$folder/linux" "$linux/$path"
    LC_ALL=$locale LANG=$locale "$folder/linux/$(basename "$path")" >"$folder/linux.log" 2>&1 &
    started=$!
    capture "$here/docs/$name-linux-$lang.png" 1024x768+0+0
    kill "$started"
    wait "$started" 2>/dev/null || true
    place "$folder/windows" "$windows/$path.exe"
    LC_ALL=$locale "$wine" explorer /desktop=rmq417,800x600 "$folder/windows/$(basename "$path").exe" \
      >"$folder/windows.log" 2>&1 &
    started=$!
    capture "$here/docs/$name-windows-$lang.png" 800x600+0+0
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    wait "$started" 2>/dev/null || true
  done
done
