"""A collection function needs a function: a lambda, a `$` body, or an
expression that makes a function. Any other value is an error, never a
constant taken for every element."""
import re

import pytest

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None):
    return runtime.execute(f"%dw 2.0\noutput application/json\n---\n{body}", payload, render_output=False)


@pytest.mark.parametrize("body, shown", [
    ("[1] map 2", "2"),
    ("{a: 1} mapObject {b: 2}", '{"b":2}'),
    ("payload mapObject payload", '{"k":1}'),
    ("[1, 2] filter true", "true"),
    ("[1, 2] reduce 0", "0"),
    ("[3, 1] orderBy 1", "1"),
    ("[[1]] flatMap [2]", "[2]"),
])
def test_a_value_where_a_function_is_needed_is_an_error(body, shown):
    with pytest.raises(DataWeaveEvaluationError, match=re.escape(f"expected a function, got {shown}")):
        run(body, {"k": 1})
    kind = run(f"try(() -> {body}).error.kind", {"k": 1})
    assert kind == "TypeMismatchException"


@pytest.mark.parametrize("body, expected", [
    ('payload.menu.items.*label groupBy "myLabels"', {"myLabels": ["File", "Edit"]}),
    ('{rent: 900, food: 300} groupBy "costs"', {"costs": {"rent": 900, "food": 300}}),
    ('"abc" groupBy "all"', {"all": "abc"}),
    ("[1, 2] groupBy payload.key", {"k": [1, 2]}),
    ("[] groupBy \"x\"", {}),
])
def test_group_by_a_value_groups_everything_under_it(body, expected):
    payload = {"key": "k", "menu": {"items": [{"label": "File"}, {"label": "Edit"}]}}
    assert run(body, payload) == expected


def test_a_long_chain_of_non_functions_fails_at_once():
    # each link once merged the object with itself
    with pytest.raises(DataWeaveEvaluationError, match="expected a function"):
        run(" mapObject ".join(["payload"] * 24), {"k": 1})


@pytest.mark.parametrize("body, expected", [
    ("do { fun add(n) = (x) -> x + n --- [1, 2] map add(10) }", [11, 12]),
    ("do { var inc = (x) -> x + 1 --- [1, 2] map inc }", [2, 3]),
    ("[1, 2] map $ + 1", [2, 3]),
    ("[1, 2] map (x) -> 0", [0, 0]),
    ("[] map 2", []),
])
def test_functions_in_every_form_are_taken(body, expected):
    assert run(body) == expected
