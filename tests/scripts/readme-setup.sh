#!/usr/bin/env bash
# The README's "Setting up a Linux machine" by its own commands, read from the README: the files
# copied, the group made, the service registered (by hand with kestro-svc, then by the program
# run once as root), a member of the group served, then everything removed, leaving nothing. Runs
# in a private mount namespace with empty machine folders and a copy of /etc, as the service's
# real-machine suite does, so this machine is never touched. Needs root, unshare, setpriv and
# xvfb-run; skipped (77) otherwise.
#
#   readme-setup.sh <source folder> <folder of the built programs>
set -uo pipefail

src=${1:?usage: readme-setup.sh <source folder> <bin folder>}
bin=${2:?usage: readme-setup.sh <source folder> <bin folder>}

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v setpriv >/dev/null || ! command -v xvfb-run >/dev/null; then
  echo "needs root, unshare, setpriv and xvfb-run"
  exit 77
fi

if [ -z "${KESTRO_IN_NAMESPACE:-}" ]; then
  exec unshare -m --propagation private env KESTRO_IN_NAMESPACE=1 "$0" "$@"
fi

unset KESTRO_SANDBOX KESTRO_GROUP DISPLAY
for d in /opt /var/lib /var/log /run /usr/local/share/fonts; do
  mkdir -p "$d" && mount -t tmpfs -o mode=0755 tmpfs "$d" || { echo "cannot mount over $d"; exit 1; }
done
mkdir -p /run/kestro-test/etc && cp -a /etc/. /run/kestro-test/etc/ && mount --bind /run/kestro-test/etc /etc
mkdir -p /run/kestro-test/home
export HOME=/run/kestro-test/home

failures=0
check() { # name, then a command that succeeds when all is well
  local name=$1
  shift
  if "$@"; then
    echo "ok   - $name"
  else
    echo "FAIL - $name"
    failures=$((failures + 1))
  fi
}

# The fenced block that follows the first README line holding the text, with the README's build
# folder replaced by this one's and its user by "kuser"; its "cmake" lines are left out (the
# programs are built).
readmeBlock() {
  awk -v key="$1" 'index($0, key) { found = 1 } found && /^ *```/ { if (inside) exit; inside = 1; next } inside { print }' "$src/README.md" |
    sed -e 's/^ *//' -e "s|build/default/bin|$bin|g" -e 's/<user>/kuser/g' | grep -v '^cmake '
}

runBlock() { # key
  local text
  text=$(readmeBlock "$1")
  [ -n "$text" ] || { echo "FAIL - no README block after \"$1\""; exit 1; }
  (cd "$src" && sudo() { "$@"; } && eval "$text") || echo "FAIL - a command of the README block after \"$1\" failed"
}

served() { # the service answers a member of the group
  [[ "$(cd / && HOME=/run setpriv --reuid=kuser --regid=kuser --init-groups "$bin/kestro-test-client" ping 2>&1)" == *'"ok": true'* ]]
}
running() { /opt/kestro-installer/kestro-svc query KestroCorvane 2>/dev/null | grep -q RUNNING; }
stateFolderShared() { [ "$(stat -c '%U:%G %a' "/var/lib/Kestro/Kestro Installer" 2>/dev/null)" = "root:kestro 2775" ]; }
nothingLeft() {
  local left
  left=$(find /opt /var/lib /var/log /usr/local/share/fonts -mindepth 1 -maxdepth 1; find /run -mindepth 1 -maxdepth 1 ! -name kestro-test ! -name mount)
  [ -z "$left" ] || { echo "left: $left"; return 1; }
  ! grep -q '^kestro:' /etc/group || { echo "the group is left"; return 1; }
  # Only this namespace's processes: another suite may run its own service under the same path.
  ! pgrep --ns $$ --nslist mnt -f "^/opt/Kestro/Kestro Installer/com.kestro.Corvane.exe" >/dev/null || { echo "the service still runs"; return 1; }
}

for route in by-hand program; do
  echo "# $route"
  useradd -M kuser
  runBlock "**The files of an installation.**"
  runBlock "1. Create the group"
  if [ "$route" = by-hand ]; then
    runBlock "Without a display, step 2 can be done by hand"
  else
    # The program as root; its site a refused loopback port, its window closed once the service runs.
    KESTRO_SITE_URL=http://127.0.0.1:9 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
      timeout 120 "/opt/kestro-installer/Kestro Installer" >"$HOME/program.out" 2>&1 &
    program=$!
    for _ in $(seq 1 600); do running && break; sleep 0.1; done
    pkill --ns $$ --nslist mnt -TERM -f "^/opt/kestro-installer/Kestro Installer"
    wait "$program"
  fi
  for _ in $(seq 1 100); do running && break; sleep 0.1; done
  check "$route: the service runs" running
  check "$route: the shared state folder is root:kestro 2775" stateFolderShared
  check "$route: a member of the group is served" served
  userdel kuser 2>/dev/null
  runBlock "**Removing everything.**"
  check "$route: nothing is left" nothingLeft
done

[ "$failures" -eq 0 ] || exit 1
