#!/usr/bin/env bash
# Fuzzes one target with libFuzzer for a number of seconds: scripts/fuzz.sh pipe_frames 60
# Builds a clang tree of its own (build/fuzz); crashes land in build/fuzz/crashes/<target>/
# and belong in tests/tools/fuzz/corpus/<target>/ once fixed.
set -euo pipefail

target=${1:?usage: scripts/fuzz.sh <pipe_frames|value_tree|preset_xml> [seconds]}
seconds=${2:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DKESTRO_SANITIZE="address;undefined" -DKESTRO_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
fi

cmake --build "$build" --target "fuzz_$target" -j"$(nproc)"

work="$build/corpus/$target"
crashes="$build/crashes/$target"
mkdir -p "$work" "$crashes"
cp -n "$top/tests/tools/fuzz/corpus/$target/"* "$work/" 2>/dev/null || true

cd "$crashes"
"$build/bin/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=256 \
  -artifact_prefix="$crashes/" "$work"
