"""Collects the scripts of the tests and prints today's tree for each.

    python tests/grammar/collect_scripts.py DUMP_TOOL OUT.jsonl
    python tests/grammar/collect_scripts.py DUMP_TOOL OUT.jsonl --again   # the scripts OUT.jsonl holds

Scripts come from the case tables, the examples, the strings of the Python
tests (as the fuzz seeds take them) and every script the Python tests run
(recorded by record_scripts.py). DUMP_TOOL is build/tests/kolm_grammar_dump.
Each output line is {"script": ..., "tree": ...}.
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "fuzz"))
import make_seeds  # noqa: E402

MAX_SCRIPT = 4000  # longer scripts are the size tests' generated ones


def recorded():
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "scripts"
        env = dict(os.environ, KOLM_RECORD_SCRIPTS=str(out), PYTHONPATH=str(Path(__file__).parent))
        subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "record_scripts", "-p", "no:cacheprovider",
                        "--ignore", "tests/python/test_interrupts.py",
                        "--ignore", "tests/python/test_runtime.py", "tests/python"],
                       cwd=ROOT, env=env, stdout=subprocess.DEVNULL, check=False)
        data = out.read_bytes() if out.exists() else b""
    return [s.decode("utf-8", "surrogatepass") for s in data.split(b"\0") if s]


def main():
    tool, target = sys.argv[1], sys.argv[2]
    scripts = []
    if "--again" in sys.argv[3:]:
        with open(target, encoding="utf-8") as f:
            scripts = [json.loads(line)["script"] for line in f]
    else:
        for seed in make_seeds.script_seeds():
            scripts.append(seed.split(b"\0")[0].decode("utf-8", "replace"))
        scripts += recorded()
    unique = sorted({s for s in scripts if 0 < len(s) <= MAX_SCRIPT and "\0" not in s})
    dumped = subprocess.run([tool], input="\0".join(unique).encode("utf-8", "surrogatepass"),
                            stdout=subprocess.PIPE, check=True).stdout.decode("utf-8", "replace").split("\0")[:-1]
    assert len(dumped) == len(unique), (len(dumped), len(unique))
    with open(target, "w", encoding="utf-8") as f:
        for script, tree in zip(unique, dumped):
            f.write(json.dumps({"script": script, "tree": tree}, ensure_ascii=True) + "\n")
    print(f"{len(unique)} scripts")


if __name__ == "__main__":
    main()
