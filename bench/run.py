"""kolm against the tools a Python user would otherwise reach for.

Each workload is written in DataWeave and in every peer that can express it:
hand-written Python (the floor, and the reference result), jq, JMESPath and
JSONata (jsonata-python). A JSON round-trip of the payload rides along as a
reference for the cost of moving the data through text. Every result is
checked against the Python one before anything is timed; peers then run
round-robin in one process and the median is reported.

    pip install '.[bench]'
    python bench/run.py                  # 1,000, 10,000 and 100,000 orders
    python bench/run.py --quick          # 1,000 and 10,000 orders, fewer runs
    python bench/run.py --sizes 100000 --workloads identity,projection
    python bench/run.py --markdown --json results.json
"""
from __future__ import annotations

import argparse
import datetime
import gc
import json
import os
import platform
import random
import statistics
import subprocess
import sys
from dataclasses import dataclass
from importlib import metadata
from typing import Any, Callable, Optional

from timing import timed

HEADER = "%dw 2.0\noutput application/json\n---\n"

# ---------------------------------------------------------------- payloads

COUNTRIES = ["NL", "BE", "DE", "FR", "ES", "IT", "PT", "SE", "GB", "US"]
STATUSES = ["new", "paid", "shipped", "delivered", "cancelled"]
TAGS = ["gift", "priority", "b2b", "repeat", "promo", "fragile", "eco", "vip"]
# ASCII only: jq's ascii_upcase leaves other letters alone.
FIRST_NAMES = ["Anna", "Bram", "Chloe", "Daan", "Emma", "Femke", "Gijs", "Hugo", "Iris",
               "Jonas", "Kim", "Lotte", "Milan", "Noor", "Otto", "Pien", "Ruben", "Sara"]
LAST_NAMES = ["de Vries", "Jansen", "Bakker", "Visser", "Smit", "Meijer", "Mulder",
              "Bos", "Vos", "Peters", "Hendriks", "Dekker", "Brouwer", "Dijkstra"]
YEAR_START = datetime.datetime(2026, 1, 1)


def orders(n, seed=2026):
    """`n` order records, the same ones for the same `n` and seed."""
    rng = random.Random(seed)
    # Order numbers arrive out of order, so sorting by id has work to do.
    ids = rng.sample(range(1_000_000, 10_000_000), n)
    records = []
    for order_id in ids:
        first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
        created = YEAR_START + datetime.timedelta(seconds=rng.randrange(365 * 24 * 3600))
        records.append({
            "id": order_id,
            "customer": {
                "name": f"{first} {last}",
                "email": f"{first}.{last.replace(' ', '')}{rng.randrange(100)}@example.com".lower(),
                "country": rng.choice(COUNTRIES),
            },
            "items": [
                {"sku": f"SKU-{rng.randrange(10_000):05d}", "qty": rng.randint(1, 5),
                 "price": rng.randrange(100, 20_000) / 100}
                for _ in range(rng.randint(1, 5))
            ],
            "status": rng.choice(STATUSES),
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tags": rng.sample(TAGS, rng.randint(0, 3)),
        })
    return records


def wide_object(n=10_000):
    return {f"sku_{i:05d}": i * 7 % 1000 for i in range(n)}


PAYLOADS = {
    "orders": orders,
    "wide": lambda _size: wide_object(),
    "tiny": lambda _size: {"a": 1},
}

# --------------------------------------------------------------- workloads


@dataclass(frozen=True)
class Workload:
    name: str
    title: str
    dw: tuple  # DataWeave bodies: the idiomatic form first, plainer fallbacks after
    python: Callable[[Any], Any]
    jq: Optional[str] = None
    jmespath: Optional[str] = None
    jsonata: Optional[str] = None
    payload: str = "orders"  # a key of PAYLOADS; only "orders" grows with the size
    calls: int = 1  # calls per timed run, for the per-call overhead workload


def py_identity(records):
    # A fresh copy: what a result that shares nothing with the payload costs.
    return [{**o, "customer": dict(o["customer"]), "items": [dict(i) for i in o["items"]],
             "tags": list(o["tags"])} for o in records]


def py_projection(records):
    # sum() adds left to right from 0, the order every peer uses.
    return [{"id": o["id"], "name": o["customer"]["name"],
             "total": sum(i["qty"] * i["price"] for i in o["items"])} for o in records]


def py_filter(records):
    return [o for o in records if o["status"] == "shipped" and o["customer"]["country"] == "NL"]


def py_count_by_country(records):
    counts = {}
    for o in records:
        country = o["customer"]["country"]
        counts[country] = counts.get(country, 0) + 1
    return counts


def py_order_by_id(records):
    return sorted(records, key=lambda o: o["id"])


def py_labels(records):
    return [o["customer"]["name"].upper() + " <" + o["customer"]["email"] + ">" for o in records]


def py_total_qty(records):
    return sum(i["qty"] for o in records for i in o["items"])


def py_map_object(obj):
    return {k.upper(): v + 1 for k, v in obj.items()}


def py_tiny(obj):
    return obj["a"] + 1


WORKLOADS = [
    Workload(
        "identity", "identity (payload)",
        dw=("payload",),
        python=py_identity,
        jq=".",
        jmespath="@",
        jsonata="$",
    ),
    Workload(
        "projection", "projection with a nested sum: {id, name, total: sum(qty * price)}",
        dw=("payload map ((o) -> {id: o.id, name: o.customer.name,"
            " total: sum(o.items map ((i) -> i.qty * i.price))})",
            "map(payload, (o) -> {id: o.id, name: o.customer.name,"
            " total: sum(map(o.items, (i) -> i.qty * i.price))})"),
        python=py_projection,
        jq="map({id, name: .customer.name, total: (reduce .items[] as $i (0; . + $i.qty * $i.price))})",
        # JMESPath has no arithmetic.
        jsonata='$map($, function($o) { {"id": $o.id, "name": $o.customer.name,'
                ' "total": $sum($o.items.(qty * price))} })',
    ),
    Workload(
        "filter", 'filter: status == "shipped" and customer.country == "NL"',
        dw=('payload filter ((o) -> o.status == "shipped" and o.customer.country == "NL")',
            'filter(payload, (o) -> o.status == "shipped" and o.customer.country == "NL")'),
        python=py_filter,
        jq='map(select(.status == "shipped" and .customer.country == "NL"))',
        jmespath="[?status == 'shipped' && customer.country == 'NL']",
        jsonata='$[status = "shipped" and customer.country = "NL"]',
    ),
    Workload(
        "groupby", "groupBy customer.country, count per group",
        dw=("payload groupBy ((o) -> o.customer.country) mapObject ((v, k) -> {(k): sizeOf(v)})",
            "mapObject(groupBy(payload, (o) -> o.customer.country), (v, k) -> {(k): sizeOf(v)})"),
        python=py_count_by_country,
        jq="reduce .[] as $o ({}; .[$o.customer.country] += 1)",
        # JMESPath cannot group.
        jsonata="${customer.country: $count($)}",
    ),
    Workload(
        "orderby", "orderBy id (unique numbers in random order)",
        dw=("payload orderBy ((o) -> o.id)", "orderBy(payload, (o) -> o.id)"),
        python=py_order_by_id,
        jq="sort_by(.id)",
        jmespath="sort_by(@, &id)",
        jsonata="$^(id)",
    ),
    Workload(
        "strings", 'string building: upper(name) ++ " <" ++ email ++ ">"',
        dw=('payload map ((o) -> upper(o.customer.name) ++ " <" ++ o.customer.email ++ ">")',),
        python=py_labels,
        jq='map((.customer.name | ascii_upcase) + " <" + .customer.email + ">")',
        # JMESPath cannot change case.
        jsonata='$map($, function($o) { $uppercase($o.customer.name) & " <" & $o.customer.email & ">" })',
    ),
    Workload(
        "reduce", "reduce: total qty over all items",
        dw=("payload flatMap ((o) -> o.items) reduce ((i, acc = 0) -> acc + i.qty)",
            "payload reduce ((o, acc = 0) -> acc + sum(o.items map ((i) -> i.qty)))"),
        python=py_total_qty,
        jq="reduce .[].items[].qty as $q (0; . + $q)",
        jmespath="sum([].items[].qty)",  # no general reduce; sum is its fold
        jsonata="$reduce($.items.qty, function($acc, $q) { $acc + $q }, 0)",
    ),
    Workload(
        "mapobject", "mapObject over one object of 10,000 keys: upper-case keys, values + 1",
        dw=("payload mapObject ((v, k) -> {(upper(k)): v + 1})",),
        python=py_map_object,
        jq="with_entries(.key |= ascii_upcase | .value += 1)",
        # JMESPath cannot rewrite keys.
        jsonata="$merge($each($, function($v, $k) { {$uppercase($k): $v + 1} }))",
        payload="wide",
    ),
    Workload(
        "tiny", "10,000 calls of payload.a + 1 on {a: 1} (per-call overhead)",
        dw=("payload.a + 1",),
        python=py_tiny,
        jq=".a + 1",
        jmespath="sum([a, `1`])",  # no arithmetic; sum of a list adds the 1
        jsonata="a + 1",
        payload="tiny",
        calls=10_000,
    ),
]

# ------------------------------------------------------------------- peers


@dataclass(frozen=True)
class Peer:
    name: str
    # Candidate (source, call) pairs for a workload; the first with the right
    # result is timed. No candidates: the peer cannot express the workload.
    prepare: Callable[[Workload], list]
    decode: Callable[[Any], Any] = lambda result: result
    reference: bool = False  # checked only where it is the workload itself
    subject: bool = False  # kolm itself; gets its runs even when slow


def kolm_peer(name, render):
    from kolm import VellDataWeaveRuntime

    # No fallback to the pure Python runtime: this measures the engine.
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)

    def prepare(workload):
        def runner(script):
            return lambda payload: runtime.execute(script, payload, render_output=render)
        return [(body, runner(HEADER + body)) for body in workload.dw]

    return Peer(name, prepare, json.loads if render else (lambda result: result), subject=True)


def expression_peer(name, field, compile_expression):
    """A peer that compiles the workload's expression for it once, if it has one."""
    def prepare(workload):
        expression = getattr(workload, field)
        if expression is None:
            return []
        return [(expression, compile_expression(expression))]

    return Peer(name, prepare)


def jq_peer():
    import jq

    def compile_jq(expression):
        program = jq.compile(expression)
        return lambda payload: program.input_value(payload).first()

    return expression_peer("jq", "jq", compile_jq)


def jmespath_peer():
    import jmespath

    return expression_peer("jmespath", "jmespath", lambda expression: jmespath.compile(expression).search)


def jsonata_peer():
    import jsonata

    return expression_peer("jsonata", "jsonata", lambda expression: jsonata.Jsonata(expression).evaluate)


def python_peer():
    return Peer("python", lambda workload: [(workload.python.__name__, workload.python)])


def json_round_trip_peer():
    def round_trip(payload):
        return json.loads(json.dumps(payload))
    return Peer("json round-trip", lambda workload: [("json.loads(json.dumps(x))", round_trip)],
                reference=True)


def all_peers():
    peers = [kolm_peer("kolm", False), kolm_peer("kolm (text)", True), python_peer()]
    for make in (jq_peer, jmespath_peer, jsonata_peer):
        try:
            peers.append(make())
        except ImportError as error:
            print(f"note: {error.name} is not installed; pip install '.[bench]'", file=sys.stderr)
    peers.append(json_round_trip_peer())
    return peers


def repeated(call, calls):
    if calls == 1:
        return call

    def run(payload):
        for _ in range(calls - 1):
            call(payload)
        return call(payload)
    return run


# ---------------------------------------------------------------- checking


def first_difference(got, want, path="$"):
    """Where `got` departs from `want`, or None. Floats compare exactly."""
    if isinstance(want, dict):
        if not isinstance(got, dict):
            return f"{path}: expected an object, got {short(got)}"
        if got.keys() != want.keys():
            missing, extra = sorted(want.keys() - got.keys()), sorted(got.keys() - want.keys())
            return f"{path}: keys missing {missing[:5]}, unexpected {extra[:5]}"
        for key, value in want.items():
            found = first_difference(got[key], value, f"{path}.{key}")
            if found:
                return found
        return None
    if isinstance(want, list):
        if not isinstance(got, list):
            return f"{path}: expected an array, got {short(got)}"
        if len(got) != len(want):
            return f"{path}: {len(got)} elements, expected {len(want)}"
        for index, (g, w) in enumerate(zip(got, want)):
            found = first_difference(g, w, f"{path}[{index}]")
            if found:
                return found
        return None
    if isinstance(got, bool) != isinstance(want, bool) or got != want:
        return f"{path}: got {short(got)}, expected {short(want)}"
    return None


def short(value):
    text = repr(value)
    return text if len(text) <= 80 else text[:77] + "..."


def loud(message):
    print(f"\n!!! {message}\n", file=sys.stderr, flush=True)

# ----------------------------------------------------------------- timing


@dataclass
class Cell:
    """One peer on one workload at one size."""
    peer: str
    status: str = "ok"  # ok, n/a, wrong, error, skipped
    source: str = ""
    times: list = None
    note: str = ""

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None


@dataclass
class Settings:
    repeat: int
    budget: float  # seconds of timed runs per peer per table
    skip_after: float  # a single run expected to take longer is not attempted


def check(peer, workload, payload, expected, engine_gaps):
    """Run `peer` once: (Cell, the call to time, seconds it took), or why there is none."""
    cell = Cell(peer.name)
    candidates = peer.prepare(workload)
    if not candidates:
        cell.status = "n/a"
        return cell, None, None
    failures = []  # (peer, workload, source, problem, status)
    for source, call in candidates:
        run = repeated(call, workload.calls)
        try:
            seconds, result = timed(run, payload)
        except Exception as error:  # a failing peer is reported, not fatal
            failures.append((peer.name, workload.name, source,
                             f"{type(error).__name__}: {error}", "error"))
            continue
        decoded = peer.decode(result)
        # == settles the common case at C speed; the walk only explains a mismatch.
        problem = None if decoded == expected else first_difference(decoded, expected)
        if problem is None or (peer.reference and workload.name != "identity"):
            cell.source = source
            notes = ["fell back to a plainer form"] if failures else []
            if result is payload:
                notes.append("hands back the input object itself")
            cell.note = "; ".join(notes)
            engine_gaps.extend(failure[:4] for failure in failures)
            return cell, run, seconds
        failures.append((peer.name, workload.name, source, problem, "wrong"))
    worst = next((f for f in failures if f[4] == "wrong"), failures[0])
    cell.status, cell.note = worst[4], worst[3][:120]
    for name, work, source, problem, status in failures:
        loud(f"{name} on {work}: {status.upper()}: {problem}\n    source: {source}")
    if peer.name.startswith("kolm"):
        engine_gaps.extend(failure[:4] for failure in failures)
    return cell, None, None


def measure(workload, payload, size, peers, settings, estimates, engine_gaps):
    """Check every peer, then time the good ones round-robin."""
    expected = workload.python(payload)
    cells, runs, limits = [], {}, {}
    for peer in peers:
        guess = estimate(estimates, workload, peer, size)
        if guess is not None and guess > settings.skip_after:
            cells.append(Cell(peer.name, "skipped",
                              note=f"a run would take ~{guess:.0f} s (from a smaller size)"))
            continue
        cell, run, seconds = check(peer, workload, payload, expected, engine_gaps)
        cells.append(cell)
        if run is None:
            continue
        wanted = min(settings.repeat, int(settings.budget / max(seconds, 1e-9)))
        if peer.subject:  # kolm is what is being measured: never fewer than three runs
            wanted = max(wanted, min(settings.repeat, 3))
        if wanted >= min(2, settings.repeat):
            runs[peer.name], limits[peer.name] = run, wanted
        else:  # too slow to repeat: the check run is the measurement
            cell.times = [seconds]
            cell.note = (cell.note + "; " if cell.note else "") + "1 run (the check run)"
    by_name = {cell.peer: cell for cell in cells}
    for name in runs:
        by_name[name].times = []
    names = list(runs)
    for round_ in range(max(limits.values(), default=0)):
        # Rotate the order so no peer always runs right after the same neighbour.
        shift = round_ % len(names)
        for name in names[shift:] + names[:shift]:
            if round_ < limits[name]:
                seconds, _ = timed(runs[name], payload)
                by_name[name].times.append(seconds)
    for cell in cells:
        if cell.median is not None:
            estimates[(workload.name, cell.peer)] = (size, cell.median)
    return cells


def estimate(estimates, workload, peer, size):
    if (workload.name, peer.name) not in estimates:
        return None
    seen_size, seconds = estimates[(workload.name, peer.name)]
    return seconds * size / seen_size

# ----------------------------------------------------------------- tables


def ratio_text(peer_seconds, kolm_seconds):
    if peer_seconds >= kolm_seconds:
        return f"{peer_seconds / kolm_seconds:.1f}x faster"
    return f"{kolm_seconds / peer_seconds:.1f}x slower"


def table_rows(cells, workload):
    by_name = {cell.peer: cell for cell in cells}
    python_s = by_name["python"].median if "python" in by_name else None
    kolm_s = by_name["kolm"].median if "kolm" in by_name else None
    rows = []
    for cell in cells:
        label = cell.peer
        if cell.peer == "json round-trip" and workload.name != "identity":
            label += " (ref)"
        median = cell.median
        if median is None:
            rows.append([label, cell.status, "", "", "", cell.note])
            continue
        vs_python = f"{median / python_s:.2f}" if python_s else ""
        vs_kolm = ratio_text(median, kolm_s) if kolm_s and not cell.peer.startswith("kolm") else ""
        rows.append([label, f"{median:.4f}" if median >= 1e-3 else f"{median:.6f}",
                     str(len(cell.times)), vs_python, vs_kolm, cell.note])
    return rows


COLUMNS = ["peer", "median s", "runs", "x python", "kolm vs peer", "note"]


def render_table(title, rows, markdown):
    if markdown:
        lines = [f"**{title}**", "", "| " + " | ".join(COLUMNS) + " |",
                 "|" + "|".join(["---", "---:", "---:", "---:", "---", "---"]) + "|"]
        lines += ["| " + " | ".join(row) + " |" for row in rows]
        return "\n".join(lines) + "\n"
    widths = [max(len(str(row[i])) for row in rows + [COLUMNS]) for i in range(len(COLUMNS))]
    def line(row):
        return "  " + "  ".join(str(value).ljust(w) if i in (0, 4, 5) else str(value).rjust(w)
                                for i, (value, w) in enumerate(zip(row, widths))).rstrip()
    return "\n".join([title, line(COLUMNS)] + [line(row) for row in rows]) + "\n"


def table_title(workload, size):
    if workload.payload == "orders":
        return f"{workload.title} - {size:,} orders"
    return f"{workload.title} - payload independent of the order count, run once"


LEGEND = """\
x python: the median over hand-written Python's median.
kolm vs peer: the peer's median over kolm's (Python objects out): "3.2x faster" means kolm
  takes 3.2 times less time than that peer; "2.0x slower" means it takes twice as long.
kolm (text): the same script rendering JSON text; its result is checked through json.loads.
json round-trip (ref): json.loads(json.dumps(payload)), the cost of moving this payload through
  text; a yardstick, not a result of the workload.
"""

# ----------------------------------------------------------------- memory

MEMORY_WORKLOADS = ("identity", "projection", "filter", "orderby")
MEMORY_PEERS = ("kolm", "kolm (text)", "python", "json round-trip")


def proc_status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def reset_peak():
    """Restart VmHWM from the current resident set, if the kernel lets us."""
    try:
        with open("/proc/self/clear_refs", "w") as clear_refs:
            clear_refs.write("5")
        return True
    except OSError:
        return False


def memory_probe(workload_name, peer_name, size):
    """In a fresh process: peak resident memory one execute adds on top of its payload."""
    workload = next(w for w in WORKLOADS if w.name == workload_name)
    peer = next(p for p in all_peers() if p.name == peer_name)
    _source, call = peer.prepare(workload)[0]
    call(PAYLOADS[workload.payload](10))  # load and warm the engine outside the measurement
    payload = PAYLOADS[workload.payload](size)
    gc.collect()
    baseline = proc_status_kb("VmRSS")
    reset = reset_peak()
    peak_before = proc_status_kb("VmHWM")
    result = call(payload)
    peak = proc_status_kb("VmHWM")
    del result  # held until the peak was read
    above = peak - baseline if reset else peak - peak_before
    print(json.dumps({"baseline_kb": baseline, "above_kb": above, "reset": reset}))


def measure_memory(workload_names, size, json_bytes):
    rows = []
    for workload_name in workload_names:
        for peer_name in MEMORY_PEERS:
            if peer_name == "json round-trip" and workload_name != "identity":
                continue
            probe = subprocess.run(
                [sys.executable, os.path.abspath(__file__), "--memory-probe",
                 workload_name, peer_name, str(size)],
                capture_output=True, text=True)
            if probe.returncode != 0:
                loud(f"memory probe {peer_name} / {workload_name} failed:\n{probe.stderr[-800:]}")
                continue
            found = json.loads(probe.stdout.strip().splitlines()[-1])
            rows.append({"workload": workload_name, "peer": peer_name, **found,
                         "json_bytes": json_bytes})
    return rows


def render_memory(rows, size, markdown):
    if not rows:
        return ""
    columns = ["workload", "peer", "peak above baseline MiB", "payload JSON MiB", "peak / JSON"]
    table = [[r["workload"], r["peer"], f"{r['above_kb'] / 1024:.1f}",
              f"{r['json_bytes'] / 2**20:.1f}", f"{r['above_kb'] * 1024 / r['json_bytes']:.2f}"]
             for r in rows]
    how = ("VmHWM after execute minus VmRSS before it, with the peak reset through /proc/self/clear_refs"
           if all(r["reset"] for r in rows) else
           "growth of VmHWM across execute (clear_refs not writable, so this undercounts when an "
           "earlier peak was higher)")
    title = f"Peak memory, {size:,} orders, each in a fresh process ({how})"
    if markdown:
        lines = [f"**{title}**", "", "| " + " | ".join(columns) + " |",
                 "|---|---|---:|---:|---:|"] + ["| " + " | ".join(row) + " |" for row in table]
        return "\n".join(lines) + "\n"
    widths = [max(len(row[i]) for row in table + [columns]) for i in range(len(columns))]
    lines = [title] + ["  " + "  ".join(v.ljust(w) if i < 2 else v.rjust(w)
                                        for i, (v, w) in enumerate(zip(row, widths)))
                       for row in [columns] + table]
    return "\n".join(lines) + "\n"



def render_gaps(engine_gaps):
    """Each DataWeave form kolm could not run right, once, with the kolm peers it hit."""
    seen = {}
    for peer_name, workload_name, source, problem in engine_gaps:
        seen.setdefault((workload_name, source, problem), []).append(peer_name)
    lines = ["kolm engine gaps (forms that failed or gave another result):"]
    for (workload_name, source, problem), peer_names in seen.items():
        lines.append(f"  {workload_name} [{', '.join(dict.fromkeys(peer_names))}]: {source}")
        lines.append(f"      -> {problem}")
    return "\n".join(lines) + "\n"

# ------------------------------------------------------------------- main


def versions():
    found = {"python": platform.python_version()}
    for package in ("kolm", "jq", "jmespath", "jsonata-python"):
        try:
            found[package] = metadata.version(package)
        except metadata.PackageNotFoundError:
            found[package] = None
    return found


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="1,000 and 10,000 orders, fewer runs, a smaller time budget")
    parser.add_argument("--sizes", help="comma-separated order counts, e.g. 1000,100000")
    parser.add_argument("--workloads", help="comma-separated names: "
                        + ",".join(w.name for w in WORKLOADS))
    parser.add_argument("--repeat", type=int, help="timed runs per peer (default 5, quick 3)")
    parser.add_argument("--budget", type=float,
                        help="seconds of timed runs per peer per table before runs are cut")
    parser.add_argument("--markdown", action="store_true", help="print Markdown tables")
    parser.add_argument("--json", metavar="FILE", help="also save the raw numbers")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak memory probes")
    parser.add_argument("--memory-probe", nargs=3, help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def chosen(args):
    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else (
        [1_000, 10_000] if args.quick else [1_000, 10_000, 100_000])
    names = args.workloads.split(",") if args.workloads else [w.name for w in WORKLOADS]
    unknown = set(names) - {w.name for w in WORKLOADS}
    if unknown:
        sys.exit(f"unknown workloads: {', '.join(sorted(unknown))}")
    workloads = [w for w in WORKLOADS if w.name in names]
    settings = Settings(
        repeat=args.repeat or (3 if args.quick else 5),
        budget=args.budget or (4.0 if args.quick else 15.0),
        skip_after=4 * (args.budget or (4.0 if args.quick else 15.0)),
    )
    return sorted(sizes), workloads, settings


def main(argv=None):
    args = parse_args(argv)
    if args.memory_probe:
        workload_name, peer_name, size = args.memory_probe
        memory_probe(workload_name, peer_name, int(size))
        return
    sizes, workloads, settings = chosen(args)
    peers = all_peers()
    estimates, engine_gaps, report = {}, [], []

    def emit(text):
        print(text, flush=True)

    info = versions()
    emit(" ".join(f"{k} {v}" for k, v in info.items() if v) + f"; {os.cpu_count()} cpus")
    emit(f"median of up to {settings.repeat} runs per peer, round-robin; "
         f"at most ~{settings.budget:g} s of runs per peer per table\n")
    emit(LEGEND)

    def run_table(workload, size):
        payload = PAYLOADS[workload.payload](size)
        gc.collect()
        gc.freeze()  # the collector need not rescan the payload inside every timed run
        try:
            cells = measure(workload, payload, size, peers, settings, estimates, engine_gaps)
        finally:
            gc.unfreeze()
        emit(render_table(table_title(workload, size), table_rows(cells, workload), args.markdown))
        report.extend({"workload": workload.name, "size": size if workload.payload == "orders"
                       else None, **vars(cell), "median": cell.median} for cell in cells)

    for size in sizes:
        for workload in workloads:
            if workload.payload == "orders":
                run_table(workload, size)
    for workload in workloads:
        if workload.payload != "orders":
            run_table(workload, sizes[0])

    memory = []
    memory_names = [w.name for w in workloads if w.name in MEMORY_WORKLOADS]
    if memory_names and not args.no_memory:
        size = sizes[-1]
        memory = measure_memory(memory_names, size, len(json.dumps(orders(size))))
        emit(render_memory(memory, size, args.markdown))

    if engine_gaps:
        emit(render_gaps(engine_gaps))

    if args.json:
        with open(args.json, "w") as file:
            json.dump({"versions": info, "settings": vars(settings), "sizes": sizes,
                       "results": report, "memory": memory,
                       "engine_gaps": [dict(zip(("peer", "workload", "source", "problem"), gap))
                                       for gap in engine_gaps]}, file, indent=1)


if __name__ == "__main__":
    main()
