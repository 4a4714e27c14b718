"""The direct value bridge against the json text route it replaces.

Python -> engine must give what json.dumps(obj, default=json_default) read
back by the engine's JSON reader gives, errors included; engine -> Python
what json.loads of the compact text gives (or the marker conversions).
"""
import collections
import contextlib
import datetime
import enum
import gc
import json
import math
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime, _kolm_vell
from kolm.formats import DWObject

settings.register_profile("kolm", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("kolm")

TEXT_ROUTE, DIRECT = False, True


def outcome(call):
    try:
        return "ok", call()
    except Exception as error:  # the exception itself is what is compared
        return type(error), str(error)


def to_engine(obj, direct):
    return outcome(lambda: _kolm_vell._bridge_check(obj, direct))


def typed(value):
    """A comparable form that tells int from float and keeps nan equal to nan."""
    if isinstance(value, float):
        return ("float", "nan" if math.isnan(value) else repr(value))
    if isinstance(value, (bool, int, str, bytes, type(None))):
        return (type(value).__name__, value)
    if isinstance(value, list):
        return ("list", [typed(v) for v in value])
    if isinstance(value, dict):
        return ("dict", [(k, typed(v)) for k, v in value.items()])
    if isinstance(value, DWObject):
        return ("DWObject", [(k, typed(v)) for k, v in value.items()])
    if isinstance(value, (datetime.date, datetime.time)):
        return (type(value).__name__, value.isoformat())
    raise AssertionError(f"unexpected result type {type(value)}")


def from_engine(text, direct):
    kind, result = outcome(lambda: _kolm_vell._bridge_load(text, direct))
    return (kind, typed(result)) if kind == "ok" else (kind, result)


def nest(depth, leaf=1):
    for _ in range(depth):
        leaf = [leaf]
    return leaf


@contextlib.contextmanager
def json_text_calls():
    """Records json.dumps / json.loads calls: the direct route makes none
    unless it hands a failure to the text route for its exact error."""
    calls = []
    dumps, loads = json.dumps, json.loads

    def counted(function):
        def call(*args, **kwargs):
            calls.append(function.__name__)
            return function(*args, **kwargs)
        return call

    json.dumps, json.loads = counted(dumps), counted(loads)
    try:
        yield calls
    finally:
        json.dumps, json.loads = dumps, loads


# ---- generated objects -------------------------------------------------------

class Colour(enum.IntEnum):
    RED = 1


class Label(str):
    def __str__(self):
        return "not the value"


class Ratio(float):
    def __repr__(self):
        return "not the value"


ANY_CHARACTER = st.characters(exclude_categories=())  # surrogates included
STRINGS = st.one_of(
    st.text(max_size=8),
    st.text(st.characters(max_codepoint=0x9f), max_size=8),  # control characters, DEL
    st.sampled_from(["\ud83d\ude00", "\x00\x1f\x7f\"\\/", "\u2028\U0010ffff", "\u00e9", "\ud800", "\udc00x",
                     "a\ud800\u00e9", "\ud800\ud800\udc00", "\ud800\n"]),
    st.text(ANY_CHARACTER, max_size=3),
)
FLOATS = st.one_of(st.floats(), st.sampled_from([-0.0, 1e16, 1e-7, 5e-324, 1.7976931348623157e308, 0.1]))
INTS = st.one_of(st.integers(), st.integers(min_value=-(2**200), max_value=2**200))
KEYS = st.one_of(STRINGS, INTS, FLOATS, st.booleans(), st.none(),
                 st.sampled_from(["1", "1.5", "true", "null", "NaN", "-Infinity", 1, 1.5, Colour.RED]))
TIMES = st.one_of(
    st.datetimes(), st.datetimes(timezones=st.sampled_from([datetime.timezone.utc, datetime.timezone(
        datetime.timedelta(hours=-5, minutes=-30))])), st.dates(), st.times())
LEAVES = st.one_of(
    st.none(), st.booleans(), INTS, FLOATS, STRINGS, st.binary(max_size=6), st.binary(max_size=3).map(bytearray),
    TIMES, st.just(Colour.RED), STRINGS.map(Label), FLOATS.map(Ratio),
    st.sampled_from([object(), {1, 2}, complex(1, 2)]),
)


def containers(children):
    return st.one_of(
        st.lists(children, max_size=4),
        st.lists(children, max_size=4).map(tuple),
        st.dictionaries(KEYS, children, max_size=4),
        st.dictionaries(KEYS, children, max_size=4).map(collections.OrderedDict),
        st.lists(st.tuples(STRINGS, children), max_size=3).map(DWObject),
        st.lists(st.tuples(KEYS, children), max_size=5).map(lambda pairs: dict(pairs)),
    )


OBJECTS = st.recursive(LEAVES, containers, max_leaves=25)


def json_key(key):
    if isinstance(key, str):
        return key
    if key is True or key is False or key is None:
        return json.dumps(key)
    if isinstance(key, float):
        return json.dumps(key)
    return int.__repr__(key)


def has_colliding_keys(obj):
    """Whether two keys of one dict anywhere become the same JSON text."""
    if isinstance(obj, dict):
        keys = [json_key(k) for k in obj]
        return len(set(keys)) < len(keys) or any(has_colliding_keys(v) for v in obj.values())
    if isinstance(obj, (list, tuple)):
        return any(has_colliding_keys(v) for v in obj)
    if isinstance(obj, DWObject):
        return any(has_colliding_keys(v) for _, v in obj.items())
    return False


@given(OBJECTS)
def test_direct_route_matches_text_route(obj):
    text_route = to_engine(obj, TEXT_ROUTE)
    if text_route[0] == "ok" and has_colliding_keys(obj):
        # The text route keeps one of the values; the direct one refuses.
        assert to_engine(obj, DIRECT)[0] is DataWeaveEvaluationError
        return
    with json_text_calls() as calls:
        assert to_engine(obj, DIRECT) == text_route
    if text_route[0] != "ok":
        return
    assert calls == []
    back = from_engine(text_route[1], TEXT_ROUTE)
    with json_text_calls() as calls:
        assert from_engine(text_route[1], DIRECT) == back
    assert calls == []


# ---- targeted cases ------------------------------------------------------------

def circular_list():
    a = [1]
    a.append(a)
    return a


def circular_dict():
    d = {"a": 1}
    d["self"] = [d]
    return d


def circular_through_dw_object():
    obj = DWObject()
    obj.add("items", [obj])
    return obj


def shared_not_circular():
    shared = [1]
    return {"a": shared, "b": [shared, shared]}


class Reversed(list):
    def __iter__(self):
        return list.__reversed__(self)


class Renamed(dict):
    def items(self):
        return [("renamed", len(self))]


class BadItems(dict):
    def items(self):
        return [("key",)]


CIRCULAR = (ValueError, "Circular reference detected")

CASES = [
    # repeated keys after conversion: first place, last value
    ({1.5: 1, 10**20: 2, Colour.RED: 3}, '{"1.5":1,"100000000000000000000":2,"1":3}'),
    # numbers as json writes them
    ([-0.0, 1e16, 5e-324, 1.0, 10**30, -(2**64), Ratio(0.5), Colour.RED],
     '[-0.0,1e+16,5e-324,1.0,1000000000000000000000000000000,-18446744073709551616,0.5,1]'),
    ([float("nan")], (ValueError, "expected value at line 1 column 2")),
    ([1, float("-inf")], (ValueError, "expected value at line 1 column 6")),
    # strings: the str value itself, escapes undone, surrogate pairs joined
    ([Label("v"), "\x00\"\\\n\u00e9\U0001f600", "\ud83d\ude00"], '["v","\\u0000\\"\\\\\\n\u00e9\U0001f600","\U0001f600"]'),
    ("\ud800", (ValueError, "unexpected end of hex escape at line 1 column 8")),
    ({"\udc00": 1}, (ValueError, "lone leading surrogate in hex escape at line 1 column 9")),
    (["\ud800\u00e9"], (ValueError, "lone leading surrogate in hex escape at line 1 column 15")),
    # containers
    ((1, (2,), collections.namedtuple("P", "x y")(3, 4)), "[1,[2],[3,4]]"),
    (Reversed([1, 2, 3]), "[3,2,1]"),
    (Renamed(a=1, b=2), '{"renamed":2}'),
    (Renamed(), "{}"),
    (BadItems(a=1), (ValueError, "items must return 2-tuples")),
    (shared_not_circular(), '{"a":[1],"b":[[1],[1]]}'),
    (circular_list(), CIRCULAR),
    (circular_dict(), CIRCULAR),
    (circular_through_dw_object(), CIRCULAR),
    # types json cannot write
    ({(1, 2): 1}, (TypeError, "keys must be str, int, float, bool or None, not tuple")),
    ({b"k": 1}, (TypeError, "keys must be str, int, float, bool or None, not bytes")),
    ([1, {2, 3}], (TypeError, "Object of type set is not JSON serializable")),
    ([float("nan"), object()], (TypeError, "Object of type object is not JSON serializable")),
    (nest(5000), (RecursionError, "maximum recursion depth exceeded while encoding a JSON object")),
    # values the json_default hook rewrites
    ([b"\x00\xff", bytearray(b"a")], '[{"__kolm_binary":[0,255]},{"__kolm_binary":[97]}]'),
    (DWObject([("k", 1), ("k", datetime.date(2024, 2, 29))]),
     '{"__kolm_object_pairs":[{"key":"k","value":1},'
     '{"key":"k","value":"2024-02-29"}]}'),
]


@pytest.mark.parametrize("obj, expected", CASES)
def test_targeted_conversions(obj, expected):
    expected = ("ok", expected) if isinstance(expected, str) else expected
    assert to_engine(obj, TEXT_ROUTE) == expected
    with json_text_calls() as calls:
        assert to_engine(obj, DIRECT) == expected
    if expected[0] == "ok":
        assert calls == []


@pytest.mark.parametrize("obj, key", [
    ({1: "a", "1": "b"}, "1"),
    ({"a": 0, 1: "x", "b": 2, "1": "y"}, "1"),
    ({None: 1, "null": 2}, "null"),
    ({False: 3, "false": 4}, "false"),
    ({float("nan"): 1, "NaN": 2}, "NaN"),
    ({"x": [{1.0: 1, "1.0": 2}]}, "1.0"),
])
def test_keys_that_become_the_same_text_are_an_error_naming_it(obj, key):
    # json.dumps would keep both and a reader the last: one value lost unseen.
    kind, message = to_engine(obj, DIRECT)
    assert kind == DataWeaveEvaluationError
    assert f'the same key "{key}"' in message
    with pytest.raises(DataWeaveEvaluationError, match="the same key"):
        VellDataWeaveRuntime(allow_legacy_fallback=True).execute("%dw 2.0\n---\npayload", obj)


def test_huge_int_fails_like_int_repr():
    huge = 10**5000
    assert to_engine([huge], DIRECT) == to_engine([huge], TEXT_ROUTE) == outcome(lambda: int.__repr__(huge))


def test_nesting_past_the_reader_limit():
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(30000)  # json.dumps then reaches the reader's own limit
    try:
        assert to_engine(nest(10000), DIRECT) == to_engine(nest(10000), TEXT_ROUTE)
        expected = (ValueError, "recursion limit exceeded at line 1 column 10001")
        assert to_engine(nest(10001), TEXT_ROUTE) == expected
        assert to_engine(nest(10001), DIRECT) == expected
    finally:
        sys.setrecursionlimit(limit)


def test_direct_route_gives_up_only_where_json_does():
    def accepted(depth, direct):
        try:
            _kolm_vell._bridge_check(nest(depth), direct)
            return True
        except RecursionError:
            return False

    low, high = 2, 2
    while accepted(high, TEXT_ROUTE):
        low, high = high, high * 2
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (middle, high) if accepted(middle, TEXT_ROUTE) else (low, middle)
    # At json's deepest accepted nesting the direct route finishes on its
    # own; one level deeper it fails as json does.
    with json_text_calls() as calls:
        assert accepted(low, DIRECT)
    assert calls == []
    assert not accepted(high, DIRECT)


# ---- engine -> Python ------------------------------------------------------------------

LOAD_CASES = [
    ('[0,-0,1,-1,9223372036854775808,123456789012345678901234567890]',
     [0, 0, 1, -1, 2**63, 123456789012345678901234567890]),
    ('[0.0,-0.0,1.5,1E2,1e-2,2.5e+3,1e400,-1e400,5e-324,1e-400]',
     [0.0, -0.0, 1.5, 100.0, 0.01, 2500.0, math.inf, -math.inf, 5e-324, 0.0]),
    ('{"b":1,"a":{"\\u0000":"\\ud83d\\ude00","\u00e9":[]}}', {"b": 1, "a": {"\x00": "\U0001f600", "\u00e9": []}}),
    # JSON text shaped like a binary, a number or a date is data.
    ('{"__kolm_binary":[0,255]}', {"__kolm_binary": [0, 255]}),
    ('[{"__kolm_nonfinite":"nan"},1]', [{"__kolm_nonfinite": "nan"}, 1]),
    ('{"when":{"__kolm_temporal":"datetime","value":"2024-01-02T03:04:05Z"},"n":2.0}',
     {"when": {"__kolm_temporal": "datetime", "value": "2024-01-02T03:04:05Z"}, "n": 2.0}),
    ('{"__kolm_object_pairs":[{"key":"k","value":1}]}', {"__kolm_object_pairs": [{"key": "k", "value": 1}]}),
    ('{"__kolm_period":"P1D","text":"P1D"}', {"__kolm_period": "P1D", "text": "P1D"}),
    ('[{"a":[1,2]},[{"__kolm_metadata_value":1}]]', [{"a": [1, 2]}, [{"__kolm_metadata_value": 1}]]),
]


@pytest.mark.parametrize("text, expected", LOAD_CASES)
def test_engine_values_back_to_python(text, expected):
    assert from_engine(text, TEXT_ROUTE) == ("ok", typed(expected))
    with json_text_calls() as calls:
        assert from_engine(text, DIRECT) == ("ok", typed(expected))
    assert calls == []


def test_special_value_beyond_json_depth_limit():
    # The plain conversion gives up at this depth; the binary at the bottom
    # sends the value to the conversion that keeps its types, which goes on.
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    depth = 3000
    script = "%dw 2.0\nfun wrap(v, n) = if (n == 0) v else [wrap(v, n - 1)]\n---\nwrap(\"x\" as Binary, 3000)"
    value = runtime.execute(script, None)
    for _ in range(depth):
        (value,) = value
    assert value == b"x"


LOAD_FAILURES = [
    ("[" * 5000 + "]" * 5000, RecursionError,
     "maximum recursion depth exceeded while decoding a JSON array from a unicode string"),
    ('{"a":' * 5000 + "1" + "}" * 5000, RecursionError,
     "maximum recursion depth exceeded while decoding a JSON object from a unicode string"),
    ("[" + "9" * 5000 + "]", ValueError, "Exceeds the limit (4300 digits) for integer string conversion"),
]


@pytest.mark.parametrize("text, error, message", LOAD_FAILURES)
def test_engine_values_that_json_cannot_load(text, error, message):
    text_route = from_engine(text, TEXT_ROUTE)
    assert text_route[0] is error and text_route[1].startswith(message)
    assert from_engine(text, DIRECT) == text_route


# ---- the runtime ---------------------------------------------------------------------

def test_runtime_converts_without_json_text(monkeypatch):
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)

    def refuse(*args, **kwargs):
        raise AssertionError("json text used")

    monkeypatch.setattr(json, "dumps", refuse)
    monkeypatch.setattr(json, "loads", refuse)
    payload = {"n": [1, 2.5, 10**20], "b": b"x", "s": "\u00e9"}
    result = runtime.execute("%dw 2.0\noutput application/json\n---\n{p: payload, v: vars.k}", payload,
                             vars={"k": (True, None)}, render_output=False)
    assert typed(result) == typed({"p": payload, "v": [True, None]})


def test_hook_exceptions_are_raised_once_as_they_are():
    class Boom(Exception):
        pass

    class Exploding(list):
        calls = 0

        def __iter__(self):
            Exploding.calls += 1
            raise Boom("from __iter__")

    with pytest.raises(Boom, match="from __iter__"):
        _kolm_vell._bridge_check({"a": [Exploding()]}, DIRECT)
    assert Exploding.calls == 1


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_restored(enabled):
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        assert _kolm_vell._bridge_load('[{"a":[1]},{"b":{"__kolm_binary":[1]}}]', DIRECT)
        with pytest.raises(RecursionError):
            _kolm_vell._bridge_load("[" * 5000 + "]" * 5000, DIRECT)
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
