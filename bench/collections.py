"""Cost per element of map, filter and reduce over 10,000 and 100,000 records.

Each body is timed in a form the fast path reads straight off the element
and in one that goes through the general evaluator. A script that only
returns the payload's size gives the fixed cost of handing the payload over,
which is subtracted before dividing by the number of records.

    python bench/collections.py
"""

from kolm import VellDataWeaveRuntime
from timing import best_of

HEADER = "%dw 2.0\noutput application/json\n---\n"

CASES = [
    ("map, field object (fast)", "map(payload, (r) -> {id: r.id, name: r.name})"),
    ("map, arithmetic (general)", "map(payload, (r) -> r.price * 2)"),
    ("map, nested sum (fast)", "map(payload, (r) -> sum(r.lines map (l) -> l.qty))"),
    ("filter, boolean field (fast)", "filter(payload, (r) -> r.active == true)"),
    ("filter, comparison (general)", "filter(payload, (r) -> r.price > 50)"),
    ("reduce, running sum", "reduce(payload, (r, acc = 0) -> acc + r.price)"),
]


def records(n):
    return [
        {
            "id": i,
            "name": f"item-{i}",
            "price": (i * 37) % 100,
            "active": i % 3 != 0,
            "lines": [{"qty": i % 5}, {"qty": 1}],
        }
        for i in range(n)
    ]



def main():
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    for n in (10_000, 100_000):
        payload = records(n)
        runs = 5 if n <= 10_000 else 3

        def timed(body):
            script = HEADER + body
            return best_of(runs, lambda: runtime.execute(script, payload, render_output=False))

        try:
            base, _ = timed("sizeOf(payload)")
        except Exception:  # no sizeOf: report whole times
            base = 0.0
        print(f"{n} records (handing the payload over: {base * 1e3:.1f} ms)")
        for label, body in CASES:
            try:
                best, median = timed(body)
            except Exception as error:  # an engine without the function: report, go on
                print(f"  {label:<30} failed: {error}")
                continue
            per = max(best - base, 0.0) / n
            print(f"  {label:<30} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms"
                  f"  {per * 1e9:8.0f} ns/element")


if __name__ == "__main__":
    main()
