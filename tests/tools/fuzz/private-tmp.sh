#!/usr/bin/env bash
# Runs a program with a /tmp of its own, empty, and fails when the program left anything there:
# a test leaves nothing in the folder every user and program shares. Where that can't be had
# (not root, no unshare), the program runs as it is.
#
#   private-tmp.sh <program> [arguments...]
set -uo pipefail

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
  exec "$@"
fi

if [ -z "${KESTRO_PRIVATE_TMP:-}" ]; then
  exec unshare -m --propagation private env KESTRO_PRIVATE_TMP=1 "$0" "$@"
fi

mount -t tmpfs -o mode=1777 tmpfs /tmp || { echo "cannot mount over /tmp"; exit 1; }
"$@"
status=$?
left=$(find /tmp -mindepth 1 -maxdepth 1)
if [ -n "$left" ]; then
  echo "left in /tmp:"
  echo "$left" | sed 's/^/  /'
  exit 1
fi
exit "$status"
