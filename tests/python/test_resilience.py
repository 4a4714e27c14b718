"""The engine at its edges: deep values on small thread stacks, memory
exhaustion, engine stacks of finished threads, Ctrl-C, and number text on the
command line.

Anything that can crash or exhaust the machine runs in a child process, so a
segfault or an abort fails one test (negative or non-zero return code)
instead of killing pytest.
"""

import itertools
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from kolm import VellDataWeaveRuntime

IDENTITY = "%dw 2.0\noutput application/json\n---\npayload"
SMALL = "%dw 2.0\noutput application/json\n---\n{a: 1 + 1}"
SMALL_TEXT = '{"a":2}'
DOUBLING = (
    "%dw 2.0\noutput application/json\n"
    "fun f(s, n) = if (n == 0) s else f(s ++ s, n - 1)\n---\n"
    'sizeOf(f("ab", 40))'
)
BIG_RANGE = "%dw 2.0\noutput application/json\n---\nsizeOf(1 to 50000000)"

CLEAR_ERRORS = {"MemoryError", "DataWeaveEvaluationError", "NotImplementedError", "UnsupportedFeatureError"}


# Under AddressSanitizer (scripts/sanitize.sh) the address space is mostly
# reserved shadow memory and freed memory is held back for a while, so
# address-space caps and resident-size budgets measure the sanitizer.
memory_measured = pytest.mark.skipif(
    bool(os.environ.get("KOLM_SANITIZED")), reason="memory caps and budgets do not hold under the sanitizer"
)


def run_child(code, *args, timeout=120):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def report(proc):
    return (
        f"return code {proc.returncode}\n"
        f"--- stdout (tail) ---\n{proc.stdout[-3000:]}\n"
        f"--- stderr (tail) ---\n{proc.stderr[-3000:]}"
    )


# ---- deep values on small thread stacks ----

STACKS_KIB = [32, 64, 256]
DEPTHS = [50, 160, 255, 1000, 100_000]
KINDS = ["dict", "list"]
ROUTES = ["payload", "vars"]
MODES = ["render", "objects"]
DEEP_ERRORS = {"RecursionError", "DataWeaveEvaluationError", "ValueError", "MemoryError"}

# One child per stack size runs every case in fresh threads of that size and
# prints "<route> <kind> <depth> <mode> <outcome>" per case; the checks of the
# result run on the main thread, whose stack is not the one under test.
DEEP_CHILD = """
    import faulthandler, sys, threading
    faulthandler.enable()
    from kolm import VellDataWeaveRuntime

    stack = int(sys.argv[1])
    scripts = {
        "payload": "%%dw 2.0\\noutput application/json\\n---\\npayload",
        "vars": "%%dw 2.0\\noutput application/json\\n---\\nvars.v",
    }
    rt = VellDataWeaveRuntime(allow_legacy_fallback=False)

    def build(kind, depth):
        p = None
        for _ in range(depth):
            p = {"a": p} if kind == "dict" else [p]
        return p

    def text_of(kind, depth):
        opening, closing = ('{"a":', "}") if kind == "dict" else ("[", "]")
        return opening * depth + "null" + closing * depth

    def nesting(value, kind):
        # A loop, not recursion: the check must not hit the limit under test.
        depth = 0
        while value is not None:
            if kind == "dict":
                if not (isinstance(value, dict) and list(value) == ["a"]):
                    return -1
                value = value["a"]
            else:
                if not (isinstance(value, list) and len(value) == 1):
                    return -1
                value = value[0]
            depth += 1
        return depth

    threading.stack_size(stack)
    for route in %(routes)r:
        for kind in %(kinds)r:
            for depth in %(depths)r:
                value = build(kind, depth)
                call = (value, None) if route == "payload" else (None, {"v": value})
                for mode in %(modes)r:
                    box = []

                    def work():
                        try:
                            box.append(rt.execute(scripts[route], *call, render_output=mode == "render"))
                        except BaseException as exc:
                            box.append(exc)

                    worker = threading.Thread(target=work)
                    worker.start()
                    worker.join()
                    result = box[0] if box else None
                    if isinstance(result, BaseException):
                        outcome = "err:" + type(result).__name__
                    elif mode == "render":
                        outcome = "ok" if result == text_of(kind, depth) else "wrong"
                    else:
                        outcome = "ok" if nesting(result, kind) == depth else "wrong"
                    print(route, kind, depth, mode, outcome, flush=True)
                    del box, result
""" % {"routes": ROUTES, "kinds": KINDS, "depths": DEPTHS, "modes": MODES}


def must_succeed(stack_kib, depth):
    # Python's own json.dumps manages these nestings on such a thread.
    return depth <= 50 or (depth <= 160 and stack_kib >= 64)


@pytest.mark.parametrize("stack_kib", STACKS_KIB)
def test_deep_values_on_small_thread_stacks_never_crash(stack_kib):
    proc = run_child(DEEP_CHILD, stack_kib * 1024)
    assert proc.returncode == 0, report(proc)

    outcomes = {}
    for line in proc.stdout.splitlines():
        route, kind, depth, mode, outcome = line.split()
        outcomes[route, kind, int(depth), mode] = outcome
    cases = set(itertools.product(ROUTES, KINDS, DEPTHS, MODES))
    assert set(outcomes) == cases, report(proc)

    wrong = []
    for (route, kind, depth, mode), outcome in sorted(outcomes.items()):
        if must_succeed(stack_kib, depth):
            allowed = {"ok"}
        else:
            allowed = {"ok"} | {"err:" + name for name in DEEP_ERRORS}
        if outcome not in allowed:
            wrong.append(f"{route} {kind} depth={depth} {mode}: {outcome}")
    assert not wrong, "\n".join(wrong)


# ---- memory exhaustion and size limits ----

# Runs one script, then a small one on the same runtime object. The address
# space cap goes on before the import so the engine runs entirely under it.
MEMORY_CHILD = """
    import resource, sys
    cap = int(sys.argv[2])
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    from kolm import VellDataWeaveRuntime

    rt = VellDataWeaveRuntime(allow_legacy_fallback=False)
    try:
        print("result", rt.execute(sys.argv[1], None), flush=True)
    except Exception as exc:
        print("error", type(exc).__name__, str(exc).replace("\\n", " "), flush=True)
    print("after", rt.execute(%r, None), flush=True)
""" % SMALL


def memory_child(script, cap_gib, timeout=120):
    proc = run_child(MEMORY_CHILD, script, cap_gib * 1024**3, timeout=timeout)
    assert proc.returncode == 0, report(proc)
    assert "terminate called" not in proc.stderr, report(proc)
    lines = proc.stdout.splitlines()
    assert len(lines) == 2 and lines[1] == "after " + SMALL_TEXT, report(proc)
    return lines[0]


@pytest.mark.parametrize("argument", ["payload", "vars"])
def test_running_out_of_stack_is_not_handed_to_the_fallback(argument):
    # A fallback would only run the same request again and fail the same way.
    deep = []
    for _ in range(5000):
        deep = [deep]
    runtime = VellDataWeaveRuntime()
    with pytest.raises(RecursionError):
        if argument == "payload":
            runtime.execute(IDENTITY, deep)
        else:
            runtime.execute(IDENTITY, None, {"v": deep})
    assert runtime.execute(SMALL, None) == SMALL_TEXT


@memory_measured
@pytest.mark.parametrize(
    "script, fine_result",
    [
        # A lazy range may count itself without being built.
        (BIG_RANGE, "result 50000000"),
        (DOUBLING, None),
    ],
    ids=["big-range", "doubling"],
)
def test_running_out_of_memory_is_an_error_and_the_runtime_survives(script, fine_result):
    first = memory_child(script, cap_gib=3)
    if first != fine_result:
        kind, name = first.split(" ", 2)[:2]
        assert kind == "error" and name in CLEAR_ERRORS, first


@memory_measured
def test_runaway_string_growth_stops_at_a_size_limit_quickly():
    # The 8 GiB cap is a safety net far above any sane value limit: it keeps
    # an engine without a limit from taking down the host; a cap hit shows
    # up as an error that does not name the limit.
    try:
        first = memory_child(DOUBLING, cap_gib=8, timeout=20)
    except subprocess.TimeoutExpired:
        pytest.fail("string doubling still running after 20 s: no size limit")
    kind, name, message = first.split(" ", 2)
    assert kind == "error" and name in CLEAR_ERRORS, first
    assert "limit" in message.lower(), first


# With the C heap used up, the engine's allocation failure is thrown and
# caught in C++; the throw must find the runtime's per-thread storage ready,
# or the dynamic linker aborts the process making it. A thread that has run
# the engine before but never thrown is the case; each round fills the heap
# through malloc itself (Python's own allocator keeps memory of its own), runs
# a script that allocates, then frees the heap again.
HEAP_FULL_CHILD = """
    import ctypes, resource, sys, threading
    resource.setrlimit(resource.RLIMIT_AS, (1200 * 1024**2,) * 2)
    from kolm import VellDataWeaveRuntime

    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    blocks = (ctypes.c_void_p * 1_000_000)()
    rt = VellDataWeaveRuntime(allow_legacy_fallback=False)
    SCRIPT = "%dw 2.0\\noutput application/json\\n---\\n(1 to 200000) map {a: $, b: [$, $ + 1]}"

    def round_with_the_heap_full():
        rt.execute("%dw 2.0\\noutput application/json\\n---\\n1", None)
        n = 0
        for size in (1 << 24, 1 << 20, 1 << 16, 1 << 12, 1 << 8, 16):
            while n < len(blocks) and (p := libc.malloc(size)):
                blocks[n] = p
                n += 1
        try:
            rt.execute(SCRIPT, None)
            outcome = "finished"
        except MemoryError:
            outcome = "MemoryError"
        for i in range(n):
            libc.free(blocks[i])
        print(outcome, flush=True)

    # The threads start first: with the heap full once, there may be no
    # room for a thread's stack.
    turns = [threading.Event() for _ in range(2)]

    def worker(turn):
        turn.wait()
        round_with_the_heap_full()

    workers = [threading.Thread(target=worker, args=(turn,)) for turn in turns]
    for w in workers:
        w.start()
    for turn, w in zip(turns, workers):
        round_with_the_heap_full()
        turn.set()
        w.join()
"""


@memory_measured
def test_an_allocation_failure_with_the_heap_full_is_a_memory_error():
    proc = run_child(HEAP_FULL_CHILD, timeout=60)
    assert proc.returncode == 0, report(proc)
    assert proc.stdout.split() == ["MemoryError"] * 4, report(proc)


# ---- engine stacks under an address-space limit ----

# Services often run under `ulimit -v`. Twelve threads, alive together, each
# run a recursion deeper than a thread's own 8 MiB stack holds, with a text
# payload (run in parallel, without the interpreter lock) and with Python
# objects; every one must give what the main thread gives.
LIMITED_THREADS_CHILD = """
    import resource, threading
    resource.setrlimit(resource.RLIMIT_AS, (4 * 1024**3,) * 2)
    from kolm import VellDataWeaveRuntime

    SCRIPT = ("%dw 2.0\\noutput application/json\\n"
              "fun down(n) = if (n == 0) 0 else 1 + down(n - 1)\\n---\\ndown(5000)")
    rt = VellDataWeaveRuntime(allow_legacy_fallback=False)

    def run(text):
        try:
            if text:
                return rt.execute(SCRIPT, "null", payload_format="json")
            return rt.execute(SCRIPT, None)
        except Exception as exc:
            return type(exc).__name__ + ": " + str(exc)

    print("main", run(True), run(False), flush=True)
    together = threading.Barrier(12)
    results = []

    def work(k):
        together.wait()
        results.append(run(k % 2 == 0))
        results.append(run(k % 2 == 1))
        together.wait()

    workers = [threading.Thread(target=work, args=(k,)) for k in range(12)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for result in sorted(set(results)):
        print(results.count(result), result, flush=True)
"""


@memory_measured
def test_threads_under_an_address_space_limit_agree_with_the_main_thread():
    proc = run_child(LIMITED_THREADS_CHILD, timeout=60)
    assert proc.returncode == 0, report(proc)
    assert proc.stdout.splitlines() == ["main 5000 5000", "24 5000"], report(proc)


# With no room left for an engine stack, a call says so instead of running
# on whatever stack its thread has; once there is room again, calls run.
NO_ROOM_CHILD = """
    import resource
    from kolm import VellDataWeaveRuntime

    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (size + 4 * 1024**2, resource.RLIM_INFINITY))
    rt = VellDataWeaveRuntime(allow_legacy_fallback=False)
    try:
        print("result", rt.execute(%r, None), flush=True)
    except MemoryError as exc:
        print("MemoryError", exc, flush=True)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print("after", rt.execute(%r, None), flush=True)
""" % (SMALL, SMALL)


@memory_measured
def test_no_room_for_an_engine_stack_is_a_memory_error_that_says_so():
    proc = run_child(NO_ROOM_CHILD, timeout=60)
    assert proc.returncode == 0, report(proc)
    first, after = proc.stdout.splitlines()
    assert first.startswith("MemoryError ") and "engine stack" in first, report(proc)
    assert after == "after " + SMALL_TEXT


# ---- engine stacks of finished threads ----

# Checks every 50 threads and stops early: a leaked stack per thread costs
# megabytes, so a leaking engine would otherwise use gigabytes here.
THREADS_CHILD = """
    import threading
    from kolm import VellDataWeaveRuntime

    SCRIPT = ("%dw 2.0\\noutput application/json\\n"
              "fun down(n) = if (n == 0) 0 else 1 + down(n - 1)\\n---\\ndown(3000)")
    rt = VellDataWeaveRuntime(allow_legacy_fallback=False)
    results = []

    def rss():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024

    def maps():
        with open("/proc/self/maps") as lines:
            return sum(1 for _ in lines)

    def run_threads(n):
        for _ in range(n):
            worker = threading.Thread(target=lambda: results.append(rt.execute(SCRIPT, None)))
            worker.start()
            worker.join()

    run_threads(5)
    rss0, maps0 = rss(), maps()
    done = 0
    while done < 1000:
        run_threads(50)
        done += 50
        rss_growth, maps_growth = rss() - rss0, maps() - maps0
        if rss_growth >= 100 * 1024**2 or maps_growth >= 50:
            break
    print(done, rss_growth, maps_growth, len(results) - 5, sum(r != "3000" for r in results))
"""


@memory_measured
def test_engine_stacks_of_finished_threads_are_released():
    proc = run_child(THREADS_CHILD)
    assert proc.returncode == 0, report(proc)
    done, rss_growth, maps_growth, ran, wrong = map(int, proc.stdout.split())
    assert (ran, wrong) == (done, 0), report(proc)
    assert rss_growth < 100 * 1024**2, f"RSS grew {rss_growth / 1024**2:.0f} MiB after {done} threads"
    assert maps_growth < 50, f"{maps_growth} new memory mappings after {done} threads"
    assert done == 1000


# ---- Ctrl-C ----

# About 8 s of evaluation on the current engine, in little memory.
LONG = (
    "%dw 2.0\noutput application/json\n---\n"
    "sum((1 to 6000) map ((i) -> ((1 to 6000) reduce ((j, a = 0) -> a + j))))"
)

INTERRUPT_CHILD = """
    import time
    from kolm import VellDataWeaveRuntime

    rt = VellDataWeaveRuntime(allow_legacy_fallback=False)
    print("started", flush=True)
    try:
        rt.execute(%r, None)
        print("finished", time.time(), flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.time(), flush=True)
    print("after", rt.execute(%r, None), flush=True)
""" % (LONG, SMALL)


def test_ctrl_c_interrupts_a_long_evaluation_promptly():
    # The signal comes from this process, not a thread in the child: the
    # engine may hold the GIL, which would stall a timer thread there.
    proc = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(INTERRUPT_CHILD)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert proc.stdout.readline() == "started\n"
        time.sleep(0.3)
        sent = time.time()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    assert proc.returncode == 0, f"return code {proc.returncode}\n{out}\n{err[-3000:]}"
    lines = out.splitlines()
    assert len(lines) == 2 and lines[0].startswith("interrupted "), out
    latency = float(lines[0].split()[1]) - sent
    assert latency < 0.5, f"KeyboardInterrupt came {latency:.2f} s after SIGINT"
    assert lines[1] == "after " + SMALL_TEXT


# ---- command line keeps the payload's JSON text ----


def run_cli(*args):
    return subprocess.run(
        [sys.executable, "-m", "kolm", *map(str, args)],
        capture_output=True,
        text=True,
        encoding="utf-8",
        timeout=120,
    )


@pytest.fixture
def identity_script(tmp_path):
    path = tmp_path / "identity.dwl"
    path.write_text(IDENTITY, encoding="utf-8")
    return path


@pytest.mark.parametrize(
    "payload",
    [
        '{"price": 1.50, "id": 12345678901234567890.5}',
        "[1e3, -0.0, 1.0E-7, 100, 0.10]",
        '{"a": 1, "a": 2}',
        '{"a": 1, "b": {"a": 2, "a": 3}}',
    ],
    ids=["decimals", "number-forms", "repeated-key", "nested-repeated-key"],
)
def test_cli_payload_reads_as_the_engine_reads_json(tmp_path, identity_script, payload):
    path = tmp_path / "payload.json"
    path.write_text(payload, encoding="utf-8")
    engine = VellDataWeaveRuntime(allow_legacy_fallback=False)
    expected = engine.execute(IDENTITY, payload, payload_format="json")
    proc = run_cli(identity_script, path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.rstrip("\n") == expected.rstrip("\n")


def test_cli_keeps_decimal_text_exactly(tmp_path, identity_script):
    path = tmp_path / "payload.json"
    path.write_text('{"price": 1.50, "id": 12345678901234567890.5}', encoding="utf-8")
    proc = run_cli(identity_script, path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.rstrip("\n") == '{"price":1.50,"id":12345678901234567890.5}'
