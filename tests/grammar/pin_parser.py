"""Pins where the parser reads a reference script otherwise than the text
dispatcher decides it.

    python tests/grammar/pin_parser.py DUMP_TOOL

Writes tests/cases/grammar/parser_differences.jsonl: one line per script of
reference.jsonl whose parser dump (DUMP_TOOL --parser) differs from the
pinned tree, with the parser's dump and why they differ. Every line was
reviewed when written: today's reader lets a syntax error through (an empty
item, a key with no value, text that is no script at all), refuses what
reads, or groups wrongly (an infix word split off inside a call's
arguments, `-` taken into a name).
"""
import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GRAMMAR = ROOT / "tests" / "cases" / "grammar"


def main():
    tool = sys.argv[1]
    rows = [json.loads(line) for line in (GRAMMAR / "reference.jsonl").read_text(encoding="utf-8").splitlines()]
    scripts = "\0".join(r["script"] for r in rows).encode("utf-8", "surrogatepass")
    dumps = subprocess.run([tool, "--parser"], input=scripts, stdout=subprocess.PIPE,
                           check=True).stdout.decode("utf-8", "replace").split("\0")[:-1]
    assert len(dumps) == len(rows)
    with open(GRAMMAR / "parser_differences.jsonl", "w", encoding="utf-8") as out:
        for row, parsed in zip(rows, dumps):
            if parsed == row["tree"]:
                continue
            refused_then = "(error " in row["tree"]
            refused_now = parsed.startswith("(parse-error ")
            why = {
                (True, True): "both refuse it",
                (True, False): "today's reader refuses what reads",
                (False, True): "a syntax error today's reader lets through, or no script",
                (False, False): "today's grouping is wrong",
            }[(refused_then, refused_now)]
            out.write(json.dumps({"script": row["script"], "parser": parsed, "why": why}) + "\n")


if __name__ == "__main__":
    main()
