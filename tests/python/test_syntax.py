"""Scripts whose reading depends on the lexer: regular expressions against
division, comments against URLs and regexes, nested strings in templates,
infix calls, nested conditionals, parentheses inside strings."""
import json

import pytest

from kolm import DataWeaveEvaluationError, ParseError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None, header=""):
    script = "%dw 2.0\noutput application/json\n" + header + "---\n" + body
    return json.loads(runtime.execute(script, payload))


CASES = [
    # A `/` where an operand is expected opens a regular expression.
    ('"a-b" splitBy /-/', None, ["a", "b"]),
    ('["a,b" splitBy /,/]', None, [["a", "b"]]),
    ('"x:y" splitBy /:/', None, ["x", "y"]),
    ('{r: "a,b" matches /a,b/}', None, {"r": True}),
    ('"abc" as String matches /a.*/', None, True),
    ('"http://x" replace /\\/\\// with "|"', None, "http:|x"),
    ("10 / 2 / 5", None, 1),
    # Comments: `//` starts one unless it is in a string, a regex or a URL.
    ("{ a: // note\n1 }", None, {"a": 1}),
    ('{ u: "http://x" /* c */ }', None, {"u": "http://x"}),
    # Templates hold code with strings, commas and colons of their own.
    ('"$(payload.a ++ " or ")!"', {"a": "y"}, "y or !"),
    ('"$(payload.a map ($ ++ ":,"))"', {"a": ["x"]}, '["x:,"]'),
    # Infix calls: one level, left to right.
    ('payload map $.id joinBy ","', [{"id": 1}, {"id": 2}], "1,2"),
    ("{a: 1} mergeWith {b: 2}", None, {"a": 1, "b": 2}),
    ('payload.name startsWith "A"', {"name": "Al"}, True),
    # Entries and their values.
    ("{ a: [1,2] map (x: Number | Null) -> x, b: 2 }", None, {"a": [1, 2], "b": 2}),
    ("{user: payload\n    mapObject (v, k) -> (upper(k)): v}", {"a": 1}, {"user": {"A": 1}}),
    ("payload.a<payload.b", {"a": 1, "b": 2}, True),
    ('("a)" ++ "(b")', None, "a)(b"),
    ("if (true) if (false) 1 else 2 else 3", None, 2),
    ("if (false) 1 else if (true) 2 else 3", None, 2),
    ("{a: 1}.a", None, 1),
    ('{ "a-b": 1 }."a-b"', None, 1),
    ("((x) -> x + 1)(2)", None, 3),
    ("1e-7 + 0", None, 1e-7),
    ("1.2345e-7 * 1", None, 1.2345e-7),
    # Escapes decode; `\$` is a dollar, not a template.
    ('"a\\u0041b"', None, "aAb"),
    ('"\\uD83D\\uDE00"', None, "\U0001F600"),
    ('"p\\$(x)"', None, "p$(x)"),
    # `$` forms in templates: the index, the accumulator, names, a lone `$`.
    ('[1, 2] map "$$-$$$-$($)-$"', None, ["0-0$-1-1", "1-1$-2-2"]),
    ('do { var n = 3 --- "$n$n.$nn" }', None, "33.$nn"),
]


@pytest.mark.parametrize("body, payload, expected", CASES, ids=[c[0][:40] for c in CASES])
def test_reads_as_written(body, payload, expected):
    assert run(body, payload) == expected


HEADER_CASES = [
    ("fun add(a) = (b) -> a + b\n", "add(1)(2)", 3),
    ("var x = {output: 1}\n", "x", {"output": 1}),
    ("var x =\n  5\n", "x", 5),
    ("fun f(x) =\n  x + 1\n", "f(1)", 2),
    ("fun myMax(a, b) = if (a > b) a else b\n", "2 myMax 3", 3),
    ("fun f(a = 1, b = 2, c) = [a, b, c]\n", '[f("A"), f("A", "B")]', [[1, 2, "A"], [1, "A", "B"]]),
    ("fun g(a = 1, b = 2, c = 3) = [a, b, c]\n", 'g("A")', [1, 2, "A"]),
    # A string running over lines keeps its indentation and its `//` lines.
    ('var s = "a\n    b\n// c"\n', "s", "a\n    b\n// c"),
]


@pytest.mark.parametrize("header, body, expected", HEADER_CASES, ids=[c[1] for c in HEADER_CASES])
def test_declarations(header, body, expected):
    assert run(body, header=header) == expected


def test_an_infix_word_that_names_nothing_is_an_unresolved_reference():
    with pytest.raises(ParseError, match=r"Unable to resolve reference of `nosuch`(.|\n)*\(line: 3, column: 8\)"):
        runtime.execute("%dw 2.0\n---\n{a: 1} nosuch {b: 2}", None)


@pytest.mark.parametrize(
    "header",
    [
        "output application/json // note\n",
        "/* output application/java */\noutput application/json\n",
        "// output application/java\noutput application/json\n",
        # `output` as a key on a line of its own inside a declaration
        'var cfg = {\n  output : "x"\n}\noutput application/json\n',
    ],
)
def test_screening_reads_the_directive_without_comments(header):
    # With the fallback off, a directive the engine cannot write would raise.
    assert runtime.execute("%dw 2.0\n" + header + "---\n{a: 1}", None) == '{"a":1}'


# Long flat chains are taken as one form: each term is read once, the
# operators apply in the order the language gives them.
CHAIN_CASES = [
    ("null default null default 3 default (1 / 0)", "", 3),
    ("false or null or 0 or true", "", True),
    ("true and 1 and false and (1 / 0)", "", False),
    ("false or true and false", "", False),
    ("!!true", "", True),
    ("!!!true", "", False),
    ("not not false", "", False),
    ("not !false", "", False),
    ("1 < 2 == true == true", "", True),
    ('1 as String as Number as String ++ "x"', "", "1x"),
    ("[3, 1, 2] orderBy $ map $ * 2 joinBy \"-\"", "", "2-4-6"),
    ('[1, 2] map $ pick "x" joinBy ","', "fun pick(a, b) = a ++ [b]\n", "1,2,x"),
    ('"a" f "b" f "c"', "var f = (a, b) -> a ++ b\n", "abc"),
    ("{a: 1} mergeWith {b: 2} mergeWith {a: 3}", "", {"a": 3, "b": 2}),
]


@pytest.mark.parametrize("body, header, expected", CHAIN_CASES, ids=[c[0][:40] for c in CHAIN_CASES])
def test_chains(body, header, expected):
    assert run(body, header=header) == expected


def test_long_chains_evaluate_each_term():
    n = 20000
    assert run(" and ".join(["true"] * n)) is True
    assert run(" default ".join(["null"] * n) + " default 7") == 7
    assert run("!" * (n + 1) + "true") is False
    assert run("[0]" + " map $ + 1" * n) == [n]
    assert run("1" + " as Number" * n) == 1


def test_an_unresolved_word_in_a_chain_is_reported_before_any_term_runs():
    # The division by zero on the left never runs: the name is found before.
    with pytest.raises(ParseError, match="Unable to resolve reference of `bad`"):
        runtime.execute("%dw 2.0\n---\n(1 / 0) bad {b: 2} joinBy {c: 3}", None)


# A lambda's body reaches as far right as it can: what follows the arrow
# applies to each element, not to the mapped list.
@pytest.mark.parametrize("body, expected", [
    ('payload map (o) -> o.coupon default "none"', ["a", "none"]),
    ('payload map (o) -> o.coupon match { case c is String -> upper(c) else -> "-" }', ["A", "-"]),
    ("payload map (o) -> o.coupon orElse 0", ["a", None]),
    ('(payload map (o) -> o.coupon) default "none"', ["a", None]),
])
def test_a_lambda_body_reaches_as_far_right_as_it_can(body, expected):
    assert runtime.execute("%dw 2.0\n---\n" + body, [{"coupon": "a"}, {}], render_output=False) == expected
