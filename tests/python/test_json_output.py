"""JSON output end to end: writer options, special values and output
rendering."""
import datetime
import json

import pytest

from kolm import DataWeaveEvaluationError, DWObject, ParseError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None, directive="application/json"):
    return runtime.execute(f"%dw 2.0\noutput {directive}\n---\n{body}", payload)


LAYOUT = '{\n  "a": [\n    1,\n    {}\n  ],\n  "b": "x"\n}'


@pytest.mark.parametrize(
    "directive, body, expected",
    [
        ("application/json", '{a: "é"}', '{"a":"\\u00e9"}'),
        ("application/json ensure_ascii=false", '{a: "é"}', '{"a":"é"}'),
        ("json", '{a: "\U0001F600"}', '{"a":"\\ud83d\\ude00"}'),
        ("application/json indent=2", '{a: [1, {}], b: "x"}', LAYOUT),
        ("application/json indent = 2", '{a: [1, {}], b: "x"}', LAYOUT),
        ("application/json indent= 2", '{a: [1, {}], b: "x"}', LAYOUT),
        ("application/json with binary indent=2", '{a: [1, {}], b: "x"}', LAYOUT),
        ("application/json indent=0", '{a: [1, {}], b: "x"}', '{\n"a": [\n1,\n{}\n],\n"b": "x"\n}'),
        ("application/json indent=false", '{a: [1, {}], b: "x"}', '{"a":[1,{}],"b":"x"}'),
        ("application/json indent=2", "[]", "[]"),
        ("application/json sort_keys=true", "{b: 1, B: 2, a: {d: 1, c: 2}}", '{"B":2,"a":{"c":2,"d":1},"b":1}'),
        ("application/json sort_keys=true indent=1", "{b: 1, a: 2}", '{\n "a": 2,\n "b": 1\n}'),
        ("application/json", '"top"', '"top"'),
        ("application/json", "1.50", "1.50"),
        ("application/json", "{a: 1, b: [1, 2,],}", '{"a":1,"b":[1,2]}'),
        # Repeated keys keep every member, in order; sort_keys sorts them stably.
        ("application/json", "{a: 1, a: 2}", '{"a":1,"a":2}'),
        ("application/json sort_keys=true", "{b: 1, a: 2, b: 3}", '{"a":2,"b":1,"b":3}'),
        ("application/json indent=1 sort_keys=true", "{b: 1, a: 2, b: 3}", '{\n "a": 2,\n "b": 1,\n "b": 3\n}'),
        # Indentation changes white space only: repeated keys survive it too.
        ("application/json indent=1", "{a: 1, b: 2, a: 3}", '{\n "a": 1,\n "b": 2,\n "a": 3\n}'),
    ],
)
def test_writer_output(directive, body, expected):
    assert run(body, directive=directive) == expected


MARKER_PAYLOAD = {
    "d": datetime.date(2024, 1, 31),
    "t": datetime.time(10, 30),
    "bin": b"hi",
    "bad": b"\xffh",
    "pairs": DWObject([("k", 1), ("j", 2), ("k", 3)]),
    # Shaped like the engine's metadata and XML lists, but data.
    "meta": {"__kolm_metadata_value": [1], "__kolm_metadata": {"class": "x"}},
    "root": {"item": {"__kolm_xml_list": [{"#text": "1"}]}},
}


@pytest.mark.parametrize(
    "directive, body, expected",
    [
        ("application/json", "payload.d", '"2024-01-31"'),
        ("application/json", "[payload.t]", '["10:30:00"]'),
        # Binaries as Base64, so bytes that are not UTF-8 survive.
        ("application/json", "{b: payload.bin, x: payload.bad}", '{"b":"aGk=","x":"/2g="}'),
        ("application/json indent=1", "[payload.bad]", '[\n "/2g="\n]'),
        ("application/json", "payload.pairs", '{"k":1,"j":2,"k":3}'),
        ("application/json sort_keys=true", "payload.pairs", '{"j":2,"k":1,"k":3}'),
        ("application/json indent=1", "payload.pairs", '{\n "k": 1,\n "j": 2,\n "k": 3\n}'),
        ("application/json", "payload.meta", '{"__kolm_metadata_value":[1],"__kolm_metadata":{"class":"x"}}'),
        ("application/json", "payload.root", '{"item":{"__kolm_xml_list":[{"#text":"1"}]}}'),
        # Metadata made by the script is not written.
        ("application/json", "[1 as Number {class: \"x\"}]", "[1]"),
    ],
)
def test_markers_become_plain_json(directive, body, expected):
    assert run(body, MARKER_PAYLOAD, directive) == expected


@pytest.mark.parametrize(
    "directive",
    [
        "application/json indent=-1",
        "application/json indent=true",
        "application/json indent=",
        "application/json sort_keys=1",
        "application/json ensure_ascii=TRUE",
        "application/json pretty=true",
        "application/json pretty",
    ],
)
def test_bad_options_are_unsupported(directive):
    with pytest.raises(NotImplementedError):
        run("{a: 1}", directive=directive)


def test_huge_indent_is_an_error_not_a_crash():
    assert run("[]", directive="application/json indent=18446744073709551615") == "[]"
    with pytest.raises(DataWeaveEvaluationError, match="indented JSON output larger than 1 GiB"):
        run("[1]", directive="application/json indent=18446744073709551615")


def test_binary_shaped_data_is_written_as_data_in_both_forms():
    payload = {"b": {"__kolm_binary": [300]}}
    for directive in ("application/json", "application/json indent=2"):
        assert json.loads(run("payload.b", payload, directive)) == {"__kolm_binary": [300]}


def test_output_rendering_rules():
    # With binary, the value's kind decides: a binary is the document, any
    # other value is written as JSON, whatever a string's text looks like.
    assert run('"  [1,2]"', directive="application/json with binary") == '"  [1,2]"'
    assert run('"abc"', directive="application/json with binary") == '"abc"'
    assert run('"[1]" as Binary', directive="application/json with binary") == b"[1]"
    assert run('"as is"', directive="text/plain") == "as is"
    with pytest.raises(DataWeaveEvaluationError, match=r"the plain text writer expects a String, got Number \(42\)"):
        run("42", directive="text/plain")
    # No directive: the value itself, not a document.
    assert runtime.execute("%dw 2.0\n---\n{a: [1, 2.50]}", None) == {"a": [1, 2.5]}
    # Without rendering, metadata disappears at every depth; data shaped like
    # it stays.
    script = '%dw 2.0\noutput application/json\n---\n{x: ["a" as String {class: "c"}], p: payload}'
    payload = {"__kolm_metadata_value": {"y": 1}, "__kolm_metadata": {}}
    assert runtime.execute(script, payload, render_output=False) == {"x": ["a"], "p": payload}


def test_malformed_literal_is_a_parse_error():
    with pytest.raises(ParseError):
        run("{a: 1,, b: 2}")


# A literal body must give exactly the text of the same value reached
# through an operator: `(body) default null` has the value of `body`, but is
# not a literal.
LITERAL_PAYLOAD = {
    "n": 2,
    "key": "dyn",
    "obj": {"z": 1, "a": 2},
    "root": {"item": {"__kolm_xml_list": [{"#text": "1"}, {"k": "2"}]}, "none": {"__kolm_xml_list": []}},
    "d": datetime.date(2024, 1, 31),
    "bin": b"hi",
    "pairs": DWObject([("k", 1), ("k", 2)]),
}

LITERAL_BODIES = [
    "{a: 1, b: [1, 2,],}",
    "{}",
    "[ ]",
    "{a: {b: {c: [1, [2, [3]]]}}}",
    "{\n  a: 1\n  b: [1,\n 2]\n  c: payload.n\n}",
    '{"b": 1, a: 2, "é": "ü"}',
    "{a: 1, a: 2}",
    "{b: 1, a: 2, b: 3}",
    "{b: {y: 1, x: 2}, b: 0}",
    "{(a: 1) if true, (b: 2) if payload.n > 5, c: 3}",
    "{(a: 1) if true, c: 3, (a: 2) if true}",
    "[(1) if false, 2, ([3]) if true, ({z: 1, y: 2}) if true]",
    "({x: (1 + 2), y: ([payload.n])})",
    "{(payload.key): payload.obj, n: payload.n}",
    "{a: 1, payload.obj}",
    "{a: 1, payload.obj, a: 3}",
    "{__kolm_nonfinite: 1}",
    "{x: {__kolm_binary: [104, 105]}}",
    "{items: payload.root.item, n: payload.n}",
    "{items: payload.root.item, items: 1}",
    "{a: 1, e: payload.root.none, b: 2}",
    "{e: payload.root.none, a: 1}",
    "[payload.root.item, payload.root.none]",
    "{d: payload.d, b: payload.bin, p: payload.pairs, p: 0}",
    "payload.n + 1",
    '"text"',
    "1.50",
    "{a: 1,, b: 2}",
    "[1, , 2]",
    "{a: }",
]


def outcome(body, directive):
    try:
        return ("ok", run(body, LITERAL_PAYLOAD, directive))
    except Exception as exc:  # the error kind must match; messages carry the script's location
        return ("error", type(exc))


@pytest.mark.parametrize(
    "options", ["", " sort_keys=true", " duplicateKeyAsArray=true", " ensure_ascii=false"]
)
@pytest.mark.parametrize("body", LITERAL_BODIES)
def test_literal_bodies_match_computed_values(body, options):
    directive = "application/json" + options
    assert outcome(body, directive) == outcome(f"({body}) default null", directive)
