"""Cost of the string functions whose naive forms are quadratic.

Times levenshteinDistance and hammingDistance on two 5,000-character strings,
and repeat, leftPad and `replace ... with` each producing about 10 MB. The
infix forms are used so that the calls go straight to the built-ins.

    python bench/string_functions.py
"""

from kolm import VellDataWeaveRuntime
from timing import best_of

HEADER = "%dw 2.0\noutput application/json\n---\n"
SIZE = 10_000_000


def text(n, step):
    # Deterministic, not periodic in a small window, with some non-ASCII.
    return "".join("abcdefghijklmnopqrstuvwxyzñé"[(i * step) % 28] for i in range(n))


CASES = [
    ("levenshteinDistance 5k x 5k", "payload.a levenshteinDistance payload.b",
     {"a": text(5000, 7), "b": text(5000, 11)}),
    ("hammingDistance 5k x 5k", "payload.a hammingDistance payload.b",
     {"a": text(5000, 7), "b": text(5000, 11)}),
    ("repeat -> 10 MB", f"payload.s repeat {SIZE // 10}", {"s": "abcdefghij"}),
    ("leftPad -> 10 MB", f"payload.s leftPad {SIZE}", {"s": "x"}),
    ("replace text, 10 MB", 'payload.s replace "-" with "+"', {"s": "abc-defgh-" * (SIZE // 10)}),
    ("replace regex, 10 MB", 'payload.s replace /(-)d/ with "$1D"', {"s": "abc-defgh-" * (SIZE // 10)}),
]



def main():
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    for label, body, payload in CASES:
        script = HEADER + body
        run = lambda: runtime.execute(script, payload, render_output=False)  # noqa: E731
        try:
            result = run()
        except Exception as error:  # an engine without the function: report, go on
            print(f"  {label:<30} failed: {error}")
            continue
        size = len(result) if isinstance(result, str) else result
        best, median = best_of(5, run)
        print(f"  {label:<30} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms  result {size}")


if __name__ == "__main__":
    main()
