"""Date arithmetic and date formatting over 10,000 and 100,000 values: the
time per value should stay flat (the last column near 1).

    python bench/dates.py
"""
from kolm import VellDataWeaveRuntime
from timing import best_of

HEADER = "%dw 2.0\noutput application/json\n---\n"

CASES = [
    ("date + days(n)", "(1 to {n}) map (|2020-01-01| + days($))"),
    ("format a date-time", '(1 to {n}) map ((|2020-01-01T10:00:00Z| + seconds($))'
                           ' as String {{format: "EEEE d MMMM uuuu HH:mm:ss XXX"}})'),
    ("parse a date", '(1 to {n}) map ((("2020-01-01" as Date) + days($ mod 365)) as String {{format: "dd/MM/uuuu"}}'
                     ' as Date {{format: "dd/MM/uuuu"}})'),
]


def main():
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    sizes = (10_000, 100_000)
    print(f"microseconds per value at {sizes[0]:,} and {sizes[1]:,} values")
    print(f"  {'case':22} {'short':>10} {'long':>10} {'long / short':>13}")
    for name, body in CASES:
        per_value = []
        for n in sizes:
            script = HEADER + body.format(n=n)
            runtime.execute(script, None)
            best, _ = best_of(3, lambda: runtime.execute(script, None))
            per_value.append(best / n * 1e6)
        print(f"  {name:22} {per_value[0]:10.2f} {per_value[1]:10.2f} {per_value[1] / per_value[0]:13.2f}")


if __name__ == "__main__":
    main()
