#!/bin/sh
# A program folder that the user who runs the tests cannot write into, for the tests of an
# installed copy under Wine. Wine runs as that user, so the folder must be closed to it on the
# Unix side: the mode bits, or for root, whom no mode bit stops, the immutable attribute.
#   read_only_folder.sh make FOLDER FILE...   a fresh FOLDER with copies of the FILEs, then closed
#   read_only_folder.sh remove FOLDER         opened again and removed
set -eu
action=$1
folder=$2
shift 2
open_folder() {
  [ -d "$folder" ] || return 0
  if [ "$(id -u)" -eq 0 ]; then chattr -i "$folder"; else chmod u+w "$folder"; fi
}
open_folder
rm -rf "$folder"
[ "$action" = remove ] && exit 0
mkdir -p "$folder"
cp "$@" "$folder/"
if [ "$(id -u)" -eq 0 ]; then
  chattr +i "$folder" || { echo "$folder: the file system cannot make it immutable" >&2; exit 1; }
else
  chmod a-w "$folder"
fi
if touch "$folder/probe" 2>/dev/null; then
  rm -f "$folder/probe"
  echo "$folder: still writable" >&2
  exit 1
fi
