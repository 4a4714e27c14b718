#!/usr/bin/env bash
# Installs what is missing (Debian packages, Python packages) and builds and
# installs the kolm package. Safe to run any number of times.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its runtimes build the fuzz targets (scripts/fuzz.sh).
APT_PACKAGES=(build-essential cmake ninja-build pkg-config libre2-dev libicu-dev libssl-dev libyaml-dev libboost-dev libgtest-dev
  clang-14 libclang-rt-14-dev)
missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PYTHON="${PYTHON:-python3}"
"$PYTHON" -m pip install -q --disable-pip-version-check "scikit-build-core>=0.8" cmake ninja pytest hypothesis mypy
# Incremental: the build directory under build/ is reused between runs.
"$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation .
