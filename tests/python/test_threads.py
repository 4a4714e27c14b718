"""Scripts run from many Python threads at once give what one thread gives,
on one shared runtime or on one runtime each."""
import json
import threading
import time

import pytest

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime

HEADER = "%dw 2.0\noutput application/json\n---\n"
ORDERS = [{"id": i, "name": f"n{i}", "k": f"k{i % 7}", "price": i % 13 + 0.5} for i in range(300)]

# script, payload, keyword arguments
CASES = [
    (HEADER + 'payload map {id: $.id, n: $.name ++ "!"} orderBy -$.id', ORDERS, {}),
    (HEADER + "payload groupBy $.k mapObject (v, k) -> {(k): sizeOf(v)}", ORDERS, {}),
    (HEADER + "payload reduce ((x, acc = []) -> acc ++ [x.price * 2])", ORDERS, {"render_output": False}),
    ("%dw 2.0\noutput application/xml\n---\nroot: {a: payload.a, b: vars.x}", {"a": 1}, {"vars": {"x": "y"}}),
    # Text payloads run without the interpreter lock.
    (HEADER + "payload filter ($.id mod 3 == 0) map $.name", json.dumps(ORDERS), {"payload_format": "json"}),
    (HEADER + "{n: sizeOf(payload), v: vars.v}", "a,b\n1,2\n3,4\n", {"payload_format": "csv", "vars": {"v": [1]}}),
    (HEADER + "payload.a.b", "<a><b>x</b></a>", {"payload_format": "xml", "render_output": False}),
    (HEADER + 'fail("no " ++ payload.a)', '{"a": "way"}', {"payload_format": "json"}),
]


def outcome(runtime, k):
    script, payload, kwargs = CASES[k]
    try:
        return runtime.execute(script, payload, **kwargs)
    except DataWeaveEvaluationError as exc:
        return ("error", str(exc))


@pytest.fixture(scope="module")
def expected():
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    return [outcome(runtime, k) for k in range(len(CASES))]


@pytest.mark.parametrize("shared", [True, False], ids=["shared runtime", "runtime per thread"])
def test_eight_threads_agree_with_one(expected, shared):
    common = VellDataWeaveRuntime(allow_legacy_fallback=False)
    mismatches = []
    start = threading.Barrier(8)

    def worker(offset):
        runtime = common if shared else VellDataWeaveRuntime(allow_legacy_fallback=False)
        start.wait()
        for i in range(60):
            k = (i + offset) % len(CASES)
            got = outcome(runtime, k)
            if got != expected[k]:
                mismatches.append((k, got))

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert mismatches == []
    assert expected[-1] == ("error", expected[-1][1]) and "no way" in expected[-1][1]


def test_other_threads_run_while_a_text_payload_is_transformed():
    # A thread that only counts keeps counting while another thread is inside
    # the engine on a text payload; with the lock held it would stall until
    # the call returned (apart from one switch interval at the edges).
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    doc = json.dumps([{"a": i, "b": "x" * 10} for i in range(100_000)])
    script = HEADER + "payload map {a: $.a + 1, b: upper($.b)}"
    runtime.execute(script, doc, payload_format="json")
    state = {"n": 0, "stop": False}

    def count():
        while not state["stop"]:
            state["n"] += 1

    counts = {}

    def run():
        counts["before"] = state["n"]
        start = time.perf_counter()
        runtime.execute(script, doc, payload_format="json")
        counts["seconds"] = time.perf_counter() - start
        counts["after"] = state["n"]

    counter = threading.Thread(target=count)
    counter.start()
    time.sleep(0.05)
    rate = state["n"] / 0.05  # counts per second, about
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    state["stop"] = True
    counter.join()
    assert counts["after"] - counts["before"] > 0.25 * rate * counts["seconds"]
