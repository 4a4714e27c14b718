"""Lambda bodies of the collection functions run compiled where they can.
Whatever the body and the data, the result, or the error, is the one the
general evaluator gives with the compiled and fast routes switched off."""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kolm import VellDataWeaveRuntime, _kolm_vell
from outcomes import switched_off, typed

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
HEADER = '%dw 2.0\noutput application/json\nvar h = [1, "a", {b: 2}]\n---\n'
VARS = {"r": 2, "s": {"t": "x"}}


def general_path_only():
    return switched_off(_kolm_vell._lambda_fast_path)


def outcome(script, payload):
    try:
        return ("ok", typed(runtime.execute(HEADER + script, payload, vars=VARS, render_output=False)))
    except Exception as error:  # the exception itself is what is compared
        return (type(error).__name__, str(error))


def agree(script, payload):
    fast = outcome(script, payload)
    with general_path_only():
        general = outcome(script, payload)
    assert fast == general, script


# ---- data: records with fields of every kind, present or not

scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-5, 5), st.integers(-(2**63), 2**63 - 1),
    st.floats(allow_nan=False, allow_infinity=False, width=32), st.sampled_from(["", "x", "ab", "A b", "1", "é"]),
)
records = st.one_of(
    st.fixed_dictionaries({}, optional={
        "a": scalars, "b": scalars, "s": scalars,
        "c": st.one_of(scalars, st.fixed_dictionaries({}, optional={"d": scalars})),
        "xs": st.one_of(scalars, st.lists(st.one_of(scalars, st.fixed_dictionaries({}, optional={"a": scalars})),
                                          max_size=4)),
    }),
    scalars,
)
payloads = st.lists(records, min_size=1, max_size=5)

# ---- bodies: the forms the compiler takes, and a few it leaves

OUTER_ATOMS = ["o", "o.a", "o.b", "o.s", "o.c", "o.c.d", "o.xs", "o.xs[0]", "o.xs[-1].a", "i", "$$",
               "payload[0].a", "1", "0", "-3", "2.5", '"x"', '"ab"', "true", "false", "null", "[1, 2]", "{}",
               "h", "h[2].b", "vars.r", "vars.s.t", "vars.q"]
INNER_ATOMS = ["x", "x.a", "j", "$", "$.a"]
UNARY = ["not {}", "upper({})", "lower({})", "sizeOf({})", "sum({})", "isEmpty({})", "trim({})", "abs({})",
         "max({})", "typeOf({})", "-({})"]
BINARY = ["+", "-", "*", "/", "++", "==", "!=", "<", ">=", "and", "or", "default"]
CALLS2 = ["contains({}, {})", "joinBy({}, {})", "startsWith({}, {})", "mod({}, {})"]


def bodies(atoms):
    def extend(inner):
        return st.one_of(
            st.tuples(st.sampled_from(UNARY), inner).map(lambda t: "(" + t[0].format(t[1]) + ")"),
            st.tuples(inner, st.sampled_from(BINARY), inner).map(lambda t: f"({t[0]} {t[1]} {t[2]})"),
            st.tuples(st.sampled_from(CALLS2), inner, inner).map(lambda t: t[0].format(t[1], t[2])),
            st.tuples(inner, inner, inner).map(lambda t: f"(if ({t[0]}) {t[1]} else {t[2]})"),
            st.tuples(inner, inner, inner).map(lambda t: f"{{k: {t[0]}, ({t[1]}): {t[2]}}}"),
            st.tuples(inner, inner).map(lambda t: f"{{k: {t[0]}, (k2: 1) if {t[1]}}}"),
            st.tuples(inner, inner).map(lambda t: f"[{t[0]}, ({t[1]}) if {t[1]}]"),
            st.tuples(inner, inner).map(lambda t: f"({t[0]})[{t[1]}]"),
            st.tuples(inner, inner).map(lambda t: f'"<$({t[0]})|$({t[1]})>"'),
            st.tuples(inner, st.sampled_from(["startsWith", "contains", "joinBy", "splitBy"]), inner)
            .map(lambda t: f"(({t[0]}) {t[1]} ({t[2]}))"),
        )
    return st.recursive(st.sampled_from(atoms), extend, max_leaves=8)


inner_lambdas = st.tuples(st.sampled_from(["map", "filter"]), bodies(OUTER_ATOMS + INNER_ATOMS))
outer_bodies = st.one_of(
    bodies(OUTER_ATOMS),
    st.tuples(bodies(OUTER_ATOMS), inner_lambdas).map(lambda t: f"(({t[0]}) {t[1][0]} ((x, j) -> {t[1][1]}))"),
)

PROPERTY = settings(max_examples=300, deadline=None, suppress_health_check=list(HealthCheck))


@PROPERTY
@given(body=outer_bodies, payload=payloads)
def test_map_bodies_agree(body, payload):
    agree(f"payload map ((o, i) -> {body})", payload)


@PROPERTY
@given(body=outer_bodies, payload=payloads, function=st.sampled_from(["filter", "orderBy", "groupBy", "flatMap"]))
def test_other_functions_agree(body, payload, function):
    agree(f"payload {function} ((o, i) -> {body})", payload)


@PROPERTY
@given(body=bodies(["v", "k", "n", "$", "$$", "$$$", "1", '"x"', "null"]), payload=records)
def test_object_bodies_agree(body, payload):
    agree(f"payload mapObject ((v, k, n) -> {{(k): {body}}})", payload)
    agree(f"payload mapObject ((v, k, n) -> {{({body}): v}})", payload)
    agree(f"payload filterObject ((v, k, n) -> {body})", payload)


@pytest.mark.parametrize("body", ["{(k): k}", "{(upper(k)): [k, v]}", "{(k ++ k): v}", "{(upper(k)): v + 1}"])
def test_each_entry_body_gets_its_own_key_whatever_an_earlier_one_kept(body):
    payload = {"a": 1, "bb": 2, "ccc": 3, "a-much-longer-key-than-the-others": 4}
    agree(f"payload mapObject ((v, k) -> {body})", payload)


def test_the_switch_changes_the_route_not_the_answer():
    # A body the compiler takes, on data that makes it fall back midway.
    payload = [{"a": 1}, {"a": "x"}, {"a": [1]}, {"a": None}]
    agree("payload map ((o) -> o.a + 1)", payload)
    agree('payload map ((o) -> {(o.a): 1, (o.a ++ ""): 2})', payload)


# sum(xs map ...) adds the mapped values as they come, with no array made:
# every value and every error as the general path gives them.
@pytest.mark.parametrize("body", [
    "sum(o.xs map ((x) -> x.a * 2))",
    "sum(o.xs map ((x, j) -> x.a + j))",
    "sum(o.xs map ((x) -> x.a))",
    "sum(o.xs map ((x) -> x))",
    "sum(o.xs map ((x) -> 1e308 * x.a))",
])
@pytest.mark.parametrize("xs", [
    [{"a": 1}, {"a": 2.5}, {"a": -3}],
    [],
    [{"a": 0.1}] * 10,
    [{"a": 1}, {"a": "2"}],
    [{"a": 1}, {"a": None}],
    [{"a": 1}, {}],
    [{"a": 2 ** 62}, {"a": 2 ** 62}],
    [{"a": 1e308}, {"a": 1e308}],
    [1, 2],
    None,
    "text",
], ids=["numbers", "empty", "float order", "a text", "a null", "missing", "large ints", "overflow",
        "not records", "null", "a string"])
def test_sums_of_mapped_values_agree(body, xs):
    agree(f"payload map ((o) -> {body})", [{"xs": xs}])
