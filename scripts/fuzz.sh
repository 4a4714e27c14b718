#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60): one per reader, the
# writers, and scripts through the engine. Builds them with clang and
# AddressSanitizer + UndefinedBehaviorSanitizer under build/fuzz; seeds come
# from the test fixtures, and the corpus grows in build/fuzz/corpus between
# runs. A crash, hang or out-of-memory leaves its input in build/fuzz/findings
# and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"

scripts/setup.sh >/dev/null

BUILD=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOLM_BUILD_MODULE=OFF -DKOLM_BUILD_TESTS=OFF -DKOLM_BUILD_FUZZERS=ON -DKOLM_SANITIZE=address,undefined >/dev/null
cmake --build "$BUILD"

python3 tests/fuzz/make_seeds.py "$BUILD/seeds" >/dev/null
mkdir -p "$BUILD/findings"
# Oversized allocations fail as the engine's own out-of-memory error instead
# of stopping the run; the rss limit catches real runaway memory.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
for target in fuzz_read_json fuzz_read_xml fuzz_read_csv fuzz_read_yaml fuzz_read_md fuzz_writers fuzz_script; do
  corpus="$BUILD/corpus/$target"
  mkdir -p "$corpus"
  extra=()
  [ "$target" = fuzz_script ] && extra=(-dict=tests/fuzz/dataweave.dict)
  log="$BUILD/$target.log"
  if "$BUILD/$target" "$corpus" "$BUILD/seeds/$target" "${extra[@]}" -max_total_time="$SECONDS_EACH" \
      -timeout=20 -rss_limit_mb=4096 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$BUILD/findings/$target-" >"$log" 2>&1; then
    runs=$(grep -m1 "stat::number_of_executed_units" "$log" | awk '{print $2}')
    echo "fuzz: $target clean, ${runs:-?} runs in ${SECONDS_EACH} s"
  else
    echo "fuzz: $target FOUND a problem (log: $log)"
    grep -m1 -E "ERROR|FINDING|SUMMARY" "$log" || tail -5 "$log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}; inputs in $BUILD/findings"
  exit 1
fi
