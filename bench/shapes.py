"""Everyday DataWeave script shapes against the same work in hand-written Python.

Each shape is one small script of the kind users write every day (a declared
function per record, an if/else chain, match, string templates, conditional
fields, do blocks, default, recursion, ...), run over the order records of
bench/run.py, next to the idiomatic Python that does the same. kolm hands back
Python objects (no JSON text). Every kolm result is checked against the Python
one before anything is timed; a shape the engine gets wrong or cannot run is
reported with its error and left out of the timings. The two then run
round-robin in one process and the medians are compared.

    python bench/shapes.py                     # 10,000 orders
    python bench/shapes.py --quick             # fewer runs
    python bench/shapes.py --sizes 1000,100000 --shapes match,template
    python bench/shapes.py --json shapes.json
"""
from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import statistics
import sys
from dataclasses import dataclass
from importlib import metadata
from typing import Any, Callable

from run import first_difference, orders
from timing import timed

# ------------------------------------------------------------------ shapes


@dataclass(frozen=True)
class Shape:
    name: str
    title: str
    body: str  # the script after ---
    python: Callable[[Any], Any]
    header: str = ""  # declarations between the directives and ---

    def script(self):
        return "%dw 2.0\noutput application/json\n" + self.header + "---\n" + self.body


def total_qty(o):
    return sum(i["qty"] for i in o["items"])


def py_declared_fun(records):
    return [total_qty(o) for o in records]


def py_if_chain(records):
    def band(o):
        if o["id"] < 2_500_000:
            return "A"
        elif o["id"] < 5_000_000:
            return "B"
        elif o["id"] < 7_500_000:
            return "C"
        return "D"
    return [band(o) for o in records]


STATUS_CODES = {"new": 0, "paid": 1, "shipped": 2, "delivered": 3}


def py_match(records):
    return [STATUS_CODES.get(o["status"], -1) for o in records]


def py_template(records):
    return [f"{o['customer']['name']} ordered {len(o['items'])} items" for o in records]


def py_conditional_fields(records):
    out = []
    for o in records:
        row = {"id": o["id"]}
        if o["tags"]:
            row["firstTag"] = o["tags"][0]
        if o.get("coupon") is not None:
            row["coupon"] = o["coupon"]
        if o["status"] == "shipped":
            row["shipped"] = True
        out.append(row)
    return out


def py_flatmap(records):
    return [{"order": o["id"], "sku": i["sku"]} for o in records for i in o["items"]]


def py_distinct_by(records):
    seen, out = set(), []
    for o in records:
        name = o["customer"]["name"]
        if name not in seen:
            seen.add(name)
            out.append(o)
    return out


def py_do_block(records):
    out = []
    for o in records:
        count = len(o["items"])
        qty = total_qty(o)
        out.append({"id": o["id"], "items": count, "qty": qty, "big": qty > 10})
    return out


def py_default(records):
    return [{"id": o["id"],
             "coupon": o.get("coupon") if o.get("coupon") is not None else "none",
             "firstTag": o["tags"][0] if o["tags"] else "none"} for o in records]


def py_group_totals(records):
    totals = {}
    for o in records:
        country = o["customer"]["country"]
        for i in o["items"]:
            totals[country] = totals.get(country, 0) + i["qty"] * i["price"]
    return totals


def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)


def py_recursion(records):
    return [fact(len(o["items"]) + len(o["tags"])) for o in records]


def py_max_by(records):
    return max(records, key=lambda o: o["id"])


def py_nested_sums(records):
    # sum() adds left to right from 0, as the engine does.
    return sum(sum(i["qty"] * i["price"] for i in o["items"]) for o in records)


def py_string_functions(records):
    out = []
    for o in records:
        name = o["customer"]["name"]
        out.append({"handle": ".".join(name.split(" ")).lower(),
                    "domain": o["customer"]["email"].split("@")[1],
                    "initials": "".join(word[0] for word in name.strip().upper().split(" "))})
    return out


def py_count_filter(records):
    return sum(1 for o in records if o["status"] == "paid" and len(o["items"]) > 2)


def py_reduce_call(records):
    acc = 0
    for o in records:
        acc += len(o["items"])
    return acc


SHAPES = [
    Shape("declared-fun", "a declared function called per record",
          "payload map total($)", py_declared_fun,
          header="fun total(o) = sum(o.items.qty)\n"),
    Shape("if-chain", "if/else chain of four branches on id",
          'payload map ((o) -> if (o.id < 2500000) "A" else if (o.id < 5000000) "B"'
          ' else if (o.id < 7500000) "C" else "D")',
          py_if_chain),
    Shape("match", "match on status: string cases plus else",
          "payload map ((o) -> o.status match {\n"
          '    case "new" -> 0\n'
          '    case "paid" -> 1\n'
          '    case "shipped" -> 2\n'
          '    case "delivered" -> 3\n'
          "    else -> -1\n"
          "})",
          py_match),
    Shape("template", "string template per record",
          'payload map ((o) -> "$(o.customer.name) ordered $(sizeOf(o.items)) items")',
          py_template),
    Shape("conditional-fields", "conditional object fields",
          "payload map ((o) -> {\n"
          "    id: o.id,\n"
          "    (firstTag: o.tags[0]) if not isEmpty(o.tags),\n"
          "    (coupon: o.coupon) if o.coupon != null,\n"
          '    (shipped: true) if o.status == "shipped"\n'
          "})",
          py_conditional_fields),
    Shape("flatmap", "nested flatMap/map: orders -> items -> {order, sku}",
          "payload flatMap ((o) -> o.items map ((i) -> {order: o.id, sku: i.sku}))",
          py_flatmap),
    Shape("distinctBy", "distinctBy customer name",
          "payload distinctBy $.customer.name", py_distinct_by),
    Shape("do-block", "do block with local vars per record",
          "payload map ((o) -> do {\n"
          "    var count = sizeOf(o.items)\n"
          "    var qty = sum(o.items.qty)\n"
          "    ---\n"
          "    {id: o.id, items: count, qty: qty, big: qty > 10}\n"
          "})",
          py_do_block),
    Shape("default", "default on an absent field and on an empty list's first item",
          'payload map ((o) -> {id: o.id, coupon: o.coupon default "none",'
          ' firstTag: o.tags[0] default "none"})',
          py_default),
    Shape("groupBy-mapObject", "groupBy country then mapObject to totals",
          "payload groupBy $.customer.country mapObject ((group, country) ->\n"
          "    {(country): sum(group flatMap ((o) -> o.items map ((i) -> i.qty * i.price)))})",
          py_group_totals),
    Shape("recursion", "declared recursive fact(items + tags) per record",
          "payload map ((o) -> fact(sizeOf(o.items) + sizeOf(o.tags)))", py_recursion,
          header="fun fact(n) = if (n <= 1) 1 else n * fact(n - 1)\n"),
    Shape("maxBy", "maxBy id", "payload maxBy $.id", py_max_by),
    Shape("nested-sums", "sum of qty * price per order, then the total",
          "sum(payload map ((o) -> sum(o.items map ((i) -> i.qty * i.price))))",
          py_nested_sums),
    Shape("string-functions", "lower/upper/trim/splitBy/joinBy per record",
          "payload map ((o) -> {\n"
          '    handle: lower(o.customer.name splitBy " " joinBy "."),\n'
          '    domain: (o.customer.email splitBy "@")[1],\n'
          '    initials: upper(trim(o.customer.name)) splitBy " " map $[0] joinBy ""\n'
          "})",
          py_string_functions),
    Shape("count-filter", "sizeOf a filter with two conditions",
          'sizeOf(payload filter ((o) -> o.status == "paid" and sizeOf(o.items) > 2))',
          py_count_filter),
    Shape("reduce-call", "reduce with a function call in the accumulator",
          "payload reduce (o, acc = 0) -> acc + sizeOf(o.items)", py_reduce_call),
]

# ------------------------------------------------------------------ timing


@dataclass
class Row:
    shape: str
    size: int
    status: str = "ok"  # ok, error, wrong
    note: str = ""
    kolm: list = None
    python: list = None

    @staticmethod
    def median(times):
        return statistics.median(times) if times else None

    @property
    def ratio(self):
        if not self.kolm or not self.python:
            return None
        return self.median(self.kolm) / self.median(self.python)


def measure(shape, payload, size, runtime, repeat, budget):
    """Check kolm against Python once, then time both round-robin."""
    script = shape.script()
    row = Row(shape.name, size)

    def kolm(data):
        return runtime.execute(script, data, render_output=False)

    python_s, expected = timed(shape.python, payload)
    try:
        kolm_s, got = timed(kolm, payload)  # also the first run, which reads the script
    except Exception as error:  # a failing shape is reported, not fatal
        first = (str(error).strip().splitlines() or [""])[0]
        row.status, row.note = "error", f"{type(error).__name__}: {first}"[:160]
        return row
    problem = None if got == expected else first_difference(got, expected)
    if problem is None and got != expected:
        problem = f"got {got!r:.80}, expected {expected!r:.80}"
    if problem:
        row.status, row.note = "wrong", problem[:160]
        return row
    runs = {"kolm": kolm, "python": shape.python}
    # kolm is what is being measured: never fewer than three runs.
    limits = {"kolm": max(min(repeat, int(budget / max(kolm_s, 1e-9))), min(repeat, 3)),
              "python": max(min(repeat, int(budget / max(python_s, 1e-9))), 1)}
    times = {name: [] for name in runs}
    names = list(runs)
    for round_ in range(max(limits.values())):
        # Alternate which runs first so neither always follows the other.
        for name in names[round_ % 2:] + names[:round_ % 2]:
            if round_ < limits[name]:
                seconds, _ = timed(runs[name], payload)
                times[name].append(seconds)
    row.kolm, row.python = times["kolm"], times["python"]
    return row

# ------------------------------------------------------------------ output

COLUMNS = ["shape", "kolm ms", "python ms", "x python", "runs", "note"]


def render(rows, size):
    table = []
    for row in rows:
        if row.status != "ok":
            table.append([row.shape, "", "", "", "", f"FAILING ({row.status}): {row.note}"])
            continue
        table.append([row.shape, f"{Row.median(row.kolm) * 1e3:.2f}",
                      f"{Row.median(row.python) * 1e3:.2f}", f"{row.ratio:.1f}",
                      f"{len(row.kolm)}/{len(row.python)}", row.note])
    widths = [max(len(r[i]) for r in table + [COLUMNS]) for i in range(len(COLUMNS))]

    def line(values):
        return "  " + "  ".join(v.ljust(w) if i in (0, 5) else v.rjust(w)
                                for i, (v, w) in enumerate(zip(values, widths))).rstrip()

    lines = [f"{size:,} orders", line(COLUMNS)] + [line(r) for r in table]
    ratios = [(row.ratio, row.shape) for row in rows if row.ratio is not None]
    if ratios:
        worst = max(ratios)
        lines.append(f"  median x python over {len(ratios)} shapes: "
                     f"{statistics.median(r for r, _ in ratios):.1f}; "
                     f"worst: {worst[1]} at {worst[0]:.1f}")
    failing = [row.shape for row in rows if row.status != "ok"]
    if failing:
        lines.append(f"  failing: {', '.join(failing)}")
    return "\n".join(lines) + "\n"


def versions():
    found = {"python": platform.python_version()}
    try:
        found["kolm"] = metadata.version("kolm")
    except metadata.PackageNotFoundError:
        found["kolm"] = None
    return found

# -------------------------------------------------------------------- main


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer runs, a smaller time budget")
    parser.add_argument("--sizes", default="10000", help="comma-separated order counts (default 10000)")
    parser.add_argument("--shapes", help="comma-separated names: " + ",".join(s.name for s in SHAPES))
    parser.add_argument("--repeat", type=int, help="timed runs per side (default 7, quick 3)")
    parser.add_argument("--budget", type=float,
                        help="seconds of timed runs per side per shape before runs are cut")
    parser.add_argument("--json", metavar="FILE", help="also save the raw numbers")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    sizes = sorted(int(s) for s in args.sizes.split(","))
    names = args.shapes.split(",") if args.shapes else [s.name for s in SHAPES]
    unknown = set(names) - {s.name for s in SHAPES}
    if unknown:
        sys.exit(f"unknown shapes: {', '.join(sorted(unknown))}")
    shapes = [s for s in SHAPES if s.name in names]
    repeat = args.repeat or (3 if args.quick else 7)
    budget = args.budget or (1.0 if args.quick else 5.0)

    from kolm import VellDataWeaveRuntime
    # No fallback to the pure Python runtime: this measures the engine.
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)

    info = versions()
    print(" ".join(f"{k} {v}" for k, v in info.items() if v) + f"; {os.cpu_count()} cpus")
    print(f"median of up to {repeat} runs per side, round-robin, Python objects in and out; "
          "x python: kolm's median over Python's\n", flush=True)
    rows = []
    for size in sizes:
        payload = orders(size)
        gc.collect()
        gc.freeze()  # the collector need not rescan the payload inside every timed run
        try:
            found = [measure(shape, payload, size, runtime, repeat, budget) for shape in shapes]
        finally:
            gc.unfreeze()
        print(render(found, size), flush=True)
        rows.extend(found)
    for row in rows:
        if row.status != "ok":
            shape = next(s for s in SHAPES if s.name == row.shape)
            print(f"!!! {row.shape} ({row.size:,}): {row.status.upper()}: {row.note}\n"
                  f"    script:\n" + "\n".join("      " + l for l in shape.script().splitlines()),
                  file=sys.stderr, flush=True)

    if args.json:
        with open(args.json, "w") as file:
            json.dump({"versions": info, "repeat": repeat, "budget": budget, "sizes": sizes,
                       "results": [{**vars(row), "kolm_median": Row.median(row.kolm),
                                    "python_median": Row.median(row.python), "ratio": row.ratio}
                                   for row in rows]}, file, indent=1)


if __name__ == "__main__":
    main()
