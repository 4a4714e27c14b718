"""Scripts run from many Python threads at once give what one thread gives,
on one shared runtime or on one runtime each."""
import json
import signal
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


# ---- signals while another thread runs a long call ----

# A worker's call on Python objects holds the interpreter lock, yet the main
# thread must still run a signal handler promptly: Ctrl-C's handler raises
# KeyboardInterrupt in the main thread, which is waiting for the worker. The
# signal comes from the kernel's timer (a thread sending it would need the
# lock itself) and only the main thread takes it.
SLOW = HEADER + "sum((1 to payload.n) map ((i) -> ((1 to 300) reduce ((j, a = 0) -> a + j))))"
SLOW_N = 8000


def slow_call(runtime, kind):
    if kind == "text":
        return runtime.execute(SLOW, json.dumps({"n": SLOW_N}), payload_format="json")
    if kind == "objects":
        return runtime.execute(SLOW, {"n": SLOW_N})
    # Not plain data (a tuple): converted in full, and run the same way.
    return runtime.execute(SLOW, {"n": SLOW_N, "t": (1,)})


@pytest.fixture
def alarm_is_ctrl_c():
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("kind", ["objects", "not plain objects", "text"])
def test_ctrl_c_reaches_the_main_thread_while_a_worker_runs_a_long_call(alarm_is_ctrl_c, kind):
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    expected = slow_call(runtime, kind)
    finished = []
    done = threading.Event()

    def work():
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})
        started = time.monotonic()
        try:
            finished.append(slow_call(runtime, kind))
            finished.append(time.monotonic() - started)
        finally:
            done.set()

    delay = 0.1
    worker = threading.Thread(target=work)
    due = time.monotonic() + delay
    signal.setitimer(signal.ITIMER_REAL, delay)
    arrived = None
    try:
        worker.start()
        worker.join()
        # A late interrupt still comes here, not in the code after the test.
        time.sleep(5)
    except KeyboardInterrupt:
        arrived = time.monotonic()
    # An interrupted join() may leave the thread looking finished (3.11).
    done.wait()
    assert finished[0] == expected
    assert finished[1] > delay, "the call ended before the signal: make it longer"
    assert arrived is not None
    latency = arrived - due
    assert latency < 0.05, f"KeyboardInterrupt came {latency * 1000:.0f} ms after the signal"


def test_signal_handlers_keep_running_while_a_worker_converts_a_large_result():
    # The run itself leaves the lock for a text payload; making a large
    # result into Python objects needs it, and must still let the main
    # thread in. A handler that returns is called for every tick of a timer
    # throughout; each tick must be handled within 50 ms.
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    doc = json.dumps([{"a": i, "b": [i, str(i)]} for i in range(300_000)])
    script = HEADER + "payload"
    expected = runtime.execute(script, doc, payload_format="json", render_output=False)
    handled = []
    done = threading.Event()
    finished = []

    def work():
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})
        try:
            finished.append(runtime.execute(script, doc, payload_format="json", render_output=False))
        finally:
            finished.append(time.monotonic())
            done.set()

    tick = 0.02
    previous = signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(time.monotonic()))
    try:
        start = time.monotonic()
        signal.setitimer(signal.ITIMER_REAL, tick, tick)
        threading.Thread(target=work).start()
        done.wait()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert finished[0] == expected
    # Ticks that came while one was waiting are handled in one call: each
    # call is late by the time since the oldest of them.
    latencies, next_tick = [], 1
    for at in handled:
        if at > finished[1]:
            break
        latencies.append(at - (start + next_tick * tick))
        next_tick = int((at - start) / tick) + 1
    assert len(latencies) >= 5, "the call was too short to measure"
    assert max(latencies) < 0.05, f"a handler waited {max(latencies) * 1000:.0f} ms"
