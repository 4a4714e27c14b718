#!/usr/bin/env bash
# Sets everything up, then runs the sample transformation through the command line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
python3 -m kolm examples/orders.dwl examples/orders.json
