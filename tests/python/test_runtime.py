"""The runtime class: signatures, screening, fallback, last engine, marker
conversion and error translation."""
import datetime
import inspect
import json
import math

import pytest

import kolm._python_runtime as python_runtime
from kolm import VellDataWeaveRuntime
from kolm._python_runtime import DataWeaveEvaluationError
from kolm.formats import DWObject
from kolm.parser import ParseError

HEADER = "%dw 2.0\noutput application/json\n---\n"

UNSUPPORTED = "Vell backend does not support this DataWeave feature and legacy fallback is disabled"


class RecordingLegacy:
    """Stands in for the legacy interpreter and records what reaches it."""

    instances = []

    def __init__(self, **kwargs):
        self.init_kwargs = kwargs
        self.calls = []
        self.raise_next = None
        RecordingLegacy.instances.append(self)

    def execute(self, script, payload, **kwargs):
        self.calls.append((script, payload, kwargs))
        if self.raise_next is not None:
            raise self.raise_next
        return "legacy-result"


@pytest.fixture
def legacy(monkeypatch):
    RecordingLegacy.instances = []
    monkeypatch.setattr(python_runtime, "DataWeaveRuntime", RecordingLegacy)
    return RecordingLegacy


@pytest.fixture
def strict():
    return VellDataWeaveRuntime(allow_legacy_fallback=False)


def script(body, *header):
    return "\n".join(["%dw 2.0", *header, "---", body])


# ---- construction and signatures ----

def test_constructor_takes_keywords_only_and_imports_legacy(legacy):
    with pytest.raises(TypeError):
        VellDataWeaveRuntime(True)
    VellDataWeaveRuntime(enable_module_imports=False)
    assert legacy.instances[-1].init_kwargs == {"enable_module_imports": False}
    VellDataWeaveRuntime(allow_legacy_fallback=False)
    assert len(legacy.instances) == 1


def test_legacy_construction_failure_propagates(monkeypatch):
    def broken(**kwargs):
        raise RuntimeError("no legacy here")

    monkeypatch.setattr(python_runtime, "DataWeaveRuntime", broken)
    with pytest.raises(RuntimeError, match="no legacy here"):
        VellDataWeaveRuntime()
    VellDataWeaveRuntime(allow_legacy_fallback=False)


@pytest.mark.parametrize(
    "target, text",
    [
        (VellDataWeaveRuntime, "(*, enable_module_imports=True, allow_legacy_fallback=True)"),
        (VellDataWeaveRuntime.execute,
         "(self, /, script_source, payload, vars=None, *, payload_format=None, "
         "payload_format_options=None, render_output=True)"),
        (VellDataWeaveRuntime.capabilities, "(self, /)"),
        (VellDataWeaveRuntime.execute_smoke_json, "(self, /, script_source, payload_json)"),
        (VellDataWeaveRuntime.infer_type_descriptor, "(self, /, script_source, payload=None, vars=None)"),
        (VellDataWeaveRuntime.last_execution_engine, "(self, /)"),
    ],
)
def test_text_signatures_and_no_docstrings(target, text):
    assert str(inspect.signature(target)) == text
    assert target.__doc__ is None


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda r: r.execute(1, None), "script_source"),
        (lambda r: r.execute("1", None, payload_format=3), "payload_format"),
        (lambda r: r.execute("1", None, render_output=1), "render_output"),
        (lambda r: r.execute_smoke_json("1", {}), "payload_json"),
        (lambda r: r.infer_type_descriptor(b"x"), "script_source"),
        (lambda r: VellDataWeaveRuntime(allow_legacy_fallback="no"), "allow_legacy_fallback"),
        (lambda r: VellDataWeaveRuntime(enable_module_imports=None), "enable_module_imports"),
    ],
)
def test_wrong_argument_types_name_the_parameter(strict, call, name):
    with pytest.raises(TypeError, match=name):
        call(strict)


def test_payload_is_required_and_extra_positionals_rejected(strict):
    with pytest.raises(TypeError):
        strict.execute("1")
    with pytest.raises(TypeError):
        strict.execute("1", None, None, "json")


# The usual calls are read without the general parser; every other shape of
# call must still reach it and fail or succeed as it says.
@pytest.mark.parametrize("call, outcome", [
    (lambda r: r.execute(HEADER + "vars.a", None, {"a": 1}, render_output=False), 1),
    (lambda r: r.execute(HEADER + "vars.a", None, vars={"a": 2}, render_output=False), 2),
    (lambda r: r.execute(script_source=HEADER + "payload", payload=3, render_output=False), 3),
    (lambda r: r.execute(HEADER + "payload", payload=4, render_output=False), 4),
    (lambda r: r.execute(HEADER + "1", None, foo=1), "'foo' is an invalid keyword argument for execute()"),
    (lambda r: r.execute(HEADER + "1", None, payload=2), "given by name ('payload') and position (2)"),
    (lambda r: r.execute(HEADER + "1", None, None, vars=None), "given by name ('vars') and position (3)"),
    (lambda r: r.execute(HEADER + "1"), "missing required argument 'payload' (pos 2)"),
])
def test_every_shape_of_execute_call_is_read_as_the_signature_says(strict, call, outcome):
    if isinstance(outcome, str):
        with pytest.raises(TypeError) as raised:
            call(strict)
        assert outcome in str(raised.value)
    else:
        assert call(strict) == outcome


def test_capabilities(strict):
    assert strict.capabilities() == [
        "vell-core-evaluator", "workspace-source-backed", "wasm-crate", "dw-value-model",
        "script-boundary-parser",
    ]


# ---- screening ----

@pytest.mark.parametrize(
    "directive, screened_out",
    [
        ("output application/java", True),
        ("output application/json indent=2", False),
        ("output application/json indent=+4 sort_keys=True", False),
        ("output application/json indent=two", True),
        ("output application/json indent=-1", True),
        ("output application/json foo=1", True),
        ("output application/json sort_keys = false", False),
        ("output application/json ensure_ascii=", True),
        ("output application/json with binary", False),
        ("output application/json with json indent=false", False),
        ("output application/vnd.api+json", False),
        ("output application/vnd.api+json bogus=1", True),
        ("output application/python", False),
        ("output  application/xml", False),
        ("output application/xml root=orders", False),
        ("output application/xml indent=2", True),
        ("output application/csv separator=; header=false", False),
        ("output application/csv escape=x", True),
        ("output text/csv", True),
        ("output application/yaml skipNullOn=everywhere", False),
        ("output md columns=a,b", False),
        ("output text/plain", False),
    ],
)
def test_output_directive_screening(strict, directive, screened_out):
    src = script('"x"', directive)
    if screened_out:
        with pytest.raises(NotImplementedError, match=UNSUPPORTED):
            strict.execute(src, None)
        assert strict.last_execution_engine() == "vell-unsupported"
    else:
        try:
            strict.execute(src, None)
        except NotImplementedError as error:
            assert str(error) != UNSUPPORTED
        except DataWeaveEvaluationError:
            pass


def test_directive_in_body_is_not_screened(strict):
    assert strict.execute('%dw 2.0\n---\n"output application/java"', None) == "output application/java"


@pytest.mark.parametrize(
    "payload_format, options, screened_out",
    [
        ("csv", {"separator": ";"}, False),
        ("csv", {"escape": "\\"}, True),
        ("md", {"header": False}, False),
        ("md", {"separator": ","}, True),
        ("json", {"header": True}, True),
        (None, {}, False),
        (None, {"header": True}, True),
        ("JSON", None, True),
        ("text/json", None, True),
        ("application/json", None, False),
    ],
)
def test_payload_format_screening(strict, payload_format, options, screened_out):
    call = lambda: strict.execute(script("1"), "[]", payload_format=payload_format,
                                  payload_format_options=options)
    if screened_out:
        with pytest.raises(NotImplementedError, match=UNSUPPORTED):
            call()
    else:
        try:
            assert call() == 1
        except DataWeaveEvaluationError as error:
            assert "does not yet support" in str(error)


# ---- fallback and last engine ----

def test_fallback_hands_the_request_over_unchanged(legacy):
    runtime = VellDataWeaveRuntime()
    src = script("1", "output application/java")
    options = {"separator": ";"}
    assert runtime.execute(src, "a;b", {"v": 1}, payload_format="csv",
                           payload_format_options=options, render_output=False) == "legacy-result"
    (called_script, called_payload, keywords), = legacy.instances[0].calls
    assert called_script == src and called_payload == "a;b"
    assert list(keywords.items()) == [("vars", {"v": 1}), ("payload_format", "csv"),
                                      ("payload_format_options", options), ("render_output", False)]
    assert runtime.last_execution_engine() == "python-legacy"


def test_last_engine_moves_and_legacy_errors_keep_it(legacy):
    runtime = VellDataWeaveRuntime()
    assert runtime.last_execution_engine() == "not-run"
    assert runtime.execute(script("[1, 2]"), None) == [1, 2]
    assert runtime.execute_smoke_json(script("1"), "{}") == "1"
    assert runtime.last_execution_engine() == "vell-core"
    legacy.instances[0].raise_next = KeyError("legacy failed")
    with pytest.raises(KeyError):
        runtime.execute(script("1", "output application/java"), None)
    assert runtime.last_execution_engine() == "vell-core"
    legacy.instances[0].raise_next = None
    runtime.execute(script("1", "output application/java"), None)
    assert runtime.last_execution_engine() == "python-legacy"


def test_nan_payload_goes_to_fallback_but_bad_vars_raise_their_own_error(strict, legacy):
    with pytest.raises(NotImplementedError, match=UNSUPPORTED):
        strict.execute(script("1"), {"x": math.nan})
    assert VellDataWeaveRuntime().execute(script("1"), math.nan, {"v": 1}) == "legacy-result"
    with pytest.raises(TypeError):
        strict.execute(script("1"), None, {"v": object()})
    with pytest.raises(ValueError):
        strict.execute(script("1"), None, {"v": math.inf})


def test_unreadable_payload_raises_evaluation_error(strict):
    with pytest.raises(DataWeaveEvaluationError, match=r"Invalid JSON value: .*line 1 column"):
        strict.execute(script("1"), "{", payload_format="json")


def test_default_runtime_surfaces_the_engine_error():
    with pytest.raises(DataWeaveEvaluationError, match="does not yet support"):
        VellDataWeaveRuntime().execute(script('readUrl("x")'), None)


# ---- results ----

def test_numbers_keep_their_value(strict):
    assert strict.execute_smoke_json(script("[1, 1.50, -0, 1E3]"), "{}") == "[1,1.50,-0,1E3]"
    result = strict.execute(script('{"a": 12345678901234567890, "b": 0.1}'), None, render_output=False)
    assert result == {"a": 12345678901234567890, "b": 0.1}
    assert type(result["a"]) is int


UTC = datetime.timezone.utc


@pytest.mark.parametrize(
    "body, payload, expected",
    [
        ('"hi" as Binary', None, b"hi"),
        ('[{k: "" as Binary}]', None, [{"k": b""}]),
        ("payload", b"\x00\xff", b"\x00\xff"),
        ("payload", datetime.time(10, 0, tzinfo=UTC), datetime.time(10, 0, tzinfo=UTC)),
        ("payload", datetime.date(2024, 2, 29), datetime.date(2024, 2, 29)),
        ("payload", {"t": datetime.datetime(2024, 2, 29, 10, tzinfo=UTC)},
         {"t": datetime.datetime(2024, 2, 29, 10, tzinfo=UTC)}),
        ("{a: 1, a: null}", None, DWObject([("a", 1), ("a", None)])),
        ("payload", DWObject([("a", 1), ("a", [2])]), DWObject([("a", 1), ("a", [2])])),
    ],
)
def test_special_results_become_python_values(strict, body, payload, expected):
    assert strict.execute(script(body), payload) == expected


def test_metadata_is_not_part_of_the_result(strict):
    body = script('[1 as Number {class: "x"}]')
    assert strict.execute(body, None, render_output=False) == [1]
    assert strict.execute(body, None) == [1]


def test_a_nan_result_is_a_python_nan(strict):
    assert math.isnan(strict.execute(script("asin(2)"), None))


# Objects shaped like the engine's binaries, numbers and dates, written in a
# script or sent as data, are objects.
@pytest.mark.parametrize("body", [
    '{"__kolm_binary": [104, 105]}',
    '{"__kolm_binary": [256]}',
    '{"__kolm_nonfinite": "nan"}',
    '{"__kolm_temporal": "date", "value": "2024-02-29"}',
    '{"__kolm_temporal": "week", "value": "x"}',
    '{"__kolm_period": true, "text": "P1D"}',
    '{"__kolm_metadata_value": 1, "__kolm_metadata": {}}',
    '{"__kolm_object_pairs": [{"key": "a", "value": 1}, {"key": "a"}]}',
    '{"__kolm_object_pairs": 1}',
    '{"__kolm_xml_list": [{"#text": "1"}]}',
])
def test_marker_shaped_objects_are_data(strict, body):
    assert strict.execute(script(body), None) == json.loads(body)
    assert strict.execute(script("payload"), json.loads(body)) == json.loads(body)
    assert strict.execute(script("typeOf(payload)"), json.loads(body)) == "Object"


def test_smoke_json_errors(strict):
    with pytest.raises(ValueError):
        strict.execute_smoke_json(script("1"), "{")
    with pytest.raises(NotImplementedError, match="does not yet support"):
        strict.execute_smoke_json(script('readUrl("x")'), "{}")
    with pytest.raises(NotImplementedError, match="Unable to resolve reference of `nope`"):
        strict.execute_smoke_json(script("nope"), "{}")


# ---- error translation ----

def test_parse_error_points_after_the_end(strict):
    with pytest.raises(ParseError) as info:
        strict.execute("%dw 2.0\n---\n", None)
    assert str(info.value) == "DataWeave parse error: expected an expression, found the end of the script (line: 3, column: 1)"


@pytest.mark.parametrize("source, message", [
    ("%dw 2.0\n---\n[1,,2]", "expected an item, found ',' (line: 3, column: 4)"),
    # The place is where the engine failed, not the first ",," of the text.
    ('%dw 2.0\nvar s = ",,"\n---\n{a: [1, 2],\n  b: {c: 1,, d: 2}}', "expected an entry, found ',' (line: 5, column: 12)"),
    # Inside a lambda body, far from the start of the line.
    ("%dw 2.0\n---\n[1, 2] map (x) -> {a: x,, b: 1}", "expected an entry, found ',' (line: 3, column: 25)"),
])
def test_parse_errors_point_where_the_engine_failed(strict, source, message):
    with pytest.raises(ParseError) as info:
        strict.execute(source, None)
    assert str(info.value) == "DataWeave parse error: " + message


@pytest.mark.parametrize("source, place", [
    ("%dw 2.0\n---\n{\n  a: 1,\n  b: \"x\" + 2\n}", "(line: 5, column: 10)"),
    # In a function body: the operator's own line and column.
    ('%dw 2.0\nfun f(x) = x +  "a"\n---\nf(1)', "(line: 2, column: 14)"),
])
def test_arithmetic_type_errors_point_at_the_operator(strict, source, place):
    with pytest.raises(DataWeaveEvaluationError) as info:
        strict.execute(source, None)
    assert str(info.value).endswith("Location:\nmain " + place)


def test_unresolved_reference_is_found_where_it_stands(strict):
    # The commented line reads like a reference too; the name is on line 5.
    source = "%dw 2.0\n// {a} bad {b}\n---\n{\n a: {a: 1} worse {b: 2}}"
    with pytest.raises(ParseError) as info:
        strict.execute(source, None)
    assert str(info.value) == (
        "Unable to resolve reference of `worse`.\n\n5|  a: {a: 1} worse {b: 2}}\n\nLocation:\n"
        "main (line: 5, column: 12)"
    )


def test_unresolved_reference_message(strict):
    with pytest.raises(ParseError) as info:
        strict.execute("%dw 2.0\n---\n{a: 1} foo {b: 2}", None)
    assert str(info.value) == (
        "Unable to resolve reference of `foo`.\n\n3| {a: 1} foo {b: 2}\n\nLocation:\n"
        "main (line: 3, column: 8)"
    )


@pytest.mark.parametrize("word, message", [
    ("else", "Unable to resolve reference of `missingName`"),
    ("map", "expected 'else', found the end of the script"),
    ("and", "expected 'else', found the end of the script"),
    ("default", "expected 'else', found the end of the script"),
])
def test_keywords_between_braces_are_not_references(strict, word, message):
    with pytest.raises(ParseError) as info:
        strict.execute(f"%dw 2.0\n---\nif (missingName) {{a: 1}} {word} {{b: 2}}", None)
    assert message in str(info.value) and f"`{word}`" not in str(info.value)


# ---- hostile input ----

@pytest.mark.parametrize("text", ["[" * 100000, "{\"a\":" * 100000, "(" * 100000])
def test_deep_nesting_is_an_error_not_a_crash(strict, text):
    with pytest.raises((DataWeaveEvaluationError, ParseError, NotImplementedError)):
        strict.execute("%dw 2.0\n---\n" + text, None)
    with pytest.raises(DataWeaveEvaluationError):
        strict.execute(script("1"), text, payload_format="json")


# Which exception each kind of failure raises: one family under DataWeaveError.
@pytest.mark.parametrize(
    "script, payload, kwargs, expected",
    [
        ("%dw 2.0\n---\npayload.a.", {}, {}, "ParseError"),
        ('%dw 2.0\n---\nfail("x")', {}, {}, "DataWeaveEvaluationError"),
        ('%dw 2.0\n---\nreadUrl("http://example.test/x")', {}, {}, "UnsupportedFeatureError"),
        ("%dw 2.0\noutput application/java\n---\n1", {}, {}, "UnsupportedFeatureError"),
        ("%dw 2.0\n---\npayload", "{", {"payload_format": "json"}, "DataWeaveEvaluationError"),
    ],
    ids=["parse", "evaluation", "unsupported function", "unsupported output", "malformed payload"],
)
def test_every_failure_is_a_dataweave_error(script, payload, kwargs, expected):
    import kolm

    runtime = kolm.VellDataWeaveRuntime(allow_legacy_fallback=False)
    with pytest.raises(kolm.DataWeaveError) as caught:
        runtime.execute(script, payload, **kwargs)
    assert type(caught.value).__name__ == expected
    assert isinstance(caught.value, getattr(kolm, expected))
    # Unsupported features stay catchable as NotImplementedError.
    assert isinstance(caught.value, NotImplementedError) == (expected == "UnsupportedFeatureError")


LONG = 100_000


@pytest.mark.parametrize(
    "script, payload, kwargs",
    [
        ("payload as Number", "x" * LONG, {}),
        ("payload", "1" * LONG + "x", {"payload_format": "json"}),
        ("1" * LONG + ' + "a" ++ {', None, {}),
        ('"' + "q" * LONG, None, {}),
        ("{a: 1} " + "z" * LONG + " {b: 2}", None, {}),
        ("é" * LONG, None, {}),
    ],
    ids=["coerced payload", "payload number", "script number", "unterminated string", "unresolved name", "non-ASCII"],
)
def test_error_messages_quote_a_bounded_part_of_long_text(script, payload, kwargs):
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    with pytest.raises((ParseError, DataWeaveEvaluationError)) as caught:
        runtime.execute("%dw 2.0\n---\n" + script, payload, **kwargs)
    message = str(caught.value)
    assert len(message) < 700, message[:800]


def test_a_message_given_to_fail_is_shown_whole():
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    with pytest.raises(DataWeaveEvaluationError) as caught:
        runtime.execute('%dw 2.0\n---\nfail("' + "q" * 5000 + '")', None)
    assert str(caught.value) == "q" * 5000 + "\n\nLocation:\nmain (line: 3, column: 1)"
