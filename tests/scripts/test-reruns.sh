#!/usr/bin/env bash
# The test command's list of tests that passed only on their rerun, on a real ctest run of a small
# project: one test fails then passes, one always fails, one always passes.
# Usage: test-reruns.sh <source folder>
set -euo pipefail

src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(reruns NONE)
enable_testing()
# Fails the first time it runs in a build folder, then passes.
function(once name marker)
    add_test(NAME ${name} COMMAND sh -c "[ -f '${CMAKE_BINARY_DIR}/${marker}' ] || { touch '${CMAKE_BINARY_DIR}/${marker}'; exit 1; }")
endfunction()
once(Rows/Flaky.FirstRunFails/One one)
once(flaky_two two)
add_test(NAME always_fails COMMAND false)
add_test(NAME always_passes COMMAND true)
CMAKE

cmake -S "$work" -B "$work/build" >/dev/null
(cd "$work/build" && ctest -j2 --repeat until-pass:2 >"$work/output.txt" 2>&1) || true

listed=$("$src/scripts/test" --list-reruns "$work/output.txt")
expected=$(printf '%s\n' "Passed only on their second run (flaky):" "  Rows/Flaky.FirstRunFails/One" "  flaky_two")

if [ "$(sort <<<"$listed")" != "$(sort <<<"$expected")" ]; then
  echo "FAILED: the list was"
  echo "$listed"
  echo "--- ctest's output"
  cat "$work/output.txt"
  exit 1
fi
echo "ok"
