#!/usr/bin/env bash
# Installs what is missing (Debian packages, Python packages) and builds and
# installs the kolm package. Safe to run any number of times.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its runtimes build the fuzz targets (scripts/fuzz.sh).
APT_PACKAGES=(build-essential cmake ninja-build pkg-config libre2-dev libicu-dev libssl-dev libyaml-dev libboost-dev libgtest-dev
  clang-14 libclang-rt-14-dev)
PYTHON="${PYTHON:-python3}"
missing=()
# A Debian Python comes without pip and without the headers the extension
# is built against; a Python of its own (pyenv, a virtualenv) has both.
"$PYTHON" -m pip --version >/dev/null 2>&1 || missing+=(python3-pip)
"$PYTHON" -c 'import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
  2>/dev/null || missing+=(python3-dev)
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

# Debian marks its own Python as managed by apt; this project installs its
# build and test tools there as a CI machine does.
if "$PYTHON" -c 'import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["stdlib"], "EXTERNALLY-MANAGED")))' 2>/dev/null; then
  export PIP_BREAK_SYSTEM_PACKAGES=1
fi
"$PYTHON" -m pip install -q --disable-pip-version-check "scikit-build-core>=0.8" cmake ninja pytest hypothesis mypy
# Incremental: the build directory under build/ is reused between runs.
"$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation .
