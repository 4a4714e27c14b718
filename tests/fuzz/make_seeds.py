"""Writes the fuzz targets' seed corpora from the test fixtures.

    python tests/fuzz/make_seeds.py OUT_DIR

OUT_DIR/<target>/ gets one file per seed: scripts and payloads from the case
tables, the examples and the Python tests' string constants; documents for
each reader from the fixtures and the format tests. A reader seed starts with
one byte that picks the reader options (see fuzz_reader.cpp).
"""
import ast
import hashlib
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def constants(path):
    """Every string constant of a Python test file."""
    tree = ast.parse(path.read_text(encoding="utf-8"))
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and 0 < len(node.value) < 4000:
            yield node.value


def script_seeds():
    for table in sorted((ROOT / "tests" / "cases").glob("*.tsv")):
        for line in table.read_text(encoding="utf-8").splitlines():
            if not line or line.startswith("#") or "\t" not in line:
                continue
            body, payload = line.split("\t")[:2]
            yield body.encode() + b"\0" + payload.encode()
    for script in sorted((ROOT / "examples").glob("*.dwl")):
        payload = script.with_suffix(".json")
        yield script.read_bytes() + (b"\0" + payload.read_bytes() if payload.exists() else b"")
    for test in sorted((ROOT / "tests" / "python").glob("test_*.py")):
        for text in constants(test):
            # Whole scripts, and the bodies tests put after a shared header.
            if "---" in text or text.startswith("%dw") or any(w in text for w in ("payload", " map ", "->", "++")):
                yield text.encode()


READERS = {
    "json": ("test_json_output.py", ["*.json"], lambda t: t.lstrip().startswith(("{", "["))),
    "xml": ("test_xml.py", [], lambda t: t.lstrip().startswith("<")),
    "csv": ("test_csv.py", ["*.csv"], lambda t: "," in t and "\n" in t and "%dw" not in t),
    "yaml": ("test_yaml.py", ["*.yaml", "*.yml"], lambda t: ":" in t and "\n" in t and "%dw" not in t),
    "md": ("test_markdown.py", ["*.md"], lambda t: t.lstrip().startswith("|")),
}


def reader_seeds(fmt):
    test, globs, looks_like = READERS[fmt]
    docs = []
    for pattern in globs:
        for folder in (ROOT / "tests" / "fixtures", ROOT / "examples"):
            docs += [p.read_bytes() for p in sorted(folder.glob(pattern))]
    docs += [t.encode() for t in constants(ROOT / "tests" / "python" / test) if looks_like(t)]
    for doc in docs:
        # No options, and a set with a separator, quote and header.
        yield b"\x00" + doc
        yield b"\x05" + doc


def writer_seeds():
    for n in range(16):
        yield hashlib.sha256(str(n).encode()).digest() * 4


def main(out):
    targets = {"fuzz_script": script_seeds(), "fuzz_writers": writer_seeds()}
    for fmt in READERS:
        targets[f"fuzz_read_{fmt}"] = reader_seeds(fmt)
    for target, seeds in targets.items():
        folder = Path(out) / target
        folder.mkdir(parents=True, exist_ok=True)
        count = 0
        for seed in seeds:
            (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
            count += 1
        print(f"{target}: {count} seeds")


if __name__ == "__main__":
    main(sys.argv[1])
