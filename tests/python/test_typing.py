"""The package type-checks under mypy --strict, with the typed example, and
the extension's stub matches what the extension really defines."""
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python" / "kolm"

pytestmark = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy not installed")


def run(tmp_path, *args):
    # The stub is read from the source tree; the extension is imported from
    # wherever this interpreter finds kolm. Caches go to tmp_path.
    env = dict(os.environ, MYPYPATH=str(ROOT / "python"))
    return subprocess.run(
        [sys.executable, "-m", *args],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )


def test_package_and_example_pass_strict(tmp_path):
    proc = run(
        tmp_path, "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
        str(ROOT / "examples" / "typed_usage.py"), str(PACKAGE),
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_stub_matches_extension(tmp_path):
    proc = run(tmp_path, "mypy.stubtest", "kolm._kolm_vell")
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_markers_sit_in_the_package():
    # py.typed tells type checkers to read the package; the stub describes
    # the extension, which has no Python source.
    assert (PACKAGE / "py.typed").is_file()
    assert (PACKAGE / "_kolm_vell.pyi").is_file()
