"""Results share the unchanged parts of the payload: the caller's own dicts
and lists come back, as sorted() and a comprehension give them back."""
import datetime
import json
import signal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kolm import VellDataWeaveRuntime, _kolm_vell
from outcomes import switched_off, typed

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload, **kwargs):
    return runtime.execute(f"%dw 2.0\noutput application/json\n---\n{body}", payload, render_output=False, **kwargs)


def built_afresh():
    return switched_off(_kolm_vell._return_unchanged)


ORDERS = [
    {"id": 3, "status": "shipped", "lines": [{"sku": "A", "qty": 1}]},
    {"id": 1, "status": "new", "lines": []},
    {"id": 2, "status": "shipped", "lines": [{"sku": "B", "qty": 2.5}]},
]


def test_filter_and_sort_give_back_the_callers_dicts():
    shipped = run('payload filter ($.status == "shipped")', ORDERS)
    assert [o is ORDERS[i] for o, i in zip(shipped, (0, 2))] == [True, True]
    ordered = run("payload orderBy $.id", ORDERS)
    assert [o is ORDERS[i] for o, i in zip(ordered, (1, 2, 0))] == [True, True, True]
    assert ordered is not ORDERS


def test_identity_gives_back_the_payload_itself():
    assert run("payload", ORDERS) is ORDERS
    assert run("payload.lines", {"lines": ORDERS[0]["lines"]}) is ORDERS[0]["lines"]


def test_vars_are_shared_too():
    config = {"rates": [1, 2]}
    assert run("vars.config.rates", None, vars={"config": config}) is config["rates"]


def test_unchanged_texts_and_numbers_are_the_callers_own():
    record = {"id": 10**6 + 7, "name": "".join(["An", "na"]), "price": 12.5, "huge": 2**60, "flag": True}
    got = run("payload map {id: $.id, name: $.name, price: $.price, huge: $.huge, flag: $.flag,"
              " up: upper($.name), more: $.price + 1}", [record])[0]
    assert [got[k] is record[k] for k in ("id", "name", "price", "flag")] == [True] * 4
    # beyond what a double holds exactly the engine keeps the int's digits: an equal new int
    assert got["huge"] == record["huge"] and type(got["huge"]) is int
    assert (got["up"], got["more"]) == ("ANNA", 13.5)
    assert run("vars.cfg.name", None, vars={"cfg": record}) is record["name"]


def test_texts_and_numbers_read_are_let_go_after_the_call():
    import sys
    record = {"id": 10**6 + 7, "name": "".join(["An", "na"]), "price": 12.5}
    payload = [record] * 50
    before = [sys.getrefcount(v) for v in record.values()]
    for body in ("payload map $.name", 'payload filter ($.name == "x")', "payload map ($.id + $.price)",
                 "payload map {n: $.name, p: $.price}", "payload map ($.name as Number)"):
        try:
            run(body, payload)
        except Exception:
            pass  # the failing cast still reads the texts first
    assert [sys.getrefcount(v) for v in record.values()] == before


def test_changed_parts_are_built_afresh():
    result = run("payload map ($ ++ {seen: true})", ORDERS)
    assert all(r is not o for r, o in zip(result, ORDERS))
    assert ORDERS[0].get("seen") is None
    # a list the script appended to is a new list; the payload's is untouched
    assert run("payload.lines ++ [1]", ORDERS[0]) == [{"sku": "A", "qty": 1}, 1]
    assert ORDERS[0]["lines"] == [{"sku": "A", "qty": 1}]


@pytest.mark.parametrize("payload", [
    {"when": datetime.date(2024, 1, 2)},  # comes back as a new date-bearing dict
    {"raw": b"x"},
    {"t": (1, 2)},  # a tuple comes back as a list
    {1: "int key"},
])
def test_data_that_does_not_read_back_as_itself_is_never_shared(payload):
    result = run("payload", payload)
    assert result is not payload
    with built_afresh():
        assert typed(run("payload", payload)) == typed(result)


def test_a_shared_dict_is_the_callers_own():
    # What the README says: copy a result before changing it in place.
    payload = [{"a": 1}]
    result = run("payload[0]", payload)
    result["a"] = 2
    assert payload[0]["a"] == 2


# A conversion hook (a dict subclass's items(), which the conversion calls
# as json does) that changes a part of the payload read before it, keeping
# its size. The script, and the JSON output, saw the part as it was read;
# the Python result must show the same, never the caller's changed object.
def change_value(part):
    part["a"] = "changed"


def change_key(part):
    del part["a"]
    part["z"] = 1


def change_inside(part):
    part["inner"]["x"] = "changed"


def change_item(part):
    part["list"][0] = "changed"


@pytest.mark.parametrize("change", [change_value, change_key, change_inside, change_item])
def test_a_part_a_hook_changes_after_it_was_read_comes_back_as_read(change):
    def payload(hook):
        first = {"a": 1, "inner": {"x": 1}, "list": [1, 2]}

        class Changing(dict):
            def items(self):
                if hook:
                    change(first)
                return super().items()

        return [first, Changing(b=2)], first

    as_read = run("payload", payload(False)[0])
    changing, first = payload(True)
    got = run("payload", changing)
    assert got == as_read
    assert got[0] is not first
    changing, _ = payload(True)
    rendered = runtime.execute("%dw 2.0\noutput application/json\n---\npayload", changing)
    assert json.loads(rendered) == as_read


# A signal handler that changes a part the script has read, during the call
# (the slow part gives it time to run), keeping its size: the part comes
# back as the script read it, with render_output=False as in the JSON
# output; a part read whole, one read a key at a time, and a list.
SLOW = "sum((1 to 1500) map ((i) -> ((1 to 300) reduce ((j, a = 0) -> a + j))))"


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
@pytest.mark.parametrize("reads, fresh, key", [
    ("valuesOf(payload)[0]", lambda: {"k1": "one", "k2": "two"}, "k1"),
    ('payload["k1"]', lambda: {"k1": "one", "k2": "two"}, "k1"),
    ("payload.k1", lambda: {f"k{i}": f"v{i}" for i in range(1, 41)}, "k1"),
    ("payload[0]", lambda: ["one", "two", "three"], 0),
], ids=["dict read whole", "dict read by key", "large dict", "list"])
@pytest.mark.parametrize("render", [False, True])
def test_a_part_a_signal_handler_changes_after_it_was_read_comes_back_as_read(reads, fresh, key, render):
    script = "%dw 2.0\noutput application/json\n---\n{seen: " + reads + ", slow: " + SLOW + ", p: payload}"
    payload = fresh()
    ran = []

    def change(signum, frame):
        payload[key] = "changed"
        ran.append(signum)

    previous = signal.signal(signal.SIGALRM, change)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        got = runtime.execute(script, payload, render_output=render)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    if render:
        got = json.loads(got)
    assert ran and payload[key] == "changed", "the handler did not run during the call"
    assert got["p"][key] == got["seen"] != "changed"
    assert got["p"] is not payload


JSON = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False, allow_infinity=False) | st.text(max_size=5),
    lambda children: st.lists(children, max_size=4) | st.dictionaries(st.text(max_size=4), children, max_size=4),
    max_leaves=20,
)
SCRIPTS = [
    "payload",
    "[payload, payload]",
    "{a: payload, b: [payload]}",
    "if (payload is Array) payload filter ($ != null) else payload",
    "if (payload is Array) payload orderBy typeOf($) else payload",
    "if (payload is Object) payload mapObject {($$): $} else payload",
    "if (payload is Array) payload[0 to -1] default [] else payload",
    "if (payload is Array) payload map $ else payload",
]


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(JSON, st.sampled_from(SCRIPTS))
def test_shared_results_equal_results_built_afresh(payload, script):
    shared = run(script, payload)
    with built_afresh():
        fresh = run(script, payload)
    assert typed(shared) == typed(fresh)
