"""Ctrl-C stops every kind of long call within 50 ms: loops of the language,
long built-in calls over large texts, every reader and writer, and the walk
of a payload given as Python objects."""
import gc
import os
import signal
import subprocess
import sys
import time

import pytest

from kolm import VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)

AFTER = 0.3  # seconds into the call when SIGINT comes
WITHIN = 0.05  # how soon KeyboardInterrupt must follow

MB = 1 << 20
N_RECORDS = 50 * MB // 20  # records of about 20 bytes: a 50 MB document


def big_text():
    return "lorem ipsum dolor sit amet, " * (50 * MB // 28)


def without_gc(make):
    gc.disable()  # a million containers made at once: no collections meanwhile
    try:
        return make()
    finally:
        gc.enable()


PAYLOADS = {
    "none": lambda: None,
    "text": big_text,
    "json": lambda: "[" + '{"a":1,"b":"xyzw"},' * N_RECORDS + '{"a":1}]',
    "xml": lambda: "<r>" + '<i a="1">xyzw</i>' * N_RECORDS + "</r>",
    "csv": lambda: "a,b\n" + "1,xyzwxyzwxyzwxyzw\n" * N_RECORDS,
    "yaml": lambda: "- a: 1\n  b: xyzwxyzw\n" * N_RECORDS,
    "md": lambda: "| a | b |\n|---|---|\n" + "| 1 | xyzwxyzwx |\n" * N_RECORDS,
    # Each record the call reads is let go of before the call returns (tens
    # of nanoseconds each; more under the sanitizers).
    "records": lambda: [{"a": i, "b": "xyzw"} for i in range(300_000)],
    "long list": lambda: list(range(5_000_000)),
    "nested records": lambda: without_gc(
        lambda: [{"a": i, "c": [{"x": 1}, {"y": 2}, {"z": 3}, {"w": [4, 5]}]} for i in range(1_000_000)]),
}

# RECORDS: a list the script makes at once, for the writers to go through.
HEADER = ("%dw 2.0\nimport * from dw::core::Strings\noutput application/json\n"
          "var RECORDS = (1 to 200000) map {a: $, b: \"xyzw\"}\n---\n")

# (name, body, payload): each runs for many seconds if nothing stops it.
CASES = [
    # loops of the language
    ("map", "(1 to 100000) map ((i) -> sum((1 to 100000) map $))", "none"),
    ("filter", "(1 to 100000) map ((i) -> sizeOf((1 to 100000) filter ($ > i)))", "none"),
    ("reduce", "(1 to 100000) map ((i) -> (1 to 100000) reduce ((j, a = 0) -> a + j))", "none"),
    ("groupBy", "(1 to 100000) map ((i) -> sizeOf((1 to 100000) groupBy ($ mod 7)))", "none"),
    ("orderBy", "(1 to 100000) map ((i) -> sizeOf((1 to 100000) orderBy -$))", "none"),
    ("distinctBy", "(1 to 100000) map ((i) -> sizeOf((1 to 100000) distinctBy ($ mod 7)))", "none"),
    ("flatMap", "(1 to 100000) map ((i) -> sizeOf((1 to 100000) flatMap [$]))", "none"),
    ("mapObject", "(1 to 100000) map ((i) -> sizeOf({((1 to 100000) map {($): $})} mapObject {(upper($$)): $}))",
     "none"),
    ("recursion", "do { fun f(n) = if (n <= 0) 0 else 1 + f(n - 1) --- (1 to 1000000) map ((i) -> f(500)) }", "none"),
    ("range", "(1 to 1000000) map ((i) -> sizeOf((1 to 100) map ((j) -> sizeOf(1 to 100000000))))", "none"),
    # long built-in calls over a large text
    ("regex replace", 'sizeOf((1 to 1000) map ((i) -> sizeOf(payload replace /o/ with "0")))', "text"),
    ("text replace", 'sizeOf((1 to 1000) map ((i) -> sizeOf(payload replace "o" with "0")))', "text"),
    ("upper", "sizeOf((1 to 1000) map ((i) -> sizeOf(upper(payload))))", "text"),
    ("lower", "sizeOf((1 to 1000) map ((i) -> sizeOf(lower(payload))))", "text"),
    ("splitBy", 'sizeOf((1 to 1000) map ((i) -> sizeOf(payload splitBy " ")))', "text"),
    ("splitBy regex", "sizeOf((1 to 1000) map ((i) -> sizeOf(payload splitBy / /)))", "text"),
    ("scan", "sizeOf((1 to 1000) map ((i) -> sizeOf(payload scan /o/)))", "text"),
    ("repeat", 'sizeOf((1 to 1000) map ((i) -> sizeOf(repeat("abcd", 10000000))))', "none"),
    ("capitalize", "sizeOf((1 to 1000) map ((i) -> sizeOf(capitalize(payload))))", "text"),
    ("sizeOf", "sizeOf((1 to 100000) map ((i) -> sizeOf(payload ++ \"\")))", "text"),
    ("descendants", "sizeOf((1 to 1000) map ((i) -> sizeOf(RECORDS..a)))", "none"),
    # every reader
    ("read json", 'sizeOf((1 to 1000) map ((i) -> sizeOf(read(payload, "application/json"))))', "json"),
    ("read xml", 'sizeOf((1 to 1000) map ((i) -> sizeOf(read(payload, "application/xml"))))', "xml"),
    ("read csv", 'sizeOf((1 to 1000) map ((i) -> sizeOf(read(payload, "application/csv"))))', "csv"),
    ("read yaml", 'sizeOf((1 to 1000) map ((i) -> sizeOf(read(payload, "application/yaml"))))', "yaml"),
    ("read md", 'sizeOf((1 to 1000) map ((i) -> sizeOf(read(payload, "text/markdown"))))', "md"),
    # every writer
    ("write json", 'sizeOf((1 to 1000) map ((i) -> sizeOf(write(RECORDS, "application/json"))))', "none"),
    ("write xml", 'sizeOf((1 to 1000) map ((i) -> sizeOf(write({r: {i: RECORDS}}, "application/xml"))))', "none"),
    ("write csv", 'sizeOf((1 to 1000) map ((i) -> sizeOf(write(RECORDS, "application/csv"))))', "none"),
    ("write yaml", 'sizeOf((1 to 1000) map ((i) -> sizeOf(write(RECORDS, "application/yaml"))))', "none"),
    ("write md", 'sizeOf((1 to 1000) map ((i) -> sizeOf(write(RECORDS, "text/markdown"))))', "none"),
    # payloads of Python objects, walked and read where they lie
    ("walk a list", "(1 to 1000) map ((i) -> sizeOf(payload filter ($ > 5)))", "long list"),
    ("walk records", "(1 to 1000) map ((i) -> sizeOf(payload map (r) -> r.a))", "records"),
    ("descendants of records", "sizeOf((1 to 1000) map ((i) -> sizeOf(payload..a)))", "records"),
    ("write records", 'sizeOf((1 to 1000) map ((i) -> sizeOf(write(payload, "application/json"))))', "records"),
    ("records to xml", 'sizeOf((1 to 1000) map ((i) -> sizeOf(write({r: {i: payload}}, "application/xml"))))',
     "records"),
]


@pytest.fixture(scope="module")
def payloads():
    made = {}

    def get(name):
        if name not in made:
            made[name] = PAYLOADS[name]()
        return made[name]

    yield get
    made.clear()


# Sends SIGINT to a process after a delay and prints when it did: a process
# of its own, since no thread of the caller runs while a call holds the lock.
KILLER = """
import os, signal, sys, time
time.sleep(float(sys.argv[2]))
sent = time.time()
os.kill(int(sys.argv[1]), signal.SIGINT)
print(sent, flush=True)
"""


def interrupted_after(script, payload, after=AFTER):
    """Seconds from SIGINT to KeyboardInterrupt; fails if the call ends first."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    # Python's own collections (which may come with the exception, over a
    # million payload objects) are not the engine's latency.
    gc.disable()
    killer = subprocess.Popen([sys.executable, "-c", KILLER, str(os.getpid()), str(after)],
                              stdout=subprocess.PIPE, text=True)
    try:
        try:
            runtime.execute(script, payload, render_output=False)
        except KeyboardInterrupt:
            stopped = time.time()
            return stopped - float(killer.stdout.read())
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # the signal still to come goes nowhere
        killer.wait()
        pytest.fail("the call ended before the signal came")
    finally:
        gc.enable()
        killer.wait()
        killer.stdout.close()
        signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("name, body, payload", CASES, ids=[c[0] for c in CASES])
def test_ctrl_c_stops_a_long_call_within_50_ms(payloads, name, body, payload):
    script = HEADER + body
    # Up to three tries: a busy machine may stall any one of them; a call
    # that does not poll is late every time.
    for _ in range(3):
        latency = interrupted_after(script, payloads(payload))
        if latency < WITHIN:
            break
    assert latency < WITHIN, f"{name}: KeyboardInterrupt came {latency * 1000:.0f} ms after SIGINT"
    # The runtime is usable at once.
    assert runtime.execute("%dw 2.0\n---\n1 + 1", None) == 2


def test_ctrl_c_during_the_check_of_a_large_payload(payloads):
    # A large payload is checked on a helper thread while the script runs
    # (here for about 0.1 s): the signal comes well inside that check, and
    # its handler runs with the helper held at a run's end.
    script = HEADER + "(1 to 100000) map ((i) -> sum((1 to 1000) map $))"
    for _ in range(3):
        latency = interrupted_after(script, payloads("nested records"), after=0.01)
        if latency < WITHIN:
            break
    assert latency < WITHIN, f"KeyboardInterrupt came {latency * 1000:.0f} ms after SIGINT"
    # What the helper was checking is whole and plain: the next call reads it.
    assert runtime.execute("%dw 2.0\n---\nsizeOf(payload)", payloads("nested records")) == 1_000_000

