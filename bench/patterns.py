"""match and update over 10,000 and 100,000 records: the time per record
should not grow with the count.

    python bench/patterns.py [--quick]     # --quick: 10,000 only, then 100,000 once
"""
import sys

from kolm import VellDataWeaveRuntime
from timing import best_of

MATCH = """%dw 2.0
output application/json
---
payload map (r) -> r match {
  case x if x.kind == "refund" -> "refunds"
  case x if (x.ref default "") matches /INV-(\\d{4})-(\\d+)/ -> "invoices"
  case x if x.amount is Number -> "payments"
  else -> "manual"
}
"""

UPDATE = """%dw 2.0
output application/json
---
payload map (r) -> r update {
  case e at .customer.email -> lower(e)
  case .status if (r.id mod 7) == 0 -> "review"
  case q at .lines[-1].qty -> q * 2
  case .notes! -> "seen"
}
"""

MASK = """%dw 2.0
output application/json
---
payload mask "card" with "****"
"""


def records(n):
    kinds = ["refund", "invoice", "payment", "other"]
    out = []
    for i in range(n):
        kind = kinds[i % 4]
        out.append({
            "id": i,
            "kind": kind,
            "ref": f"INV-2026-{i:06d}" if kind == "invoice" else None,
            "amount": i % 100 if kind == "payment" else str(i % 100),
            "status": "new",
            "customer": {"email": f"USER{i}@EXAMPLE.COM", "card": "4111111111111111"},
            "lines": [{"sku": "A", "qty": 1}, {"sku": "B", "qty": i % 5}],
        })
    return out


def main():
    sizes = (10_000, 100_000)
    runs = 1 if "--quick" in sys.argv else 3
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    print("microseconds per record (best of runs)")
    print(f"  {'records':>8} {'match':>8} {'update':>8} {'mask':>8}")
    for n in sizes:
        payload = records(n)
        row = []
        for script in (MATCH, UPDATE, MASK):
            best, _ = best_of(runs, lambda: runtime.execute(script, payload, render_output=False))
            row.append(best / n * 1e6)
        print(f"  {n:8} " + " ".join(f"{x:8.2f}" for x in row))


if __name__ == "__main__":
    main()
