"""Plain payloads and vars are read where they lie: a list or dict is
converted when the script first looks inside it, one level at a time. Every
result, and every error, is what the full conversion gives."""
import datetime
import os
import signal
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime, _kolm_vell
from outcomes import switched_off, typed

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
HEADER = "%dw 2.0\noutput application/json\n---\n"


def converted_in_full():
    return switched_off(_kolm_vell._read_lazily)


def outcome(body, payload, **kwargs):
    try:
        return ("ok", typed(runtime.execute(HEADER + body, payload, **kwargs)))
    except Exception as error:  # the exception itself is what is compared
        return (type(error), str(error))


def both_routes(body, payload, **kwargs):
    lazy = outcome(body, payload, **kwargs)
    with converted_in_full():
        full = outcome(body, payload, **kwargs)
    return lazy, full


def levels_read(body, payload, **kwargs):
    before = _kolm_vell._lazy_levels_read()
    runtime.execute(HEADER + body, payload, render_output=False, **kwargs)
    return _kolm_vell._lazy_levels_read() - before


JSON = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(max_size=5),
    lambda children: st.lists(children, max_size=4) | st.dictionaries(st.text(max_size=4), children, max_size=4),
    max_leaves=25,
)
SCRIPTS = [
    "payload",
    "{a: payload, b: [payload]}",
    "if (payload is Array) payload filter ($ != null) else payload",
    "if (payload is Array) payload orderBy write($, 'application/json') else payload",
    "if (payload is Object) payload mapObject {(upper($$)): $} else payload",
    "if (payload is Object) keysOf(payload) ++ valuesOf(payload) else payload",
    "if (payload is Array) payload map ($ default 0) else payload",
    "if (payload is Array) sizeOf(payload) else typeOf(payload)",
    "write(payload, 'application/json')",
    "if (payload is Object) payload - (keysOf(payload)[0] default '') else payload",
    "payload ++ [1]",
    "vars.v",
    # single fields read first, then the whole
    "if (payload is Object) [payload.a, payload[''], payload.a, payload] else payload",
    "if (payload is Array) payload map (if ($ is Object) [$.a, $] else $) else payload",
]


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(JSON, st.sampled_from(SCRIPTS), st.booleans())
def test_lazy_results_equal_full_conversion(payload, script, render):
    lazy, full = both_routes(script, payload, vars={"v": payload}, render_output=render)
    assert lazy == full


def circular():
    d = {"a": 1}
    d["self"] = [d]
    return d


def nest(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


class Tagged(dict):
    pass


# Each is refused (or read through a hook) by the full conversion; the
# trouble sits in a part the script never reads.
@pytest.mark.parametrize("bad", [
    float("nan"),
    float("inf"),
    {1: "a", "1": "b"},
    {(1, 2): 1},
    {1, 2},
    "\ud800",
    {"\udc00": 1},
    10**5000,
    circular(),
    nest(5000),
    Tagged(x=1),
    (1, 2),
    b"\x00\xff",
    2**70,
    "\ud83d\ude00",
], ids=lambda bad: type(bad).__name__)
def test_payloads_the_full_conversion_treats_specially_behave_the_same(bad):
    payload = {"read": 1, "unread": [{"deep": bad}]}
    for body in ("payload.read", "payload"):
        lazy, full = both_routes(body, payload, render_output=False)
        assert lazy == full
    lazy, full = both_routes("vars.read", None, vars=payload)
    assert lazy == full


def dict_with_holes(size, drop_every, first_key=None):
    """A dict whose table has deleted entries (and, when first_key is not a
    str, a table of the general kind even once that key is gone)."""
    d = {} if first_key is None else {first_key: "gone"}
    for i in range(size):
        d[f"k{i}"] = {"n": i, "s": "x" * (i % 3)}
    for i in range(0, size, drop_every):
        del d[f"k{i}"]
    if first_key is not None:
        del d[first_key]
    return d


# The check reads dict entries where they lie: tables with holes, of both
# kinds, small and grown, and a split table (an instance's __dict__).
@pytest.mark.parametrize("payload", [
    dict_with_holes(5, 2),
    dict_with_holes(300, 7),
    dict_with_holes(40, 3, first_key=1),
    dict_with_holes(40, 3, first_key=(1, 2)),
    {"bad": dict_with_holes(10, 2, first_key=1) | {2: "int key"}},
    [dict_with_holes(3, 2), {"nan": float("nan")}],
    type("Record", (), {"__init__": lambda self: setattr(self, "a", 1)})().__dict__,
], ids=["small", "grown", "general", "tuple-key-gone", "int-key", "nan-after", "split"])
def test_dicts_of_every_table_shape_read_the_same(payload):
    for body in ("payload", "sizeOf(payload)", 'payload.k1 default payload[0]'):
        lazy, full = both_routes(body, payload, render_output=False)
        assert lazy == full, body


def test_deep_nesting_at_the_recursion_limit_fails_the_same():
    import inspect

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(len(inspect.stack()) + 100)
    try:
        lazy, full = both_routes("payload[0]", nest(150))
        assert lazy == full and lazy[0] is RecursionError
        # Every depth on either side of the limit: the lazy route refuses
        # exactly where the full conversion does.
        outcomes = set()
        for depth in range(20, 80):
            lazy, full = both_routes("payload[0]", nest(depth), render_output=False)
            assert lazy == full, depth
            outcomes.add(lazy[0])
        assert outcomes == {"ok", RecursionError}
    finally:
        sys.setrecursionlimit(limit)


ORDERS = [{"id": i, "customer": {"name": f"n{i}", "tags": ["a"]}, "lines": [{"qty": i}]} for i in range(2000)]


@pytest.mark.parametrize("body, most", [
    ("payload[3].id", 2),                       # the list and one order
    ("payload[3].customer.name", 3),
    ("sizeOf(payload)", 1),
    ("payload", 0),                             # handed back unread
    ("payload orderBy -$.id", len(ORDERS) + 1),  # orders read for their id only
    ("payload filter ($.id < 3)", len(ORDERS) + 1),
    ("vars.x", 1),
])
def test_a_script_reads_only_what_it_touches(body, most):
    assert levels_read(body, ORDERS, vars={"x": ORDERS}) <= most


def test_results_share_the_callers_objects_unread_or_read():
    result = runtime.execute(HEADER + "payload filter ($.id < 2)", ORDERS, render_output=False)
    assert result[0] is ORDERS[0] and result[1] is ORDERS[1]
    assert runtime.execute(HEADER + "payload[5].customer", ORDERS, render_output=False) is ORDERS[5]["customer"]


def test_changed_parts_are_new_and_the_payload_is_untouched():
    payload = {"a": [1, 2], "b": {"c": 1}}
    result = runtime.execute(HEADER + "payload update { case .b.c -> 9 }", payload, render_output=False)
    assert result == {"a": [1, 2], "b": {"c": 9}}
    assert result["a"] is payload["a"] and result["b"] is not payload["b"]
    assert payload == {"a": [1, 2], "b": {"c": 1}}


def test_later_changes_to_the_payload_are_seen_by_later_calls():
    payload = {"a": [1]}
    assert runtime.execute(HEADER + "sizeOf(payload.a)", payload) == "1"
    payload["a"].append(2)
    assert runtime.execute(HEADER + "sizeOf(payload.a)", payload) == "2"


def test_a_payload_read_on_many_threads_at_once():
    from concurrent.futures import ThreadPoolExecutor

    def total(_):
        return runtime.execute(HEADER + "sum(payload map $.lines[0].qty)", ORDERS, render_output=False)

    with ThreadPoolExecutor(4) as pool:
        assert set(pool.map(total, range(16))) == {sum(range(2000))}


def test_errors_in_scripts_over_lazy_data_read_as_before():
    lazy, full = both_routes("payload[0].customer.name as Number", ORDERS)
    assert lazy == full and lazy[0] is DataWeaveEvaluationError


def moved_b():
    d = {"a": 1, "b": 2, "c": 3}
    del d["b"]
    d["b"] = 4  # a hole where b was, b after c
    return d


# A name is looked for first where it was found in the record before.
SHUFFLED = [{"a": 1, "b": 2}, {"b": 3, "a": 4}, {"b": 5}, {"a": 6}, {}, moved_b(), {"é": 7, "b": 8}, {"b": {"b": 9}}]
PATHS = {"a": {"b": {"c": 1, "ü": 2}, "big": {f"k{i}": {"c": i} for i in range(40)}, "n": None,
               "list": [{"c": {"d": 1}}, {"c": 2}, 3]},
         "é": {"b": 3}}


@pytest.mark.parametrize("body, payload", [
    ("payload.id", {"x:id": 1}),                       # no exact key: the local-name match
    ("payload.id", {"x:id": 1, "id": 2}),
    ("payload.\"é\"", {"a": 1, "é": 2, "😀": 3}),
    ("payload.\"😀\"", {"a": 1, "é": 2, "😀": 3}),
    ("[payload.k39, payload.k0, payload.missing]", {f"k{i}": i for i in range(40)}),
    ("[payload.a.b, payload.a, payload]", {"a": {"b": [1]}, "c": 2}),
    # paths of fields, followed through the dicts without reading them
    ("payload.a.b.c", PATHS),
    ("[payload.a.b, payload.a.b.c, payload.a.b.c]", PATHS),  # the first step read alone first
    ("payload.\"é\".b", PATHS),
    ("payload.a.big.k7.c", PATHS),                          # a large dict on the way
    ("payload.a.list.c", PATHS),                            # a list on the way
    ("[payload.a.missing.c, payload.a.n.c, payload.a.b.c.d]", PATHS),
    ("payload.a.x.id", {"a": {"x": {"y:id": 1}}}),           # the last step by local name
    ("[0, 1] map ((i) -> [payload.a.b.c, payload.a.big.k3.c, payload.a.b])", PATHS),
    ("payload.a.list map ((r) -> r.c.d)", PATHS),
    ("payload map ((r) -> [r.b, r.a, r.b.b])", SHUFFLED),
])
def test_single_fields_read_as_the_whole_would(body, payload):
    lazy, full = both_routes(body, payload, render_output=False)
    assert lazy == full


# A field compared with a text is compared where it lies: every kind of
# value on either side of it, read or not yet read, gives what the value
# made and compared gives.
TEXT_TESTS = [
    {"s": "a"}, {"s": "b"}, {"s": ""}, {"s": "é"}, {"s": 1}, {"s": 1.5}, {"s": None}, {"s": True}, {},
    {"s": {"x": 1}}, {"s": ["a"]}, {"x:s": "a"}, {"c": {"s": "a"}}, {"c": {"s": "b"}}, {"c": "a"},
    {"s": "a"} | {f"k{i}": i for i in range(30)},
]


@pytest.mark.parametrize("body", [
    'payload filter ($.s == "a")',
    'payload filter ($.s != "a")',
    'payload filter ("a" == $.s)',
    'payload filter ($.s == "")',
    'payload filter ($.s == "é")',
    'payload filter ($.c.s == "a")',
    'payload map ((r) -> [r.s == "a", r, r.s != "b"])',
    'payload map ((r) -> if (r is Object) r.s == "1" else null)',
])
def test_fields_compared_with_texts_read_as_the_whole_would(body):
    lazy, full = both_routes(body, TEXT_TESTS, render_output=False)
    assert lazy == full


# A number field added to a running total is read where it lies: every kind
# of value there gives what the value made and added gives.
@pytest.mark.parametrize("records", [
    [{"q": 1}, {"q": 2.5}, {"q": -3}, {"q": 0.1}, {"q": 0.2}],
    [{"q": 2**53}, {"q": 1}, {"q": 2**60}, {"q": -(2**63)}],
    [{"q": 1e308}, {"q": 1e308}],
    [{"q": 1}, {"q": "2"}, {"q": True}],
    [{"q": 1}, {"q": None}],
    [{"q": 1}, {}],
    [{"q": 1}, {"q": [1]}],
    [{"c": {"q": 1}}, {"c": {"q": 2}}],
    [{"q": -0.0}, {"q": 0}],
], ids=["numbers", "large-ints", "overflow", "text-and-bool", "null", "missing", "list", "nested", "zeros"])
@pytest.mark.parametrize("body", [
    "payload reduce ((r, acc = 0) -> acc + r.q)",
    "payload reduce ((r, acc = 0.5) -> acc + r.c.q)",
    "payload reduce ((r, acc) -> acc + r.q)",
    "[payload reduce ((r, acc = 0) -> acc + r.q), payload]",
])
def test_number_fields_added_to_a_total_read_as_the_whole_would(records, body):
    lazy, full = both_routes(body, records)
    assert lazy == full


# Arithmetic on fields of outside data is done on the numbers where they
# lie, and a text of outside data appended to a text the script made is
# appended from where it lies: every kind of value there gives what the value
# made and used gives.
ARITHMETIC = [
    {"a": 2, "b": 3.5, "c": 4}, {"a": -1, "b": 0.1, "c": 0.2}, {"a": 2**53 + 1, "b": 1, "c": 1},
    {"a": 1e308, "b": 10, "c": 1}, {"a": 1, "b": 1, "c": 0}, {"a": "3", "b": 2, "c": 1}, {"a": True, "b": 2, "c": 1},
    {"a": None, "b": 2, "c": 1}, {"b": 2, "c": 1}, {"a": [1], "b": 2, "c": 1}, {"a": -0.0, "b": 1, "c": 1},
    {"a": 0, "b": -1, "c": 1},
]
ARITHMETIC_BODIES = [
    "$.a * $.b", "$.a * $.b + 1 - $.c / 2", "$.a / $.c", "2 - $.a * -1", "$.a + $.b + $.c", "$.a - $.b - $.c",
    "$.a / $.c * $.b", "($.a - $.b) * ($.c + 0.5) / $.c",
]
CONCATENATED = [
    {"a": "x", "b": "y"}, {"a": "x", "b": ""}, {"a": "x", "b": "é"}, {"a": "x", "b": 1.5}, {"a": "x", "b": None},
    {"a": "x"}, {"a": "x", "b": [1]}, {"a": "x", "b": {"c": 1}}, {"a": 1, "b": "y"}, {"a": "x", "b": True},
]
CONCATENATION_BODIES = [
    'upper($.a) ++ " <" ++ $.b ++ ">"', '"<" ++ $.b', '$.a ++ $.b', 'upper($.a) ++ $.b ++ $.b', 'lower($.a) ++ $.c.d',
]


@pytest.mark.parametrize("body, record", [(b, r) for b in ARITHMETIC_BODIES for r in ARITHMETIC] +
                         [(b, r) for b in CONCATENATION_BODIES for r in CONCATENATED],
                         ids=lambda x: x if isinstance(x, str) else repr(x)[:30])
def test_fields_used_by_operators_read_as_the_whole_would(body, record):
    lazy, full = both_routes(f"[payload] map ({body})", record)
    assert lazy == full


EDGE_FLOATS = [0.0, -0.0, 1.0, -1.5, 0.1, 1e15, 1e16, 123456789012345678.0, 1e-4, 1e-5, 1.5e-5, 5e-324,
               1.7976931348623157e308, 2.2250738585072014e-308, 9999999999999998.0, 0.30000000000000004]


@settings(max_examples=100, deadline=None)
@given(st.lists(st.floats(allow_nan=False, allow_infinity=False) | st.sampled_from(EDGE_FLOATS), max_size=30))
def test_floats_are_written_as_python_writes_them(floats):
    import json

    expected = json.dumps(floats, separators=(",", ":"))
    assert runtime.execute(HEADER + "payload", floats) == expected
    with converted_in_full():
        assert runtime.execute(HEADER + "payload", floats) == expected
    assert runtime.execute(HEADER + "payload map $", floats) == expected


def records_payload(n):
    return [{"s": "".join(["text", str(i)]), "x": float(i)} for i in range(n)]


def spoil_records(payload, n):
    for record in payload:
        record["s"] = None
        record["x"] = None


def records_read(payload, result, n):
    read = [i for i, (s, x) in enumerate(result) if s is not None]
    assert all(result[i] == [f"text{i}", float(i)] for i in read)
    return len(read)


def keys_payload(n):
    return {"".join(["key", str(i)]): "".join(["text", str(i)]) for i in range(n)}


def spoil_keys(payload, n):
    # Emptied and refilled: the walk's place in the table is gone.
    payload.clear()
    payload.update(("".join(["KEY", str(i)]), float(i)) for i in range(n // 2))


def keys_read(payload, result, n):
    # Entries walked before the handler ran are the caller's; after it, the
    # walk goes on in what the dict then holds.
    before = {key: value for key, value in result.items() if key.startswith("key")}
    assert all(value == "text" + key[3:] for key, value in before.items())
    assert all(key.startswith("KEY") and value == float(key[3:]) for key, value in result.items() if key not in before)
    return len(before)


# map, filter and flatMap walk a list of records where it lies, a record's
# node standing for the next record unless the body kept it somehow.
RECORDS = [{"id": i, "name": f"n{i}", "tags": ["x"] * (i % 3), "c": {"k": i % 4}} for i in range(12)] + [
    7, "text", None, [1, 2], {"id": 99, "c": {"k": 1}},
]


@pytest.mark.parametrize("body", [
    "payload filter ((o) -> (o.id default 0) > 4)",
    "payload map ((o) -> o)",
    "payload map ((o) -> o.c)",
    "payload map ((o) -> [o.id, o.name])",
    "payload map ((o) -> if (o.id == 3) o else o.id)",
    "payload map ((o) -> if (o is Object) keysOf(o) else o)",
    "payload map ((o) -> if (o is Object) o mapObject {($$): $} else o)",
    "payload map ((o) -> if (o is Object) [o - \"id\", o.name] else o)",
    "payload map ((o) -> () -> o) map ($())",
    "payload map ((o, i) -> [o.id, payload[i].name])",
    "payload flatMap ((o) -> o.tags default [])",
    "payload flatMap ((o) -> [o, o.id])",
    "(payload filter ((o) -> o.c.k == 1)) map ((o) -> o.name)",
])
def test_lists_walked_by_map_and_filter_read_as_the_whole_would(body):
    for render in (False, True):
        lazy, full = both_routes(body, RECORDS, render_output=render)
        assert lazy == full, render


# mapObject walks a dict where it lies: every entry as the map would read it,
# whatever the body does with it.
@pytest.mark.parametrize("body", [
    "payload mapObject ((v, k) -> {(upper(k)): v})",
    "payload mapObject ((v, k, i) -> {(k ++ i): v + 1})",
    "payload mapObject ((v, k) -> {(k): if (v is Number) v * 2 else v})",
    "payload mapObject ((v, k, i) -> if (i == 3) {(k): v, extra: i} else {(k): v})",
    "payload mapObject ((v, k) -> {(if (k contains \"7\") \"same\" else k): v})",
    "payload mapObject ((v, k) -> {(k): v.n default v})",
    "[payload.k2, payload mapObject ((v, k) -> {(k): v})]",
])
@pytest.mark.parametrize("payload", [
    {f"k{i}": i for i in range(40)},
    {f"k{i}": ["text", 1.5, None, True, {"n": i}, [i]][i % 6] for i in range(40)},
    {"ключ": 1, "k2": "é", "k3": {"n": 2 ** 60}, "k7": 3, "日本": [1]},
    dict_with_holes(40, 3, first_key=1),
], ids=["numbers", "every kind", "unusual", "holes"])
def test_mapobject_over_an_unread_dict_reads_as_the_whole_would(body, payload):
    for render in (False, True):
        lazy, full = both_routes(body, payload, render_output=render)
        assert lazy == full, render


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
@pytest.mark.parametrize("body, fresh, spoil, count_read", [
    ("payload map [$.s, $.x]", records_payload, spoil_records, records_read),
    ("payload mapObject ((v, k) -> {(k): v})", keys_payload, spoil_keys, keys_read),
], ids=["list of records", "dict walked by mapObject"])
def test_a_signal_handler_that_changes_the_payload_mid_call_does_no_harm(body, fresh, spoil, count_read):
    # Texts and numbers already read go back as the caller's objects: they
    # must stay alive when the handler drops the payload's own references
    # (and new objects of the same sizes take any memory that was freed).
    import time

    n = 200_000
    body = HEADER + body
    payload = fresh(n)
    start = time.perf_counter()
    runtime.execute(body, payload, render_output=False)
    whole = time.perf_counter() - start
    junk = []

    def vandal(signum, frame):
        spoil(payload, n)
        junk.extend(("".join(["TEXT", str(i)]), float(-i)) for i in range(n))

    previous = signal.signal(signal.SIGALRM, vandal)
    hits = 0
    try:
        # The handler runs at the engine's next look for signals: aim it at
        # the middle of the run, where some entries are read and some are
        # not, later when it came before the first entry, earlier when after.
        low, high = 0.0, 1.5
        for _ in range(12):
            share = (low + high) / 2
            payload = fresh(n)
            junk.clear()
            signal.setitimer(signal.ITIMER_REAL, max(whole * share, 1e-4))
            result = runtime.execute(body, payload, render_output=False)
            signal.setitimer(signal.ITIMER_REAL, 0)
            read_before = count_read(payload, result, n)
            if 0 < read_before < n:
                hits += 1
                break
            if read_before:
                high = share
            else:
                low = share
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert hits, "the handler never ran in the middle of a call"


# A payload larger than what a call checks on its own thread is checked on a
# helper thread while the script runs, from where the call left off: trouble
# anywhere in it, read or not, before or after that point, ends the call as
# the full conversion ends it.
BIG = 3000


def big_records(bad_at, bad):
    records = [{"id": i, "tags": ["a", "b"], "c": {"n": i}} for i in range(BIG)]
    if bad_at is not None:
        records[bad_at]["c"]["x"] = records if bad == "cycle" else bad
    return records


@pytest.mark.parametrize("bad", [
    float("nan"), {1: "a", "1": "b"}, datetime.date(2026, 1, 1), Tagged(x=1), "\ud800", 2**70, 10**5000,
    nest(5000), "cycle",
], ids=lambda bad: bad if bad == "cycle" else type(bad).__name__)
@pytest.mark.parametrize("bad_at", [0, 400, BIG - 1])
@pytest.mark.parametrize("root", ["list", "dict"])
def test_large_payloads_checked_beside_the_run_end_as_the_full_conversion(bad, bad_at, root):
    records = big_records(bad_at, bad)
    payload = records if root == "list" else {"records": records}
    at = "payload" if root == "list" else "payload.records"
    for body in (f"{at}[0].id", f"sizeOf({at} map $.c.n)", f"{at}[-1].c", f"{at}[{bad_at}].c.x[0].c.x[0].id",
                 f"{at}[-1] == {at}[-1].c.x[-1]"):
        for render in (False, True):
            lazy, full = both_routes(body, payload, render_output=render)
            assert lazy == full, (body, render)


# A large list in a dict is shared out like a list at the top, once the rest
# of the dict has passed: trouble beside it, or deep inside one of its items
# (a level deeper than at the top), ends the call as the full conversion.
@pytest.mark.parametrize("around", [
    {"meta": float("nan")}, {1: "int key"}, {"deep": nest(5000)}, {"again": "records"}, {"meta": {"n": 1}},
], ids=["nan beside", "int key beside", "deep beside", "the list twice", "plain beside"])
def test_a_large_list_in_a_dict_is_checked_as_the_full_conversion_checks_it(around):
    records = big_records(None, None)
    payload = {key: (records if value == "records" else value) for key, value in around.items()}
    payload["records"] = records
    for body in ("payload.records[0].id", "sizeOf(payload.records)", "keysOf(payload)"):
        lazy, full = both_routes(body, payload, render_output=False)
        assert lazy == full, body


@pytest.mark.parametrize("root", ["list", "dict"])
def test_deep_nesting_in_a_large_payload_fails_where_the_full_conversion_does(root):
    import inspect

    records = big_records(None, None)
    payload = records if root == "list" else {"meta": {"n": 1}, "records": records}
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(len(inspect.stack()) + 100)
    try:
        outcomes = set()
        for depth in range(70, 110):
            records[-1]["c"]["x"] = nest(depth)
            lazy, full = both_routes("1", payload, render_output=False)
            assert lazy == full, depth
            outcomes.add(lazy[0])
        assert outcomes == {"ok", RecursionError}
    finally:
        sys.setrecursionlimit(limit)


def test_large_plain_payloads_read_as_the_full_conversion():
    payload = big_records(None, None)
    for body in ("payload", "payload map $.c", "payload filter ($.id > 2990)", "sizeOf(payload)"):
        for render in (False, True):
            lazy, full = both_routes(body, payload, render_output=render)
            assert lazy == full, (body, render)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_checks_large_payloads_on_its_own_helper():
    import time

    payload = big_records(None, None)
    runtime.execute(HEADER + "sizeOf(payload)", payload)  # the parent's helper is running
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            bad = big_records(BIG - 1, float("nan"))
            plain = runtime.execute(HEADER + "sizeOf(payload)", payload, render_output=False) == BIG
            lazy, full = both_routes("payload[0].id", bad)
            code = 0 if plain and lazy == full else 1
        finally:
            os._exit(code)
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the child did not finish")
        time.sleep(0.01)
    assert os.waitstatus_to_exitcode(status) == 0


def test_large_payloads_checked_on_many_threads_at_once():
    from concurrent.futures import ThreadPoolExecutor

    plain = big_records(None, None)
    bad = big_records(BIG - 1, float("nan"))
    with converted_in_full():
        expected_bad = outcome("sizeOf(payload)", bad)

    def run(i):
        if i % 2:
            return outcome("sizeOf(payload)", bad) == expected_bad
        return runtime.execute(HEADER + "sizeOf(payload)", plain, render_output=False) == BIG

    with ThreadPoolExecutor(4) as pool:
        assert all(pool.map(run, range(24)))


# A signal handler that runs during the call, after the payload passed its
# check, and turns it into a cycle: whatever then walks it (write, the
# descendants selector, the JSON output) must not go round the cycle for
# good. The call ends as it would have with the cycle there from the start.
# In a child, under an address-space cap: going round it exhausts memory, or
# the stack, and can take the process down.
CYCLE_CHILD = r"""
import resource, signal, threading, time
resource.setrlimit(resource.RLIMIT_AS, (4 * 1024**3,) * 2)
from kolm import VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
SLOW = "sum((1 to 5000) map ((i) -> ((1 to 300) reduce ((j, a = 0) -> a + j))))"
BODIES = {
    "write": 'write(payload, "application/json")',
    "descendants": "payload..id",
    "JSON output": "payload",
}

def fresh():
    return {"id": 1, "items": [{"id": 2}, {"id": 3, "more": [{"id": 4}]}]}

def cycle(payload):
    payload["items"][1]["more"].append(payload)
    return payload

def outcome(script, payload):
    try:
        return "ok " + runtime.execute(script, payload)
    except Exception as exc:
        return type(exc).__name__ + ": " + str(exc)

for name, body in BODIES.items():
    script = "%dw 2.0\noutput application/json\n---\n{slow: " + SLOW + ", out: " + body + "}"
    expected = outcome(script, cycle(fresh()))
    for _ in range(2):
        payload = fresh()
        ran = []
        signal.signal(signal.SIGALRM, lambda signum, frame: ran.append(cycle(payload)))
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        got = outcome(script, payload)
        signal.setitimer(signal.ITIMER_REAL, 0)
        print(name, "|", "handler ran" if ran else "handler did not run", "|", got == expected or got, flush=True)
    # The same change made by another thread while a call on a thread of
    # its own gives it its turn (which the README says not to do).
    payload = fresh()
    box = []
    worker = threading.Thread(target=lambda: box.append(outcome(script, payload)))
    worker.start()
    time.sleep(0.01)
    changed_during = worker.is_alive()
    cycle(payload)
    worker.join()
    print(name, "|", "changed during the call" if changed_during else "changed after", "|", box[0] == expected or box[0], flush=True)
"""


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
@pytest.mark.skipif(bool(os.environ.get("KOLM_SANITIZED")), reason="an address-space cap does not hold under the sanitizer")
def test_a_payload_a_signal_handler_makes_circular_mid_call_ends_the_call_as_a_circular_one():
    import subprocess

    proc = subprocess.run([sys.executable, "-c", CYCLE_CHILD], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, f"return code {proc.returncode}\n{proc.stdout}\n{proc.stderr[-3000:]}"
    lines = proc.stdout.splitlines()
    expected = [line for name in ("write", "descendants", "JSON output")
                for line in [f"{name} | handler ran | True"] * 2 + [f"{name} | changed during the call | True"]]
    assert lines == expected, proc.stdout
