"""CSV as spreadsheets and exports write it: read, written, and back."""
from pathlib import Path

import pytest

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"


def read(text, **options):
    return runtime.execute("%dw 2.0\n---\npayload", text, payload_format="csv",
                           payload_format_options=options or None)


def write(body, directive="application/csv", payload=None):
    return runtime.execute(f"%dw 2.0\noutput {directive}\n---\n{body}", payload)


@pytest.mark.parametrize("text, options, expected", [
    ("a,b\n1,2\n\n3", {}, [{"a": "1", "b": "2"}, {"a": "3", "b": None}]),
    ("a,b\n1,2\n\n3", {"header": False}, [["a", "b"], ["1", "2"], ["3"]]),
    ("x\r\ny", {}, [{"x": "y"}]),
    ("a;b", {"separator": ";", "header": False}, [["a", "b"]]),
    ("a,;b", {"separator": ";", "header": False}, [["a,", "b"]]),
    ('a, "b,c" ,"d""e"', {"header": False}, [["a", "b,c", 'd"e']]),
    ("a|'b|c'", {"separator": "|", "quote": "'", "header": False}, [["a", "b|c"]]),
    ("", {}, []),
    ("h\n", {}, []),
])
def test_reading(text, options, expected):
    assert read(text, **options) == expected


@pytest.mark.parametrize("text, line", [
    ('a,b\n1,"2\n3,4\n5,6', 2),
    ('"a', 1),
    ('a,b\n"x\ny",1\n2,"open', 4),
])
def test_a_quote_left_open_is_an_error_naming_its_line(text, line):
    with pytest.raises(DataWeaveEvaluationError, match=f"quote opened on line {line} is never closed"):
        read(text)
    body = f"try(() -> read({text!r}, 'application/csv')).success"
    assert runtime.execute(f"%dw 2.0\noutput application/json\n---\n{body}", None, render_output=False) is False


def test_an_export_with_quoted_line_breaks_and_a_byte_order_mark():
    rows = read((FIXTURES / "export.csv").read_bytes().decode("utf-8"))
    assert rows == [
        {"id": "1", "name": "Smith, Ann", "address": "12 High St\r\nFlat 3", "notes": 'Said "hi" twice'},
        {"id": "2", "name": "Bob", "address": "  spaced  ", "notes": ""},
        {"id": "3", "name": "Zoë", "address": "", "notes": "last"},
    ]


@pytest.mark.parametrize("body, directive, expected", [
    ('[{a: 1, b: "x,y"}, {b: 2, c: 3}]', "application/csv", 'a,b\n1,"x,y"\n,2\n'),
    ("[{a: 1}]", "application/csv header=false", "1\n"),
    ("[{a: 1}]", "application/csv header=0", "1\n"),
    ('[[1, "a\\"b"], 3]', "application/csv", '1,"a""b"\n3\n'),
    ("{a: null, b: true}", "application/csv", "a,b\n,true\n"),
    ("[{a: 1, b: 2, c: 3}]", "application/csv columns=c,a separator=;", "c;a\n3;1\n"),
    ("[]", "application/csv", ""),
    ('[{d: |2020-01-01|, t: " lead", n: "multi\\nline"}]', "application/csv", 'd,t,n\n2020-01-01," lead","multi\nline"\n'),
])
def test_writing(body, directive, expected):
    assert write(body, directive) == expected


@pytest.mark.parametrize("body, message", [
    ('"text"', r'the CSV writer expects an Array or an Object, got String \("text"\)'),
    ("[{a: 1}, 2]", r"the CSV writer expects an Object in every row when the first row is one, got Number \(2\)"),
    ("[{f: (x) -> x}]", "cannot write a function value"),
])
def test_writing_errors(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        write(body)


def test_written_rows_read_back_the_same():
    from hypothesis import given, settings, strategies as st

    cell = st.text(alphabet=st.characters(blacklist_categories=("Cs",), blacklist_characters="\x00"), max_size=8)
    names = st.lists(st.text(alphabet="abcdefgh", min_size=1, max_size=3), min_size=1, max_size=4, unique=True)

    @settings(max_examples=200, deadline=None)
    @given(names.flatmap(lambda keys: st.lists(st.fixed_dictionaries({k: cell for k in keys}), min_size=1, max_size=4)))
    def check(rows):
        text = runtime.execute("%dw 2.0\noutput application/csv\n---\npayload", rows)
        assert read(text) == rows

    check()
