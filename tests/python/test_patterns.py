"""match, update and mask, try and orElse, and the is type test."""
import pytest

from kolm import DataWeaveEvaluationError, ParseError, UnsupportedFeatureError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None, header=""):
    return runtime.execute(f"%dw 2.0\noutput application/json\n{header}---\n{body}", payload, render_output=False)


@pytest.mark.parametrize("body, expected", [
    ('"x" match { case "x" -> 1 else -> 2 }', 1),
    ('"y" match { case "x" -> 1 else -> 2 }', 2),
    ('"y" match { case "x" -> 1 }', None),
    ('5 match { case n when n > 3 -> "big" case n -> "small" }', "big"),
    ('2 match { case n if n > 3 -> "big" case n -> "small" }', "small"),
    ('{a: 1} match { case is Object -> "obj" }', "obj"),
    ('3 match { case x is String -> x else -> "other" }', "other"),
    ('"s" match { case x is String -> x ++ "!" else -> "other" }', "s!"),
    ('"2024-01-02" match { case d matches /(\\d+)-(\\d+)-(\\d+)/ -> d[1] }', "2024"),
    ('"ab" match { case m matches /(a)(x)?b/ -> m }', ["ab", "a", None]),
    ('"abc" match { case m matches /b/ -> m else -> "partial is no match" }', "partial is no match"),
    ('1.0 match { case 1 -> "one" else -> "other" }', "other"),
    ('true match { case true -> "t" else -> "f" }', "t"),
    ('"x" match { case name -> name ++ name }', "xx"),
    ('5 match { case n if "yes" -> 1 else -> 2 }', 2),
    ('5 match { case n if null -> 1 else -> 2 }', 2),
    ('2 match { case 1 -> "a", case 2 -> [1, 2], else -> "c" }', [1, 2]),
    ('3 match { case x: 3 -> x + 1 else -> 0 }', 4),
    ('3 match { case var x -> x * 2 }', 6),
    # an `else` inside a result is the result's own
    ('3 match { case x -> if (x > 1) "big" else "small" }', "big"),
    ('"a" match { case is String | Number -> "scalar" else -> "other" }', "scalar"),
    ('"case x" match { case "case x" -> "quoted case" }', "quoted case"),
])
def test_match(body, expected):
    assert run(body) == expected


def test_match_bindings_stay_in_their_case():
    body = 'do { var n = "outer" --- 5 match { case n if n > 9 -> n case m -> [m, n] } }'
    assert run(body) == [5, "outer"]


@pytest.mark.parametrize("body, error, message", [
    ('1 match { case 1 }', ParseError, "expected '->', found '}'"),
    ('1 match { case var 2x -> 1 }', ParseError, "expected a name to bind, found '2'"),
    ('1 match { 1 -> 2 }', ParseError, "expected 'case' or 'else ->', found '1'"),
    ('"a" match { case m matches /(/ -> m }', DataWeaveEvaluationError, "regex"),
])
def test_match_errors(body, error, message):
    with pytest.raises(error, match=message):
        run(body)


ROUTE = """
payload map (record) -> record match {
  case r if r.kind == "refund" -> {queue: "refunds", id: r.id}
  case r if (r.ref default "") matches /INV-(\\d{4})-(\\d+)/ -> {queue: "invoices", year: (r.ref match { case m matches /INV-(\\d{4})-(\\d+)/ -> m[1] })}
  case r if r.amount is Number -> {queue: "payments", amount: r.amount}
  else -> {queue: "manual"}
}
"""


def test_routing_records_by_type_and_pattern():
    payload = [
        {"id": 1, "kind": "refund"},
        {"id": 2, "ref": "INV-2026-0042"},
        {"id": 3, "amount": 12.5},
        {"id": 4, "amount": "12.5"},
    ]
    assert run(ROUTE, payload) == [
        {"queue": "refunds", "id": 1},
        {"queue": "invoices", "year": "2026"},
        {"queue": "payments", "amount": 12.5},
        {"queue": "manual"},
    ]


@pytest.mark.parametrize("body, expected", [
    # the selector form writes one location, from the top
    ('{a: 1, b: {a: 2}} update "a" with 0', {"a": 0, "b": {"a": 2}}),
    ('{a: {b: 1, c: 1}} update ["a", "b"] with 5', {"a": {"b": 5, "c": 1}}),
    ('[[1, 2], [3, 4]] update 0 with 9', [9, [3, 4]]),
    ('[[1, 2], [3, 4]] update [1, 0] with 9', [[1, 2], [9, 4]]),
    ('{a: 1} update "b" with 2', {"a": 1}),
    # a field name at a list updates that field in each of its objects
    ('[{role: "a"}, {role: "b"}, 3, {x: 1}] update "role" with "x"', [{"role": "x"}, {"role": "x"}, 3, {"x": 1}]),
    ('{l: [{a: {b: 1}}, {a: {b: 2}}]} update ["l", "a", "b"] with 0', {"l": [{"a": {"b": 0}}, {"a": {"b": 0}}]}),
    ('{a: 1} update { case .b -> 2 }', {"a": 1}),
    ('{a: 1} update { case .b! -> 2 }', {"a": 1, "b": 2}),
    ('{a: 1} update { case x at .a -> x + 1 }', {"a": 2}),
    ('{a: 1} update { case .a if $ > 5 -> 0 }', {"a": 1}),
    ('[1, 2, 3] update { case $ at [-1] -> 0 }', [1, 2, 0]),
    ('[1, 2, 3] update { case $ at [7] -> 0 }', [1, 2, 3]),
    ('{a: 1} update { case .a -> 2 case .a -> $ + 10 }', {"a": 12}),
    ('{a: {b: [1, {c: 1}]}} update { case c at .a.b[1].c -> c + 1 }', {"a": {"b": [1, {"c": 2}]}}),
    ('{card: "x", user: {card: "y"}} mask "card" with "-"', {"card": "-", "user": {"card": "-"}}),
    ('[[1, 2]] mask 0 with 9', [[9, 2]]),
    ('[1, 2] mask 0 with 9', [1, 2]),
    ('{a: {card: 1}} mask field("card") with 0', {"a": {"card": 0}}),
])
def test_update_and_mask(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("key", ["a", "a.b", "a[0]", "a!", 'a"b', "x') -> 1"])
def test_an_interpolated_update_key_is_one_key_whatever_it_holds(key):
    payload = {"a": 1, "a.b": 2, "a[0]": 3, "a!": 4, 'a"b': 5, "x') -> 1": 6, "nested": {"a": 7}}
    expected = dict(payload, **{key: "new"})
    assert run('payload update { case .$(vars_key) -> "new" }', payload,
               header=f"var vars_key = {_dw_string(key)}\n") == expected


def _dw_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


ORDER = {
    "id": "A-1",
    "status": "new",
    "customer": {"email": "ANN@EXAMPLE.COM", "card": "4111111111111111"},
    "lines": [{"sku": "X", "qty": 1, "price": 2.5}, {"sku": "Y", "qty": 3, "price": 1}],
    "payments": [{"card": "5500000000000004"}],
}


def test_patching_nested_fields_of_an_order():
    body = """payload update {
      case email at .customer.email -> lower(email)
      case .status if payload.lines[0].qty > 0 -> "confirmed"
      case q at .lines[-1].qty -> q * 2
      case .shipping.address -> "never written: absent path"
      case .notes! -> "added"
    }"""
    result = run(body, ORDER)
    assert result["customer"]["email"] == "ann@example.com"
    assert result["status"] == "confirmed"
    assert result["lines"][1]["qty"] == 6
    assert "shipping" not in result
    assert result["notes"] == "added"
    assert result["lines"][0] == ORDER["lines"][0]


def test_masking_card_numbers_at_every_depth():
    result = run('payload mask "card" with "****"', ORDER)
    assert result["customer"]["card"] == "****"
    assert result["payments"][0]["card"] == "****"
    assert result["customer"]["email"] == ORDER["customer"]["email"]


@pytest.mark.parametrize("body, error, message", [
    ('{a: 1} update "a"', ParseError, "expected 'with', found the end of the script"),
    ('{a: 1} update { case a -> 1 }', ParseError, "expected a path such as .name, found 'a'"),
    ('{a: 1} update { case 1x at .a -> 1 }', ParseError, "expected a path such as .name, found '1'"),
    ('{a: 1} update { .a -> 1 }', ParseError, "expected 'case', found '.'"),
    ('{a: 1} mask "a"', ParseError, "expected 'with', found the end of the script"),
    ('{a: 1} update -1 with 0', UnsupportedFeatureError, "update index -1"),
    ('{a: 1} mask true with 0', DataWeaveEvaluationError, "mask expects a key or an index, got Boolean"),
])
def test_update_and_mask_errors(body, error, message):
    with pytest.raises(error, match=message):
        run(body)


@pytest.mark.parametrize("body, expected", [
    ("try(() -> 1 + 1)", {"success": True, "result": 2}),
    ("try(() -> 1) orElse 2", 1),
    ('try(() -> fail("x")) orElse 2', 2),
    ('try(() -> "abc" as Number) orElse -1', -1),
    ("try(() -> {}.a!) orElse \"missing\"", "missing"),
    ("try(() -> 1 / 0) orElse 0", 0),
    ('try(() -> read("{", "json")) orElse "bad json"', "bad json"),
    ("null orElse 2", None),
    ("{} orElse 2", 2),
    ("5 orElseTry 1", {"success": True, "result": 5}),
    ('try(() -> fail("a")) orElseTry 7', {"success": True, "result": 7}),
    ('try(() -> fail("a")) orElseTry fail("b") orElseTry "c"', {"success": True, "result": "c"}),
    ('try(() -> fail("a")) orElseTry try(() -> 8) orElse 9', {"success": True, "result": 8}),
])
def test_try_and_or_else(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("body, kind, message", [
    ('try(() -> fail("x"))', "UserException", "x"),
    ('try(() -> "abc" as Number)', "TypeCoercionException", "cannot coerce string 'abc' to Number"),
    ("try(() -> {}.a!)", "KeyNotFoundException", "There is no key named 'a'"),
    ("try(() -> 1 / 0)", "ArithmeticException", "Division by zero"),
    ('try(() -> null + 1)', "TypeMismatchException", "expected number, got null"),
])
def test_a_failed_try_reports_the_real_failure(body, kind, message):
    result = run(body)
    assert result["success"] is False
    assert (result["error"]["kind"], result["error"]["message"]) == (kind, message)
    assert result["error"]["location"].startswith("line 4, column ")


@pytest.mark.parametrize("body", [
    'try(() -> readUrl("x"))',
    'try(() -> readUrl("x")) orElse 1',
        '{} orElse readUrl("x")',
    'try(() -> fail("a")) orElseTry readUrl("x")',
])
def test_engine_limits_are_never_caught(body):
    with pytest.raises(DataWeaveEvaluationError, match="does not yet support"):
        run(body)


def test_fail_outside_try_is_the_scripts_failure():
    with pytest.raises(DataWeaveEvaluationError) as info:
        run('fail("boom")')
    # The message, then where the failing call stands.
    assert str(info.value) == "boom\n\nLocation:\nmain (line: 4, column: 1)"


@pytest.mark.parametrize("body, expected", [
    ('"2024-01-01" is Date', False),  # a string, whatever it looks like
    ('"hello" is Date', False),
    ("1 is Date", False),
    ("|2024-01-01| is Date", True),
    ("|2024-01-01T10:00:00Z| is DateTime", True),
    ("|P1D| is Period", True),
    ('("x" as Binary) is Binary', True),
    ("((x) -> x) is Function", True),
    ("3 is String | Number", True),
    ("true is String | Number", False),
    ("[] is Array", True),
    ("{} is Object", True),
    ("null is Any", True),
    ("null is Null", True),
    ('"k" is Key', True),
    ('{name: "json", defaultMimeType: "application/json"} is DataFormatDescriptor', True),
    ('("2020-01-01" as Date {format: "yyyy-MM-dd"}) is Date {format: "yyyy-MM-dd"}', True),
    ('("2020-01-01" as Date {format: "yyyy-MM-dd"}) is Date {format: "dd/MM"}', False),
])
def test_is(body, expected):
    assert run(body) is expected


def test_is_with_declared_types():
    header = "type Id = String\ntype Amount = Number | Null\n"
    assert run('["a" is Id, 1 is Id, null is Amount, 2 is Amount]', header=header) == [True, False, True, True]
