#!/usr/bin/env bash
# The README's run command end to end: the demo server with its catalog in a fresh sandbox, the
# program against it, an orderly quit, then everything it started stopped and the sandbox's path
# printed. Usage: run-demo.sh <source folder> <build folder>; skipped (77) when the build folder is
# not a preset's (build/<preset>) or there is no display.
set -euo pipefail

src=$1
build=$2
preset=$(basename "$build")

if [ "$(cd "$src/build/$preset" 2>/dev/null && pwd -P)" != "$(cd "$build" && pwd -P)" ]; then
  echo "run-demo builds build/<preset>; $build is not one"
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "needs an X server (run under xvfb-run)"
  exit 77
fi

work=$(mktemp -d)
demo=""
programOf() { ps -o pid=,args= --ppid "$1" | awk '/Kestro Installer/ {print $1; exit}'; }
finish() {
  # After a failure: the program quits as on Ctrl+C, then run-demo stops what it started.
  set +e
  if [ -n "$demo" ] && kill -0 "$demo" 2>/dev/null; then
    program=$(programOf "$demo")
    [ -n "$program" ] && kill -INT "$program"
    kill -INT "$demo"
    wait "$demo"
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAILED: $*"
  echo "--- run-demo's output"
  cat "$work/out.txt"
  exit 1
}

# The sandbox lands in TMPDIR; the program writes its screen trace.
export TMPDIR="$work" KESTRO_TEST_TRACE="$work/trace.txt"
"$src/scripts/run-demo" "$preset" >"$work/out.txt" 2>&1 &
demo=$!

waitFor() { # what, then a command that succeeds once it is there; 120 s at most
  local what=$1
  shift
  for _ in $(seq 1 1200); do
    "$@" && return 0
    kill -0 "$demo" 2>/dev/null || fail "run-demo ended before $what"
    sleep 0.1
  done
  fail "no $what in 120 s"
}

waitFor "login screen" grep -qs "screen login" "$work/trace.txt"
sandbox=$(echo "$work"/kestro-demo.*)
[ -d "$sandbox" ] || fail "no sandbox folder in $work"
[ -s "$sandbox/demo-server/server.json" ] || fail "the demo server did not build its catalog in the sandbox"
waitFor "running service" grep -qs "Service status set to RUNNING" "$sandbox/serviceLogs/console.log"

# A sign-in the demo server issues now (as the program's own would be) is kept with the sandbox.
siteOf() { sed -n 's/.*"baseUrl"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$sandbox/demo-server/server.json"; }
token=$(curl -fsS -X POST -H 'Content-Type: application/json' -d '{"username":"demo","password":"demo"}' "$(siteOf)/wp-json/auth/v1/login" |
  sed -n 's/.*"token"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p')
[ -n "$token" ] || fail "the demo server issued no sign-in"

quitProgram() { # what run-demo ran it on: its program quits as on a window close; run-demo exits with 0
  local program status=0
  program=$(programOf "$demo")
  [ -n "$program" ] || fail "the program is not run-demo's child"
  kill -TERM "$program"
  wait "$demo" || status=$?
  demo=""
  [ "$status" -eq 0 ] || fail "run-demo on $1 exited with $status"
}

quitProgram "a fresh sandbox"
grep -qx "run-demo: Kestro Installer exited with 0" "$work/out.txt" || fail "the program did not exit with 0"
grep -qx "run-demo: sandbox kept at $sandbox" "$work/out.txt" || fail "the sandbox's path was not printed"

# Nothing it started runs on: the service runs from the sandbox, the server names it.
for _ in $(seq 1 50); do
  pgrep -f -- "$sandbox" >/dev/null || break
  sleep 0.1
done
if pgrep -f -- "$sandbox" >/dev/null; then
  ps -o pid,args -p "$(pgrep -d, -f -- "$sandbox")"
  fail "processes of the sandbox still run"
fi

for file in "userAppData/Kestro/Kestro Installer/Data/props.kestro" "commonAppData/Kestro/Kestro Installer/state.kestro"; do
  [ -s "$sandbox/$file" ] || fail "$file was not written"
done
grep -q "^run-demo: it keeps .* reopen it with: scripts/run-demo --sandbox $sandbox;" "$work/out.txt" || fail "the sandbox's size and how to reopen it were not printed"

# Reopened: the same sandbox, its state kept, the program and its service started again.
rm -f "$work/trace.txt"
stateBefore=$(stat -c %s "$sandbox/commonAppData/Kestro/Kestro Installer/state.kestro")
"$src/scripts/run-demo" --sandbox "$sandbox" "$preset" >"$work/out.txt" 2>&1 &
demo=$!
waitFor "login screen after the reopening" grep -qs "screen login" "$work/trace.txt"
grep -qx "run-demo: reopening the sandbox $sandbox" "$work/out.txt" || fail "the sandbox was not reopened"
# The server started again (on whatever port) still knows the sign-in of the first.
status=$(curl -sS -o /dev/null -w '%{http_code}' -H "X-Auth-Token: $token" "$(siteOf)/wp-json/auth/v1/account")
[ "$status" = 200 ] || fail "the reopened sandbox's demo server answered the kept sign-in with $status"
# Nothing was left to build: no count of it, and the first run's build output is still in the log.
grep -qx "run-demo: the build is up to date" "$work/out.txt" || fail "the second build did not say it was up to date"
! grep -q "^run-demo: building: " "$work/out.txt" || fail "a build with nothing to do counted progress"
[ "$(grep -c '^==== run-demo ' "$build/run-demo-build.log")" -ge 2 ] || fail "the build log lost an earlier run's output"
[ "$(echo "$work"/kestro-demo.*)" = "$sandbox" ] || fail "a second sandbox was made"
[ "$stateBefore" -gt 0 ] || fail "no state to keep"
quitProgram "the reopened sandbox"
grep -qx "run-demo: sandbox kept at $sandbox" "$work/out.txt" || fail "the reopened sandbox's path was not printed"
echo "run-demo: login screen, service and server in $sandbox, all stopped after the quit, and again in the reopened sandbox"
