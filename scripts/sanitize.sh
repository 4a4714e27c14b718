#!/usr/bin/env bash
# Builds the engine, its C++ tests and the Python module with
# AddressSanitizer and UndefinedBehaviorSanitizer under build/sanitize, runs
# the C++ tests, then the Python tests against the sanitized module. Any
# report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null

BUILD=build/sanitize
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLM_BUILD_TESTS=ON -DKOLM_BUILD_MODULE=ON \
  -DKOLM_SANITIZE=address,undefined -DPython_EXECUTABLE="$(command -v "${PYTHON:-python3}")" >/dev/null
cmake --build "$BUILD"

# Oversized allocations fail as the engine's out-of-memory error (as they do
# without the sanitizer) instead of stopping the run.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_stack_use_after_return=0:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$BUILD" && ctest --output-on-failure -j2 --timeout 600)

# The Python tests import the package from a staging folder holding the
# pure-Python modules and the sanitized extension. Python itself is not
# instrumented: the sanitizer runtimes are preloaded, and leak checking is
# off (the interpreter keeps much of what it allocates until exit).
STAGE="$BUILD/stage"
rm -rf "$STAGE" && mkdir -p "$STAGE"
cp -r python/kolm "$STAGE/kolm"
find "$STAGE/kolm" -name '*.so' -delete
cp "$BUILD"/_kolm_vell*.so "$STAGE/kolm/"
# Reports go to files, not standard error, which tests read (the runtime
# warns there once per process that it switches stacks, which the engine
# announces); any report in them fails the run.
REPORTS="$PWD/$BUILD/reports"
rm -rf "$REPORTS" && mkdir -p "$REPORTS"
PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
status=0
LD_PRELOAD="$PRELOAD" PYTHONPATH="$PWD/$STAGE" KOLM_SANITIZED=1 \
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0:log_path=$REPORTS/asan" \
  UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$REPORTS/ubsan" \
  "${PYTHON:-python3}" -m pytest -q -p no:cacheprovider --rootdir=. tests/python || status=$?
if grep -l -E "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer" "$REPORTS"/* 2>/dev/null; then
  echo "sanitize: reports above"
  grep -h -A30 -E "ERROR: AddressSanitizer|runtime error:" "$REPORTS"/* | head -80
  exit 1
fi
exit "$status"
