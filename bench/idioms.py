"""Everyday idioms at n and 10n: each should take about 10x as long (and no
more memory than that), never the 100x of quadratic work.

    python bench/idioms.py            # n = 10,000
    python bench/idioms.py --quick    # n = 2,000
"""
import sys
import time

from kolm import VellDataWeaveRuntime

HEADER = "%dw 2.0\noutput application/json\n---\n"

# name, script for a size n, payload for a size n
IDIOMS = [
    ("reduce acc ++ [x]", lambda n: HEADER + "sizeOf(payload reduce ((x, acc = []) -> acc ++ [x]))",
     lambda n: list(range(n))),
    ("reduce acc ++ {(k): x}", lambda n: HEADER + 'sizeOf(payload reduce ((x, acc = {}) -> acc ++ {("k" ++ x): x}))',
     lambda n: list(range(n))),
    ("reduce {(acc), (k): x}", lambda n: HEADER + 'sizeOf(payload reduce ((x, acc = {}) -> {(acc), ("k" ++ x): x}))',
     lambda n: list(range(n))),
    ("reduce acc ++ text", lambda n: HEADER + 'sizeOf(payload reduce ((x, acc = "") -> acc ++ "ab"))',
     lambda n: list(range(n))),
    ("reduce acc + x", lambda n: HEADER + "sizeOf(payload reduce ((x, acc = []) -> acc + x))",
     lambda n: list(range(n))),
    ("string indexed by position", lambda n: HEADER + "sizeOf((0 to sizeOf(payload) - 1) map payload[$])",
     lambda n: "ab" * (n // 2)),
    ("non-ASCII string by position", lambda n: HEADER + "sizeOf((0 to sizeOf(payload) - 1) map payload[$])",
     lambda n: "aé" * (n // 2)),
    ("map pipeline of n/10 steps", lambda n: HEADER + "[1]" + " map $" * (n // 10), lambda n: None),
    ("n/10 fun declarations", lambda n: "%dw 2.0\n" + "".join(f"fun f{i}(x) = x + {i}\n" for i in range(n // 10))
     + "output application/json\n---\nf1(1)", lambda n: None),
]


def timed(runtime, script, payload):
    start = time.perf_counter()
    runtime.execute(script, payload, render_output=False)
    return time.perf_counter() - start


def main():
    n = 2_000 if "--quick" in sys.argv else 10_000
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    print(f"seconds at n = {n:,} and 10n; ratio near 10 is linear, near 100 quadratic")
    print(f"  {'idiom':32} {'n':>9} {'10n':>9} {'ratio':>7}")
    for name, script, payload in IDIOMS:
        small = timed(runtime, script(n), payload(n))
        large = timed(runtime, script(10 * n), payload(10 * n))
        print(f"  {name:32} {small:9.4f} {large:9.4f} {large / small:7.1f}")


if __name__ == "__main__":
    main()
