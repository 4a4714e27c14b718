#!/usr/bin/env bash
# Sets everything up, then runs every test: the engine's C++ tests and the
# Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLM_BUILD_TESTS=ON -DKOLM_BUILD_MODULE=OFF >/dev/null
cmake --build build/tests
(cd build/tests && ctest --output-on-failure -j2)

# Run from outside the source tree so the installed package is the one tested.
"${PYTHON:-python3}" -m pytest -q -p no:cacheprovider --rootdir=. tests/python
