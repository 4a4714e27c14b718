"""Reading and writing XML documents of 1, 10 and 50 MB: the time per MB
should not grow with the size.

    python bench/xml.py [--quick]     # --quick: 1 and 10 MB
"""
import sys

from kolm import VellDataWeaveRuntime
from timing import timed

READ = "%dw 2.0\n---\nsizeOf(payload.orders.*order)"
ROUND_TRIP = "%dw 2.0\noutput application/xml\n---\npayload"


def document(megabytes):
    order = ('<order id="{i}" status="shipped"><customer country="NL">Customer {i} &amp; Co</customer>'
             '<line sku="A-{i}" qty="2"/><line sku="B-{i}" qty="1"/><note><![CDATA[fragile <glass>]]></note></order>')
    one = len(order.format(i=100000))
    count = megabytes * 1024 * 1024 // one
    return "<orders>" + "".join(order.format(i=i) for i in range(count)) + "</orders>", count


def main():
    sizes = (1, 10) if "--quick" in sys.argv else (1, 10, 50)
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    print("milliseconds per MB")
    print(f"  {'size MB':>8} {'read':>10} {'read + write':>13}")
    for mb in sizes:
        xml, count = document(mb)
        seconds, n = timed(lambda: runtime.execute(READ, xml, payload_format="xml"))
        assert n == count
        both, _ = timed(lambda: runtime.execute(ROUND_TRIP, xml, payload_format="xml"))
        print(f"  {mb:8} {seconds / mb * 1000:10.1f} {both / mb * 1000:13.1f}")


if __name__ == "__main__":
    main()
