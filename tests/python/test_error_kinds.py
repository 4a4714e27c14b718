"""Error kinds say whose fault a failure is: a fault of the data or of a
computation is a DataWeaveEvaluationError that `try` catches, with a kind and
a message naming what failed; only what the engine cannot do is an
UnsupportedFeatureError, which nothing in the script catches."""
import pytest

from kolm import DataWeaveEvaluationError, UnsupportedFeatureError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, output="application/json"):
    return runtime.execute(f"%dw 2.0\noutput {output}\n---\n{body}", None, render_output=False)


# (body, kind `try` reports, message fragment): one or two of each sort of
# data fault that used to be reported as a missing feature.
DATA_FAULTS = [
    # a number needed, something else given
    ("sum([1, null])", "TypeMismatchException", "sum expects a Number, got Null (null)"),
    ("pow(null, 2)", "TypeMismatchException", "pow expects a Number, got Null"),
    ("abs([1])", "TypeMismatchException", "expected a Number, got Array ([1])"),
    # a built-in given an argument of a type it does not take
    ("sum(true)", "TypeMismatchException", "sum expects an Array, got Boolean (true)"),
    ("sizeOf(true)", "TypeMismatchException", "sizeOf expects an Array, an Object, a String or a Binary"),
    ("mergeWith(1, {a: 1})", "TypeMismatchException", "mergeWith expects two Objects, got Number (1)"),
    ("joinBy(5, \",\")", "TypeMismatchException", "joinBy expects an Array, got Number (5)"),
    ("compose(1, [])", "TypeMismatchException", "compose expects an Array of text parts"),
    ("writeLinesWith(5, \"UTF-8\")", "TypeMismatchException", "writeLinesWith expects an Array"),
    ("toString(true, \"#\")", "TypeMismatchException", "expects a Number, a date or a Binary, got Boolean"),
    # values out of range or empty
    ("fromCharCode(55296)", "RuntimeException", "fromCharCode: 55296 is not a Unicode scalar value"),
    ('"abc" charCodeAt 10', "RuntimeException", "charCodeAt: the index 10 is out of range"),
    ('charCode("")', "RuntimeException", "charCode of an empty String"),
    ("avg([])", "RuntimeException", "avg of an empty array"),
    # indexes of a type no index takes
    ('"abc"[true]', "TypeMismatchException", "an index into a String expects an integer, got Boolean"),
    ("{a: 1}[true]", "TypeMismatchException", "an index into an Object expects an integer or a String key"),
    # operators on operands they do not take
    ('true < "a"', "TypeMismatchException", 'cannot compare Boolean (true) with String ("a")'),
    ("{a: 1} -- 5", "TypeMismatchException", "'--' on an Object expects"),
    ("true -- 1", "TypeMismatchException", "'--' expects an Array, an Object or a String on its left"),
    ("1 >> 2", "TypeMismatchException", "'>>' expects an Array on its right"),
    # values a writer cannot write
    ('write(() -> 1, "application/json")', "TypeMismatchException", "write: cannot write a function value"),
    ('write(5, "text/plain")', "TypeMismatchException", "the plain text writer expects a String, got Number (5)"),
    ('write([{a: 1}, 5], "application/csv")', "TypeMismatchException",
     "the CSV writer expects an Object in every row when the first row is one, got Number (5)"),
    ('write({"a b": 1}, "application/xml")', "RuntimeException", 'the XML writer cannot use the key "a b"'),
    ('write([{}], "text/markdown")', "RuntimeException", "the Markdown writer needs at least one column"),
    # a document a reader cannot read as given
    ('read("x", "multipart/form-data")', "RuntimeException", "multipart/form-data needs a boundary"),
    # functions: called with what they do not take, or values called as functions
    ('do { fun f(a: Number) = a --- f("x") }', "TypeMismatchException", 'no overload of f takes ("x")'),
    ('"abc" replace /b/ with ((a, b, c) -> a)', "TypeMismatchException", "the function's parameters do not take"),
    ("do { var f = 5 --- f(1) }", "TypeMismatchException", "the call f(1) expects a Function, got Number (5)"),
    ("(5)(1)", "TypeMismatchException", "a call expects a Function, got Number (5)"),
    ("mapObject({a: 1}, (v, k) -> 1)", "TypeMismatchException", "mapObject: the mapper must return an Object"),
    # selectors given as values
    ("[1] update 1.5 with 0", "TypeMismatchException", "update: the index 1.5 is not an integer"),
    ("[1] update true with 0", "TypeMismatchException", "update expects a selector"),
    ("[[1]] mask true with 0", "TypeMismatchException", "mask expects a key or an index, got Boolean"),
    # a regex replacement naming a group the regex lacks
    ('"abc" replace /(b)/ with "$3"', "RuntimeException", "names no group 3 of the regex"),
    # a failed check is the data's fault
    ("7 failIf $ > 5", "UserException", "failIf: the check holds for 7"),
]


@pytest.mark.parametrize("body, kind, fragment", DATA_FAULTS)
def test_a_data_fault_is_an_evaluation_error_naming_what_failed(body, kind, fragment):
    with pytest.raises(DataWeaveEvaluationError) as raised:
        run(body)
    assert not isinstance(raised.value, UnsupportedFeatureError)
    assert fragment in str(raised.value)


@pytest.mark.parametrize("body, kind, fragment", DATA_FAULTS)
def test_try_catches_a_data_fault_with_its_kind_and_message(body, kind, fragment):
    caught = run(f"try(() -> {body})")
    assert caught["success"] is False
    assert caught["error"]["kind"] == kind
    assert fragment in caught["error"]["message"]


@pytest.mark.parametrize("body, expected", [
    ("try(() -> sum([1, null])) orElse 0", 0),
    ('try(() -> fromCharCode(55296)) orElseTry "?"', {"success": True, "result": "?"}),
    ("try((x) -> x).error.kind", "TypeMismatchException"),
])
def test_or_else_and_or_else_try_fall_back_from_a_data_fault(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("script, fragment", [
    ("%dw 2.0\noutput text/plain\n---\n5", "the plain text writer expects a String, got Number (5)"),
    ("%dw 2.0\noutput application/json\n---\n{f: () -> 1}", "the JSON writer cannot write a function value"),
    ("%dw 2.0\noutput application/yaml\n---\n{f: () -> 1}", "the YAML writer cannot write a function value"),
    ("%dw 2.0\noutput text/markdown\n---\n[{a: 1}, 2]", "the Markdown writer expects an Object in every row"),
])
def test_a_result_the_output_cannot_write_is_an_evaluation_error(script, fragment):
    with pytest.raises(DataWeaveEvaluationError) as raised:
        runtime.execute(script, None)
    assert not isinstance(raised.value, UnsupportedFeatureError)
    assert fragment in str(raised.value)


# What the engine cannot do stays an UnsupportedFeatureError naming the
# missing thing, and `try` lets it through.
LIMITS = [
    ('readUrl("x")', 'readUrl("x")'),
    ('dw::Crypto::hashWith("abc" as Binary, "SHA3")', "hash algorithm SHA3"),
    ("[1] update -1 with 0", "update index -1: a negative index"),
]


@pytest.mark.parametrize("body, fragment", LIMITS)
def test_an_engine_limit_stays_unsupported(body, fragment):
    with pytest.raises(UnsupportedFeatureError, match="does not yet support") as raised:
        run(body)
    assert fragment in str(raised.value)


@pytest.mark.parametrize("body, fragment", LIMITS)
def test_try_lets_an_engine_limit_through(body, fragment):
    with pytest.raises(UnsupportedFeatureError) as raised:
        run(f"try(() -> {body})")
    assert fragment in str(raised.value)


def test_an_unsupported_output_option_stays_unsupported():
    with pytest.raises(UnsupportedFeatureError, match="Markdown writer requires header=true"):
        runtime.execute("%dw 2.0\noutput text/markdown header=false\n---\n[{a: 1}]", None)


# A fault of the data says where it came: the line and column of the
# expression that failed, wherever the script puts it.
@pytest.mark.parametrize("script, place", [
    ("%dw 2.0\n---\n{\n  a: 1,\n  b: sum([1, null])\n}", "(line: 5, column: 6)"),
    ("%dw 2.0\nfun f(x) = fromCharCode(x)\n---\n[1] map f(55296)", "(line: 2, column: 12)"),
    ('%dw 2.0\n---\npayload map (o) ->\n  o.a as Number', "(line: 4, column: 3)"),
])
def test_a_data_fault_says_where_it_came(script, place):
    with pytest.raises(DataWeaveEvaluationError) as info:
        runtime.execute(script, [{"a": "x"}], render_output=False)
    assert not isinstance(info.value, UnsupportedFeatureError)
    assert str(info.value).endswith("\n\nLocation:\nmain " + place)
