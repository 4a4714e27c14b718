"""YAML read through libyaml and written back."""
from pathlib import Path

import pytest

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"


def read(text):
    return runtime.execute("%dw 2.0\n---\npayload", text, payload_format="yaml")


def write(body, directive="application/yaml"):
    return runtime.execute(f"%dw 2.0\noutput {directive}\n---\n{body}", None)


@pytest.mark.parametrize("text, expected", [
    ("", None),
    ("\n  \n", None),
    ('a: 1\nb:\n  c: true\n  d: [1, 2]\ne: "x"', {"a": 1, "b": {"c": True, "d": [1, 2]}, "e": "x"}),
    ("- a: 1\n  b: 2\n- 3", [{"a": 1, "b": 2}, 3]),
    # Comments are comments, flow lists are lists.
    ("# note: x\na: 1 # c\nd: [1, 2]", {"a": 1, "d": [1, 2]}),
    ("a: 1.50\nb: nan\nc: 0x1F\nd: 007\ne: +5\nf: 1e3\ng: ~\nh: 'yes'", 
     {"a": 1.5, "b": "nan", "c": "0x1F", "d": 7, "e": 5, "f": 1000.0, "g": None, "h": "yes"}),
    ("text: |\n  line one\n  yes\nfolded: >\n  a\n  b\n", {"text": "line one\nyes\n", "folded": "a b\n"}),
    ("base: &b {x: 1}\nuse: *b", {"base": {"x": 1}, "use": {"x": 1}}),
    ('x: "tab\\there \\u00e9"', {"x": "tab\there é"}),
    ("---\na: 1\n---\nb: 2\n", [{"a": 1}, {"b": 2}]),
])
def test_reading(text, expected):
    assert read(text) == expected


def test_a_configuration_file():
    config = read((FIXTURES / "config.yaml").read_text(encoding="utf-8"))
    assert config["defaults"] == {"timeout": 30, "retries": 3, "enabled": "yes"}
    assert config["services"][0]["url"] == "https://billing.example/api?x=1#frag"
    assert config["services"][1]["settings"] == config["defaults"]
    assert config["services"][1]["banner"] == "Welcome!\nMaintenance: Sunday 02:00\n"
    assert config["services"][1]["tags"] == ["fast", "v2", 3]


@pytest.mark.parametrize("text, message", [
    ("a: [1, 2", "did not find expected"),
    ("a: *nothing", "unknown YAML alias nothing"),
])
def test_reading_errors(text, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        read(text)


def test_an_alias_bomb_fails_quickly():
    lines = ['a0: &a0 ["x", "x", "x", "x", "x", "x", "x", "x", "x", "x"]']
    for i in range(1, 9):
        refs = ", ".join([f"*a{i - 1}"] * 10)
        lines.append(f"a{i}: &a{i} [{refs}]")
    with pytest.raises(DataWeaveEvaluationError, match="too many aliases"):
        read("\n".join(lines))


# Keys that are mappings stand for their JSON text; nested ones escape each
# other's text, which doubles per level, and aliases repeat a value in a key.
@pytest.mark.parametrize("text", [
    "{" * 60 + "a: 1" + "}" * 60 + ": 1",
    "big: &big [" + ", ".join(['"' + "x" * 1000 + '"'] * 100) + "]\n"
    "? [" + ", ".join(["*big"] * 50) + "]\n: 1",
])
def test_a_key_too_large_as_text_is_refused(text):
    with pytest.raises(DataWeaveEvaluationError, match="YAML mapping key longer than"):
        read(text)


def test_mapping_keys_read_as_their_json_text():
    assert read("? [1, {a: b}]\n: x\n{c: d}: y") == {'[1,{"a":"b"}]': "x", '{"c":"d"}': "y"}


@pytest.mark.parametrize("body, directive, expected", [
    ('{a: [1, 2], b: {}, c: "yes", d: "true"}', "application/yaml", "a:\n- 1\n- 2\nb: {}\nc: 'yes'\nd: 'true'\n"),
    ('[true, "no", "On"]', "application/yaml", "- true\n- 'no'\n- 'On'\n"),
    ("1E3", "application/yaml", "1000.0\n"),
    ('"007"', "application/yaml", "'007'\n"),
    ("{a: null, b: [null]}", 'application/yaml skipNullOn="objects"', "b:\n- null\n"),
    ("{a: null, b: [null]}", 'application/yaml skipNullOn="arrays"', "a: null\nb: []\n"),
    ("{a: null, b: [null]}", 'application/yaml skipNullOn="everywhere"', "b: []\n"),
    ("{a: 1}", "application/yaml writeDeclaration=true", "---\na: 1\n"),
    # Block text keeps its lines as they are, the word "yes" included.
    ('{t: "line\\nyes\\n", d: |2020-01-01|, k: "a: b # c"}', "application/yaml",
     "t: |\n  line\n  yes\nd: 2020-01-01\nk: 'a: b # c'\n"),
])
def test_writing(body, directive, expected):
    assert write(body, directive) == expected


def test_written_documents_read_back_the_same():
    from hypothesis import given, settings, strategies as st

    text = st.text(alphabet=st.characters(blacklist_categories=("Cs", "Cc"), blacklist_characters="\ufeff"),
                   max_size=8) | st.sampled_from(["yes", "no", "on", "null", "007", "1e3", "a: b", "#x", " lead",
                                                  "x\ny", "- z", "[1]", "{a}", "'q'", '"d"'])
    scalars = st.none() | st.booleans() | st.integers(-10**12, 10**12) | text
    values = st.recursive(scalars, lambda inner: st.lists(inner, max_size=3) | st.dictionaries(text, inner, max_size=3),
                          max_leaves=10)

    @settings(max_examples=200, deadline=None)
    @given(values)
    def check(value):
        written = runtime.execute("%dw 2.0\noutput application/yaml\n---\npayload", value)
        assert read(written) == value

    check()
