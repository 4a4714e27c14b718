"""Markdown pipe tables read and written."""
from pathlib import Path

import pytest

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"


def read(text, header=True):
    return runtime.execute("%dw 2.0\n---\npayload", text, payload_format="md",
                           payload_format_options=None if header else {"header": False})


def write(body, directive="text/markdown"):
    return runtime.execute(f"%dw 2.0\noutput {directive}\n---\n{body}", None)


@pytest.mark.parametrize("text, header, expected", [
    ("| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 |", True, [{"a": "1", "b": "2"}, {"a": "3", "b": ""}]),
    ("| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 |", False, [["1", "2"], ["3", ""]]),
    ("| a | b |\n| 1 | 2 |", True, [{"a": "1", "b": "2"}]),
    ("text\n| x |\nmore", True, []),
    ("", True, []),
    # An escaped pipe is a pipe; line breaks and entities come back as text.
    ("| a |\n|---|\n| x\\|y<br>z &lt;&amp;&gt; |", True, [{"a": "x|y\nz <&>"}]),
])
def test_reading(text, header, expected):
    assert read(text, header) == expected


def test_a_document_with_a_table_with_alignment_markers():
    text = (FIXTURES / "inventory.md").read_text(encoding="utf-8")
    assert read(text) == [
        {"Item": "Nut", "Qty": "10", "Price": "0.10", "Note": "M6, zinc | steel"},
        {"Item": "Bolt", "Qty": "5", "Price": "0.25", "Note": "see\nback order"},
        {"Item": "Washer & ring", "Qty": "200", "Price": "0.02", "Note": ""},
    ]


@pytest.mark.parametrize("body, expected", [
    ('[{a: 1, bb: "x|y"}]', "| a   | bb     |\n|:----|:-------|\n| 1   | x\\|y   |"),
    ("{k: true}", "| k      |\n|:-------|\n| True   |"),
    ("[[1, 2], 3]", "| column1   | column2   |\n|:----------|:----------|\n| 1         | 2         |\n| 3         |           |"),
    ("[]", ""),
    ('[{t: "a<b>&c"}]', "| t                  |\n|:-------------------|\n| a&lt;b&gt;&amp;c   |"),
])
def test_writing(body, expected):
    assert write(body) == expected


@pytest.mark.parametrize("body, directive, message", [
    ('"s"', "text/markdown", "the Markdown writer expects an Array or an Object, got String"),
    ("[{a: 1}, 2]", "text/markdown", "the Markdown writer expects an Object in every row when the first row is one"),
    ("[{}]", "text/markdown", "the Markdown writer needs at least one column: the first row has no keys"),
    ("[{a: 1}]", "text/markdown header=false", "Markdown writer requires header=true"),
])
def test_writing_errors(body, directive, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        write(body, directive)


def test_written_tables_read_back_the_same():
    from hypothesis import given, settings, strategies as st

    cell = st.text(alphabet=st.characters(blacklist_categories=("Cs", "Cc"), blacklist_characters="\\"),
                   max_size=8).map(str.strip) | st.sampled_from(["a|b", "x\ny", "<br>", "&amp;", "a: b", "# h"])
    names = st.lists(st.text(alphabet="abcdefgh", min_size=1, max_size=3), min_size=1, max_size=4, unique=True)

    @settings(max_examples=200, deadline=None)
    @given(names.flatmap(lambda keys: st.lists(st.fixed_dictionaries({k: cell for k in keys}), min_size=1, max_size=4)))
    def check(rows):
        text = runtime.execute("%dw 2.0\noutput text/markdown\n---\npayload", rows)
        assert read(text) == rows

    check()
