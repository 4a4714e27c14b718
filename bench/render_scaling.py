"""Rendering cost per object must not grow with the size of the result.

Renders arrays of 10,000 and 100,000 order-like objects to compact and
indented JSON and prints the time per object for each size.

    python bench/render_scaling.py
"""

from kolm import VellDataWeaveRuntime
from timing import best_of


def records(n):
    return [
        {
            "id": i,
            "customer": {"name": f"Customer {i}", "email": f"c{i}@example.com", "country": "NZ"},
            "items": [{"sku": f"SKU-{i}-{k}", "qty": k + 1, "price": 9.99 + k} for k in range(3)],
            "status": "open" if i % 3 else "shipped",
            "tags": ["a", "b\u00e9"],
        }
        for i in range(n)
    ]



def main():
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    for directive in ("output application/json", "output application/json indent=2"):
        script = f"%dw 2.0\n{directive}\n---\npayload"
        print(directive)
        for n in (10_000, 100_000):
            payload = records(n)
            text_size = len(runtime.execute(script, payload))
            best, median = best_of(5, lambda: runtime.execute(script, payload))
            print(f"  {n:>7} objects  {text_size / 1e6:6.1f} MB  best {best * 1e3:8.1f} ms"
                  f"  median {median * 1e3:8.1f} ms  per object {best / n * 1e6:6.2f} us")


if __name__ == "__main__":
    main()
