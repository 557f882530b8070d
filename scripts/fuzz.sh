#!/usr/bin/env bash
# Fuzzes the service's input readers with libFuzzer: scripts/fuzz.sh [seconds] [target...]
#   targets: pipe_frames value_tree preset_xml (all three when none is named); 600 s each by default.
# The targets run at the same time, one process (one core) each, at the sizes the service accepts.
# Builds a clang tree of its own (build/fuzz), installing clang first when it is missing.
# Each find is copied into tests/tools/fuzz/corpus/<target>/, which CI replays: the replay fails
# until the fault is mended. The run's figures and finds are summed up at the end and kept in
# build/fuzz/logs/.
set -euo pipefail

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pipe_frames value_tree preset_xml)

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"
jobs=${KESTRO_FUZZ_BUILD_JOBS:-3}

# Largest input each reader takes: two frames of a full payload; the XML and compressed-file caps.
declare -A max_len=([pipe_frames]=131200 [value_tree]=8388608 [preset_xml]=8388608)

for t in "${targets[@]}"; do
  [ -n "${max_len[$t]:-}" ] || { echo "fuzz.sh: unknown target $t" >&2; exit 2; }
done

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -qq clang >/dev/null
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DKESTRO_SANITIZE="address;undefined" -DKESTRO_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
fi

cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/logs"
pids=()

for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$work" "$crashes"
  cp -n "$top/tests/tools/fuzz/corpus/$t/"* "$work/" 2>/dev/null || true

  # Each on its own core; a find is written out and the run goes on looking for more.
  (cd "$crashes" && exec "$build/bin/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
      -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=60 -print_final_stats=1 \
      -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -artifact_prefix="$crashes/" "$work" >"$build/logs/$t.log" 2>&1) &
  pids+=($!)
done

status=0
for pid in "${pids[@]}"; do
  wait "$pid" || true
done

for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  stored="$top/tests/tools/fuzz/corpus/$t"
  echo "== $t"
  grep -E '^#[0-9]+' "$log" | tail -1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true

  finds=0
  for f in "$build/crashes/$t"/*; do
    [ -f "$f" ] || continue
    finds=$((finds + 1))
    name="find-$(basename "$f")"
    cp "$f" "$stored/$name"
    echo "find: $(basename "$f") -> tests/tools/fuzz/corpus/$t/$name"
    status=1
  done
  echo "finds: $finds"
done

exit $status
