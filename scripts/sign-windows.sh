#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (osslsigncode, SHA-256) when a certificate is
# given; the Windows package's build calls it for the programs, the uninstaller and the package.
#   RMQ417_SIGN_PKCS12      the PKCS#12 file with the certificate and its private key
#   RMQ417_SIGN_PASSWORD    its password (may be empty)
#   RMQ417_SIGN_TIMESTAMP   optional: a timestamp server's URL (RFC 3161)
# The password reaches osslsigncode through a file that only this user can read, never a command
# line. Without RMQ417_SIGN_PKCS12 nothing is signed: one line says so, none with --quiet.
# Usage: scripts/sign-windows.sh [--quiet] file...
set -euo pipefail
quiet=false
if [ "${1:-}" = --quiet ]; then
  quiet=true
  shift
fi
if [ -z "${RMQ417_SIGN_PKCS12:-}" ]; then
  $quiet || echo "Not signed: no certificate (RMQ417_SIGN_PKCS12 is not set)"
  exit 0
fi
[ -f "$RMQ417_SIGN_PKCS12" ] || { echo "sign-windows.sh: $RMQ417_SIGN_PKCS12 is not a file" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password=$work/password
(umask 077 && printf '%s' "${RMQ417_SIGN_PASSWORD:-}" >"$password")
timestamp=()
if [ -n "${RMQ417_SIGN_TIMESTAMP:-}" ]; then
  timestamp=(-ts "$RMQ417_SIGN_TIMESTAMP")
fi
for file in "$@"; do
  signed=$work/signed
  rm -f "$signed"
  if ! osslsigncode sign -pkcs12 "$RMQ417_SIGN_PKCS12" -readpass "$password" -h sha256 \
    -n "RMQ-417 board software" ${timestamp[@]+"${timestamp[@]}"} -in "$file" -out "$signed" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "sign-windows.sh: $file could not be signed" >&2
    exit 1
  fi
  cat "$signed" >"$file" # in place: the file keeps its mode and name
done
