"""Throughput of one thread against two, each transforming its own text
documents (a payload given as JSON text with `payload_format`): the engine
releases the interpreter lock while it reads, runs and renders, so two
threads should come close to twice the work of one on two cores.

    python bench/threads.py            # 8 documents per thread of about 1 MB
    python bench/threads.py --quick    # 4 documents per thread
"""
import json
import sys
import threading
import time

from kolm import VellDataWeaveRuntime

SCRIPT = """%dw 2.0
output application/json
---
payload filter ($.status == "open") map {
  id: $.id,
  customer: upper($.customer),
  total: $.items reduce ((item, acc = 0) -> acc + item.price * item.qty),
  tags: $.tags joinBy ","
} orderBy -$.total
"""


def document(seed, n=4000):
    return json.dumps([
        {"id": seed * n + i, "customer": f"customer {i % 97}", "status": ["open", "closed"][i % 2],
         "items": [{"sku": f"s{j}", "price": (i * j) % 50 + 0.5, "qty": j + 1} for j in range(1 + i % 5)],
         "tags": [f"t{i % 7}", f"u{i % 3}"]}
        for i in range(n)])


def work(runtime, docs, out):
    for text in docs:
        out.append(len(runtime.execute(SCRIPT, text, payload_format="json")))


def run(threads, docs_per_thread):
    docs = [document(k) for k in range(threads * docs_per_thread)]
    runtimes = [VellDataWeaveRuntime(allow_legacy_fallback=False) for _ in range(threads)]
    for runtime in runtimes:  # warm each runtime's prepared script
        runtime.execute(SCRIPT, docs[0], payload_format="json")
    outs = [[] for _ in range(threads)]
    workers = [threading.Thread(target=work, args=(runtimes[t], docs[t::threads], outs[t])) for t in range(threads)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = time.perf_counter() - start
    assert sum(len(o) for o in outs) == len(docs)
    return len(docs) / elapsed, sum(len(d) for d in docs) / elapsed / 1e6


def best(threads, docs_per_thread, rounds=3):
    """The best of a few rounds: other work on the machine only ever slows a round."""
    return max((run(threads, docs_per_thread) for _ in range(rounds)), key=lambda r: r[0])


def main():
    per_thread = 4 if "--quick" in sys.argv else 8
    one_docs, one_mb = best(1, per_thread * 2)
    two_docs, two_mb = best(2, per_thread)
    print(f"1 thread : {one_docs:6.1f} documents/s  {one_mb:6.1f} MB/s")
    print(f"2 threads: {two_docs:6.1f} documents/s  {two_mb:6.1f} MB/s")
    print(f"speed-up : {two_docs / one_docs:.2f}x")


if __name__ == "__main__":
    main()
