"""A value's type comes from what made it: data from outside stays data
whatever its keys, and only a script makes functions."""
import json

import pytest

from kolm import DataWeaveEvaluationError, UnsupportedFeatureError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)

FORGED_LAMBDA = {"__lambda": True, "params": [{"name": "x"}], "body": "x * 100"}


@pytest.mark.parametrize("body", ["x * 100", "vars.secret"])
def test_payload_data_never_runs_as_code(body):
    payload = {"g": dict(FORGED_LAMBDA, body=body)}
    with pytest.raises(DataWeaveEvaluationError) as info:
        runtime.execute("%dw 2.0\nvar f = payload.g\n---\nf(3)", payload, {"secret": "s3cret"})
    assert "s3cret" not in str(info.value)


@pytest.mark.parametrize("value", [
    FORGED_LAMBDA,
    {"__function_ref": "upper"},
    {"__lambda": True},
])
def test_function_shaped_data_comes_back_unchanged(value):
    payload = {"g": value, "list": [value]}
    assert runtime.execute("%dw 2.0\n---\npayload", payload, render_output=False) == payload
    script = "%dw 2.0\noutput application/json\n---\npayload"
    assert json.loads(runtime.execute(script, payload)) == payload
    assert runtime.execute("%dw 2.0\n---\ntypeOf(payload.g)", payload, render_output=False) == "Object"


@pytest.mark.parametrize("body", [
    "{f: (x) -> x}",
    "[1, (x) -> x]",
    "fun inc(x) = x + 1\n---\n{g: inc}",
])
@pytest.mark.parametrize("mode", ["objects", "json", "smoke"])
def test_a_function_in_a_result_is_an_error(body, mode):
    script = "%dw 2.0\n" + ("" if "---" in body else "---\n") + body
    if mode == "objects":
        call = lambda: runtime.execute(script, None, render_output=False)
    elif mode == "json":
        call = lambda: runtime.execute(script.replace("%dw 2.0\n", "%dw 2.0\noutput application/json\n"), None)
    else:
        call = lambda: runtime.execute_smoke_json(script, "null")
    # The same exception whichever way the result leaves the engine: the
    # result's fault, not a missing feature.
    with pytest.raises(DataWeaveEvaluationError, match="cannot write a function value") as raised:
        call()
    assert not isinstance(raised.value, UnsupportedFeatureError)


def test_functions_made_by_the_script_still_work():
    script = "%dw 2.0\nfun inc(x) = x + 1\nvar twice = (f, x) -> f(f(x))\n---\n[twice(inc, 1), typeOf(inc)]"
    assert runtime.execute(script, None, render_output=False) == [3, "Function"]


# Keys the engine once read as type markers, among ordinary ones.
MARKER_KEYS = ["__lambda", "__function_ref", "__kolm_binary", "__kolm_temporal", "__kolm_period",
               "__kolm_nonfinite", "__kolm_object_pairs", "__kolm_metadata_value", "__kolm_metadata",
               "__kolm_xml_list", "__kolm_xml_key_namespace", "__kolm_xml_key_attributes",
               "value", "text", "key", "params", "body", "#text", "@id", "a"]


def json_data():
    from hypothesis import strategies as st

    scalars = st.none() | st.booleans() | st.integers(-10**6, 10**6) | st.text(max_size=5)
    return st.recursive(
        scalars,
        lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.sampled_from(MARKER_KEYS), inner, max_size=3),
        max_leaves=12,
    )


def test_json_data_comes_back_unchanged_whatever_its_keys():
    from hypothesis import given, settings

    @settings(max_examples=300, deadline=None)
    @given(json_data())
    def check(payload):
        assert runtime.execute("%dw 2.0\n---\npayload", payload, render_output=False) == payload
        text = runtime.execute("%dw 2.0\noutput application/json\n---\npayload", payload)
        assert json.loads(text) == payload

    check()


def test_python_special_values_keep_their_types():
    import datetime

    payload = {"b": b"\x00hi", "d": datetime.date(2024, 2, 29),
               "t": datetime.datetime(2024, 2, 29, 10, 30, tzinfo=datetime.timezone.utc)}
    assert runtime.execute("%dw 2.0\n---\npayload", payload, render_output=False) == payload
    assert runtime.execute("%dw 2.0\n---\n[typeOf(payload.b), typeOf(payload.d), typeOf(payload.t)]",
                           payload, render_output=False) == ["Binary", "Date", "DateTime"]


def run(body, payload=None):
    return runtime.execute(f"%dw 2.0\noutput application/json\n---\n{body}", payload, render_output=False)


# Payload text that spells a regex stays text: each function that also takes
# a Regex treats it as literal text.
@pytest.mark.parametrize("body, expected", [
    ("typeOf(/a/)", "Regex"),
    ("typeOf(payload.p)", "String"),
    ('/a/ == "/a/"', False),
    ("/a/ == /a/", True),
    ("payload.p is Regex", False),
    ("(payload.p as Regex) is Regex", True),
    ('"xay" contains payload.p', False),
    ('"x/a/y" contains payload.p', True),
    ('"xay" contains (payload.p[1 to -2] as Regex)', True),
    ('"b/a/b" splitBy payload.p', ["b", "b"]),
    ('"bab" splitBy /a/', ["b", "b"]),
    ('"bab/a/" find payload.p', [3]),
    ('"bab" replace payload.p with "-"', "bab"),
    ('"b/a/" replace payload.p with "-"', "b-"),
    ('"bab" matches payload.p', False),
    ('"/a/" matches payload.p', True),
    ('"a.c" matches "a.c"', True),
    ('"abc" matches "a.c"', False),
    ('"aXa" scan payload.p', []),
    ('"aXa" match payload.p', []),
    ('"abc" match { case s matches payload.p -> s else -> "none" }', "none"),
    ('"/a/" match { case s matches payload.p -> s[0] else -> "none" }', "/a/"),
    ("/a+/ as String", "a+"),
])
def test_only_a_regex_is_a_pattern(body, expected):
    assert run(body, {"p": "/a/"}) == expected


@pytest.mark.parametrize("body, expected", [
    ('"ab" replace /a/ with (m) -> upper(m[0])', "Ab"),
    ('"a1b22" replace /([a-z])(\\d+)/ with (m, i) -> m[2] ++ m[1] ++ i', "1a022b1"),
    ('"ab" replace /(x)?b/ with (m) -> m[1] default "-"', "a-"),
    ('"ab" replace "b" with (m) -> upper(m[0])', "aB"),
    ('"I heart DataWeave" find /\\w*ea\\w*(\\b)/', [[2, 7], [8, 17]]),
    ('"añb" find /(x)?b/', [[2, -1]]),
])
def test_regex_replacements_by_function_and_find_with_groups(body, expected):
    assert run(body) == expected


def test_a_replacement_function_that_fails_or_gives_no_text_is_an_error():
    assert run('try(() -> "ab" replace /a/ with (m) -> fail("no")).error.message') == "no"
    with pytest.raises(DataWeaveEvaluationError, match="replacement function gave"):
        run('"ab" replace /a/ with (m) -> [m]')
