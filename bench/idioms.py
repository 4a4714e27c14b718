"""Everyday idioms at n and 10n: each should take about 10x as long (and no
more memory than that), never the 100x of quadratic work.

    python bench/idioms.py            # n = 10,000
    python bench/idioms.py --quick    # n = 2,000
    python bench/idioms.py --memory-probe NAME N   # one peak, in a fresh process
"""
import json
import os
import subprocess
import sys
import time

from kolm import VellDataWeaveRuntime
from run import proc_status_kb, reset_peak

HEADER = "%dw 2.0\noutput application/json\n---\n"

# name, script for a size n, payload for a size n
IDIOMS = [
    ("reduce acc ++ [x]", lambda n: HEADER + "sizeOf(payload reduce ((x, acc = []) -> acc ++ [x]))",
     lambda n: list(range(n))),
    ("reduce acc ++ {(k): x}", lambda n: HEADER + 'sizeOf(payload reduce ((x, acc = {}) -> acc ++ {("k" ++ x): x}))',
     lambda n: list(range(n))),
    ("reduce {(acc), (k): x}", lambda n: HEADER + 'sizeOf(payload reduce ((x, acc = {}) -> {(acc), ("k" ++ x): x}))',
     lambda n: list(range(n))),
    ("reduce acc ++ text", lambda n: HEADER + 'sizeOf(payload reduce ((x, acc = "") -> acc ++ "ab"))',
     lambda n: list(range(n))),
    ("reduce acc + x", lambda n: HEADER + "sizeOf(payload reduce ((x, acc = []) -> acc + x))",
     lambda n: list(range(n))),
    ("recursive fun acc ++ [n]", lambda n: "%dw 2.0\noutput application/json\n"
     "fun build(k, acc) = if (k == 0) acc else build(k - 1, acc ++ [k])\n---\nsizeOf(build(payload, []))",
     lambda n: n // 10),
    ("recursive fun acc ++ {(k): n}", lambda n: "%dw 2.0\noutput application/json\n"
     'fun build(k, acc) = if (k == 0) acc else build(k - 1, acc ++ {("k" ++ k): k})\n---\nsizeOf(build(payload, {}))',
     lambda n: n // 10),
    ("string indexed by position", lambda n: HEADER + "sizeOf((0 to sizeOf(payload) - 1) map payload[$])",
     lambda n: "ab" * (n // 2)),
    ("non-ASCII string by position", lambda n: HEADER + "sizeOf((0 to sizeOf(payload) - 1) map payload[$])",
     lambda n: "aé" * (n // 2)),
    ("map pipeline of n/10 steps", lambda n: HEADER + "[1]" + " map $" * (n // 10), lambda n: None),
    ("n/10 fun declarations", lambda n: "%dw 2.0\n" + "".join(f"fun f{i}(x) = x + {i}\n" for i in range(n // 10))
     + "output application/json\n---\nf1(1)", lambda n: None),
]


def timed(runtime, script, payload):
    start = time.perf_counter()
    runtime.execute(script, payload, render_output=False)
    return time.perf_counter() - start


def memory_probe(name, n):
    """In a fresh process: peak resident memory one run adds, in KiB."""
    _, script, payload = next(i for i in IDIOMS if i[0] == name)
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    timed(runtime, HEADER + "[1] map $", None)  # load and warm the engine outside the measurement
    text, data = script(n), payload(n)
    baseline = proc_status_kb("VmRSS")
    reset = reset_peak()
    before = proc_status_kb("VmHWM")
    timed(runtime, text, data)
    peak = proc_status_kb("VmHWM")
    print(json.dumps({"above_kb": peak - baseline if reset else peak - before}))


def peak_kb(name, n):
    probe = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-probe", name, str(n)],
                           capture_output=True, text=True, check=True)
    return json.loads(probe.stdout.strip().splitlines()[-1])["above_kb"]


def main():
    if "--memory-probe" in sys.argv:
        at = sys.argv.index("--memory-probe")
        memory_probe(sys.argv[at + 1], int(sys.argv[at + 2]))
        return
    n = 2_000 if "--quick" in sys.argv else 10_000
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    print(f"seconds and peak MiB at n = {n:,} and 10n, each run's memory in a fresh process;")
    print("a ratio near 10 is linear, near 100 quadratic (small memory figures are mostly noise)")
    print(f"  {'idiom':32} {'n s':>8} {'10n s':>8} {'ratio':>6} {'n MiB':>7} {'10n MiB':>8} {'ratio':>6}")
    for name, script, payload in IDIOMS:
        small = timed(runtime, script(n), payload(n))
        large = timed(runtime, script(10 * n), payload(10 * n))
        small_kb, large_kb = peak_kb(name, n), peak_kb(name, 10 * n)
        print(f"  {name:32} {small:8.4f} {large:8.4f} {large / small:6.1f}"
              f" {small_kb / 1024:7.1f} {large_kb / 1024:8.1f} {large_kb / max(small_kb, 1):6.1f}")


if __name__ == "__main__":
    main()
