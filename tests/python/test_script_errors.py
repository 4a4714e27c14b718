"""A script is read whole before it runs: a syntax error anywhere, or a name
that nothing binds, is a ParseError naming where it stands, whatever part of
the script the run would have reached."""
import re

import pytest

from kolm import DataWeaveEvaluationError, ParseError, VellDataWeaveRuntime
from kolm.cli import main

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(script, payload=None, vars=None):
    return runtime.execute(script, payload, vars, render_output=False)


def where(error):
    found = re.search(r"\(line: (\d+), column: (\d+)\)", str(error))
    return int(found.group(1)), int(found.group(2))


def refused(script):
    """The ParseError a script gets, whatever its payload: message and place."""
    with pytest.raises(ParseError) as info:
        run(script, {"x": 1})
    return str(info.value), where(info.value)


@pytest.mark.parametrize("script, fragment, line, column", [
    # Branches never taken are read all the same.
    ("if (true) 1 else [1,,2]", "expected an item, found ','", 1, 21),
    ('if (payload == null) "ok" else sum([1, 2)', "expected ']', found ')'", 1, 41),
    ("%dw 2.0\n---\npayload map (x) -> if (false) x.a +", "expected an expression", 3, 36),
    # Text after a complete expression.
    ("[] map ($ ))))) ]]] }", "expected the end of the script, found ')'", 1, 12),
    ("%dw 2.0\n---\n{c: []} {d: 1}", "expected the end of the script, found '{'", 3, 9),
    # Header lines: a misspelt directive, a line that is no declaration.
    ("%dw 2.0\noutptu application/json\n---\n1", "found 'outptu'", 2, 1),
    ("%dw 2.0\nhello world\n---\n{c: []}", "found 'hello'", 2, 1),
    ("%dw 2.0\nfun f(x) = x +\n---\n1", "expected an expression, found '---'", 3, 1),
    # Not DataWeave's syntax.
    ("(v, k) => v", "expected ')', found ','", 1, 3),
    ("payload.x +", "expected an expression, found the end of the script", 1, 12),
    # A long token is quoted cut short, never inside a character.
    ('1 "aaaaaaaaaaaaaaaaaaaaaa\u00e9\u00e9 and more"', "found '\"aaaaaaaaaaaaaaaaaaaaaa...'", 1, 3),
])
def test_a_syntax_error_anywhere_is_reported_before_the_run(script, fragment, line, column):
    message, place = refused(script)
    assert fragment in message and place == (line, column)


@pytest.mark.parametrize("script, name, line, column", [
    ("foo", "`foo`", 1, 1),
    ('upperr("x")', "`upperr`", 1, 1),
    # Where the run would never get.
    ("%dw 2.0\n---\nif (true) 1 else missing", "`missing`", 3, 18),
    ("%dw 2.0\nfun never() = nowhere + 1\n---\n1", "`nowhere`", 2, 15),
    ("[] map (x) -> y", "`y`", 1, 15),
    # Before a fault of the data that comes first in the run.
    ("[1 / 0, later]", "`later`", 1, 9),
    # A binding is seen only where it is bound.
    ("[do { var a = 1 --- a }, a]", "`a`", 1, 26),
    ("[1] map ((x) -> x) ++ [x]", "`x`", 1, 24),
    # Types, namespace prefixes and module members.
    ("1 as Numbr", "type `Numbr`", 1, 6),
    ("1 is Strng", "type `Strng`", 1, 6),
    ("1 match { case is Nmber -> 1 else -> 2 }", "type `Nmber`", 1, 19),
    ("payload.q#item", "namespace `q`", 1, 1),
    ("{q#item: 1}", "namespace `q`", 1, 2),
    ("%dw 2.0\nimport dw::core::Strings\n---\nStrngs::upper(\"a\")", "`Strngs::upper`", 4, 1),
])
def test_a_name_nothing_binds_is_reported_before_the_run(script, name, line, column):
    message, place = refused(script)
    assert f"Unable to resolve reference of {name}" in message and place == (line, column)


@pytest.mark.parametrize("body", ["try(() -> nosuch(1))", "nosuch(1) orElse 2", "nosuch(1) default 2"])
def test_try_and_fallbacks_do_not_hide_an_unresolved_name(body):
    with pytest.raises(ParseError, match="Unable to resolve reference of `nosuch`"):
        run("%dw 2.0\n---\n" + body)


@pytest.mark.parametrize("script, payload, vars, expected", [
    # Parameters, declarations (a function may call one declared after it),
    # blocks and case bindings.
    ("%dw 2.0\nfun a(n) = b(n) + 1\nfun b(n) = n * 2\n---\na(3)", None, None, 7),
    ("%dw 2.0\nfun fact(n) = if (n <= 1) 1 else n * fact(n - 1)\n---\nfact(5)", None, None, 120),
    ("%dw 2.0\nfun id<T>(x: T): T = x\n---\nid(4)", None, None, 4),
    ("do {\n  var a = 1\n  fun f(x) = x + a\n  ---\n  f(a)\n}", None, None, 2),
    ("using (a = 1, b = a + 1) [a, b]", None, None, [1, 2]),
    ('"ab" match { case s matches /a(b)/ -> s[1] else -> "" }', None, None, "b"),
    ("3 match { case n if n > 2 -> n else -> 0 }", None, None, 3),
    ("{a: {b: 1}} update { case x at .a -> x ++ {c: 2} }", None, None, {"a": {"b": 1, "c": 2}}),
    ("[1, 2] map (x, i) -> x + i", None, None, [1, 3]),
    ("[1, 2] map $ + $$", None, None, [1, 3]),
    ("%dw 2.0\nfun myMax(a, b) = if (a > b) a else b\n---\n2 myMax 3", None, None, 3),
    # Imports, by member, alias and module.
    ('%dw 2.0\nimport camelize as cc from dw::core::Strings\n---\ncc("a_b")', None, None, "aB"),
    ('%dw 2.0\nimport * from dw::core::Strings\n---\ncapitalize("ab")', None, None, "Ab"),
    # Declared types.
    ("%dw 2.0\ntype Id = Number\n---\n[1 as Id, nameOf(Id)]", None, None, [1, "Id"]),
    # What the caller gives.
    ("payload.a + vars.b", {"a": 1}, {"b": 2}, 3),
])
def test_names_that_are_bound_resolve(script, payload, vars, expected):
    assert run(script, payload, vars) == expected


def test_a_nested_run_resolves_against_the_inputs_it_is_given():
    outer = '%dw 2.0\n---\n[run("m", payload, {}, {x: 1}), run("n", payload, {}, {x: 1})]'
    results = run(outer, {"m": "x + 1", "n": "y + 1"})
    assert results[0]["success"] is True and results[0]["value"] == 2
    assert results[1]["success"] is False and results[1]["kind"] == "ParseException"
    assert "Unable to resolve reference of `y`" in results[1]["message"]


def test_the_command_line_exits_3_for_an_unresolved_name(capsys):
    assert main(["-e", "upperr(payload)"]) == 3
    assert "Unable to resolve reference of `upperr`" in capsys.readouterr().err


def test_inference_reports_an_unresolved_name_as_a_run_does():
    script = "%dw 2.0\n---\n[1, foo]"
    with pytest.raises(ParseError) as inferred:
        runtime.infer_type_descriptor(script)
    with pytest.raises(ParseError) as ran:
        run(script)
    assert str(inferred.value) == str(ran.value)
    assert where(ran.value) == (3, 5)


def test_a_data_fault_is_still_the_runs_to_report():
    # Names resolve; the failure is the data's, and try sees it.
    with pytest.raises(DataWeaveEvaluationError):
        run("%dw 2.0\n---\npayload.a + 1", {"a": "x"})
