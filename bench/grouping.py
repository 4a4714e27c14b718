"""Cost of groupBy, orderBy, distinctBy and the joins as the input grows.

Runs each function over 10,000 and 100,000 records, and joins 10,000 by
10,000 rows, through prefix calls. Time per element should stay about flat
from one size to the next (n log n for orderBy); a quadratic path shows up as
a tenfold jump.

    python bench/grouping.py
"""
import random

from kolm import VellDataWeaveRuntime
from timing import best_of

HEADER = "%dw 2.0\noutput application/json\n---\n"
COUNTRIES = ["NL", "BE", "DE", "FR", "ES", "IT", "PT", "SE", "NO", "DK"]
SIZES = [10_000, 100_000]


def records(n, seed=1):
    rng = random.Random(seed)
    return [
        {
            "id": i,
            "country": COUNTRIES[rng.randrange(len(COUNTRIES))],
            "score": rng.randrange(1_000_000),
            "email": f"user{rng.randrange(n // 2)}@example.com",
        }
        for i in range(n)
    ]


CASES = [
    ("groupBy country", "groupBy(payload, (o) -> o.country)"),
    ("groupBy email (many groups)", "groupBy(payload, (o) -> o.email)"),
    ("orderBy score", "orderBy(payload, (o) -> o.score)"),
    ("orderBy email", "orderBy(payload, (o) -> o.email)"),
    ("distinctBy email", "distinctBy(payload, (o) -> o.email)"),
    ("distinctBy {country, email}", "distinctBy(payload, (o) -> {c: o.country, e: o.email})"),
]

JOINS = [
    ("join 10k x 10k", "join(payload.l, payload.r, (l) -> l.id, (r) -> r.key)"),
    ("outerJoin 10k x 10k", "outerJoin(payload.l, payload.r, (l) -> l.id, (r) -> r.key)"),
]



def measure(runtime, label, body, payload, elements):
    script = HEADER + body
    run = lambda: runtime.execute(script, payload, render_output=False)  # noqa: E731
    try:
        run()
    except Exception as error:  # an engine without the function: report, go on
        print(f"  {label:<32} failed: {str(error)[:100]}")
        return
    best, median = best_of(3, run)
    print(
        f"  {label:<32} n={elements:>7}  best {best * 1e3:9.1f} ms  median {median * 1e3:9.1f} ms"
        f"  {best / elements * 1e9:8.0f} ns/element"
    )


def main():
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    for label, body in CASES:
        for n in SIZES:
            measure(runtime, label, body, records(n), n)
    rng = random.Random(2)
    n = 10_000
    # Every left row meets about one right row with its key.
    left = [{"id": i, "v": i} for i in range(n)]
    right = [{"key": rng.randrange(n + n // 10), "w": j} for j in range(n)]
    for label, body in JOINS:
        measure(runtime, label, body, {"l": left, "r": right}, 2 * n)


if __name__ == "__main__":
    main()
