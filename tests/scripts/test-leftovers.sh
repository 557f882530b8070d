#!/usr/bin/env bash
# The test command's checks of what a run leaves, on a real ctest run of a small project whose one
# test does what each case says: a service another program starts on the machine meanwhile is not
# the suite's; a service the suite left running, or a file it left in its temporary folder, fails
# the run; a clean run leaves its temporary folder as it found it.
# Usage: test-leftovers.sh <source folder>
set -euo pipefail

src=$1
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A stand-in service: a program named as the service is, that only waits.
mkdir -p "$work/bin" "$work/tmp"
service="$work/bin/com.kestro.Corvane.exe"
cp "$(command -v sleep)" "$service"

cat >"$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(leftovers NONE)
enable_testing()
add_test(NAME the_case COMMAND sh "$work/case.sh")
CMAKE
cmake -S "$work" -B "$work/build" >/dev/null

failures=0
fail() {
  echo "FAILED: $1"
  echo "--- the run's output"
  cat "$work/out.txt"
  failures=$((failures + 1))
}

# Runs the suite with the case's test, in a temporary folder of the case's own; its exit code is
# in the file "code".
runSuite() {
  local code=0
  TMPDIR="$work/tmp" "$src/scripts/test" --run-suite "$work/ctest.txt" \
    ctest --test-dir "$work/build" --timeout 60 --output-on-failure >"$work/out.txt" 2>&1 || code=$?
  echo "$code" >"$work/code"
}
code() { cat "$work/code"; }

# The case's test starts a service in a sandbox of its temporary folder (the run's), as a test's
# registered service runs, and writes its pid.
startOwnService='sb=$(mktemp -d)
KESTRO_SANDBOX=$sb "'"$service"'" 300 </dev/null >/dev/null 2>&1 &
echo $! >"'"$work/own.pid"'"'

# 1. Another program's service starts while the suite runs, and the suite's own service stops:
# the run passes and leaves its temporary folder as it was.
cat >"$work/case.sh" <<CASE
$startOwnService
sleep 0.2
touch "$work/started"
for _ in \$(seq 300); do [ -f "$work/foreign-started" ] && break; sleep 0.1; done
kill "\$(cat "$work/own.pid")"
rm -rf "\$sb"
CASE
runSuite &
suite=$!
for _ in $(seq 300); do [ -f "$work/started" ] && break; sleep 0.1; done
mkdir -p "$work/foreign"
KESTRO_SANDBOX="$work/foreign" "$service" 300 </dev/null >/dev/null 2>&1 &
foreign=$!
pids+=("$foreign")
touch "$work/foreign-started"
wait "$suite"
[ "$(code)" = 0 ] && grep -q "the_case .* Passed" "$work/out.txt" || fail "another program's service was counted as the suite's"
[ -z "$(ls -A "$work/tmp")" ] || fail "the run left in its temporary folder: $(ls -A "$work/tmp")"
kill "$foreign"

# 2. The suite leaves its own service running: the run fails and names it.
cat >"$work/case.sh" <<CASE
$startOwnService
CASE
runSuite
pids+=("$(cat "$work/own.pid")")
[ "$(code)" = 1 ] && grep -q "^  $(cat "$work/own.pid") $service 300" "$work/out.txt" || fail "the suite's own service left running was not reported"
kill "$(cat "$work/own.pid")"
rm -rf "$work/tmp" && mkdir "$work/tmp"

# 3. The suite leaves a file in its temporary folder, where its tests' scratch files go.
echo 'mktemp >/dev/null' >"$work/case.sh"
runSuite
[ "$(code)" = 1 ] && grep -q "^The tests left in their temporary folder" "$work/out.txt" || fail "a file left in the temporary folder was not reported"

[ "$failures" = 0 ] || exit 1
echo "ok"
