"""First runs of long flat chains: time per term at two lengths.

A script is read once when it first runs; a chain of n terms should cost
n times one term, so the time per term at the long length should stay
close to the time per term at the short one (the last column).

    python bench/chains.py [--quick]
"""
import sys

from kolm import VellDataWeaveRuntime
from timing import timed

HEADER = "%dw 2.0\noutput application/json\n"

# (name, header declarations, script body for n terms)
CASES = [
    ("and", "", lambda n: " and ".join(["true"] * n)),
    ("or", "", lambda n: " or ".join(["false"] * n)),
    ("default", "", lambda n: " default ".join(["null"] * n)),
    ("comparisons", "", lambda n: "1 < 2" + " == true" * (n - 1)),
    ("++", "", lambda n: " ++ ".join(['"a"'] * n)),
    ("infix built-in", "", lambda n: '"a"' + ' appendIfMissing "b"' * (n - 1)),
    ("infix declared", "fun pick(a, b) = b\n", lambda n: "1" + " pick 2" * (n - 1)),
    ("map steps", "", lambda n: "[1]" + " map $" * (n - 1)),
    ("mod", "", lambda n: "7" + " mod 5" * (n - 1)),
    ("orElse", "", lambda n: "1" + " orElse 2" * (n - 1)),
    ("not", "", lambda n: "not " * n + "true"),
    ("!", "", lambda n: "!" * n + "true"),
    # Coercions are counted at a tenth of the length, as they are rarer.
    ("as (n / 10)", "", lambda n: "1" + " as Number" * (n // 10)),
    # Operators after a coercion apply to the coerced value.
    ("as then +", "", lambda n: '"1" as Number' + " + 1" * (n - 1)),
]


def main():
    quick = "--quick" in sys.argv
    short, long = (1_000, 10_000) if quick else (10_000, 100_000)
    # A fresh runtime per script is not needed: every text is new, so every
    # run below is a first run.
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    print(f"first run of a chain, microseconds per term at {short:,} and {long:,} terms")
    print(f"  {'chain':16} {'short':>10} {'long':>10} {'long / short':>13}")
    for name, header, body in CASES:
        per_term = []
        for n in (short, long):
            script = HEADER + header + "---\n" + body(n)
            seconds, _ = timed(runtime.execute, script, None)
            per_term.append(seconds / n * 1e6)
        print(f"  {name:16} {per_term[0]:10.2f} {per_term[1]:10.2f} {per_term[1] / per_term[0]:13.2f}")


if __name__ == "__main__":
    main()
