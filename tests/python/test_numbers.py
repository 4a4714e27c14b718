"""Numbers in decimal patterns and locales, read back from text, and
integers of any size in any radix."""
from decimal import Decimal

import pytest

from kolm import DataWeaveEvaluationError, UnsupportedFeatureError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
NNBSP = "\u202f"  # French groups with a narrow no-break space


def run(body, payload=None):
    return runtime.execute(f"%dw 2.0\noutput application/json\n---\n{body}", payload, render_output=False)


@pytest.mark.parametrize("number, pattern, locale, expected", [
    ("1234.5", "#,##0.00", None, "1,234.50"),
    ("1234.5", "#,##0.00", "de", "1.234,50"),
    ("1234.5", "#,##0.00", "fr", f"1{NNBSP}234,50"),
    ("1234567.891", "#,##0.###", "en", "1,234,567.891"),
    ("1234567", "#,##,##0", "en", "12,34,567"),
    ("-1234.5", "#,##0.00;(#,##0.00)", None, "(1,234.50)"),
    ("-1234.5", "#,##0.00;(#,##0.00)", "de", "(1.234,50)"),
    ("0.256", "#%", None, "26%"),
    ("0.256", "#,##0.0 %", "de", "25,6 %"),
    ("0.0123", "#\u2030", None, "12\u2030"),
    ("12345", "0.###E0", None, "1.234E4"),
    ("12345", "0.###E0", "fr", "1,234E4"),
    ("0.000123", "00.##E0", None, "12.3E-5"),
    ("12.3", "$#.## 'USD'", None, "$12.3 USD"),
    ("0.5", "#.00", None, ".50"),
    ("-0.5", "#.00", None, "-.50"),
    ("0.5", "0.00", None, "0.50"),
    ("7", "000", None, "007"),
    ("123456789012345678901234567890", "#,##0", None, "123,456,789,012,345,678,901,234,567,890"),
])
def test_number_patterns(number, pattern, locale, expected):
    loc = "null" if locale is None else f'"{locale}"'
    assert run(f'toString({number}, "{pattern}", {loc})') == expected


@pytest.mark.parametrize("number, mode, expected", [
    ("0.125", None, "0.12"),  # half-even unless asked otherwise
    ("0.135", None, "0.14"),
    ("0.125", "HALF_EVEN", "0.12"),
    ("0.125", "HALF_UP", "0.13"),
    ("0.125", "HALF_DOWN", "0.12"),
    ("0.121", "UP", "0.13"),
    ("0.129", "DOWN", "0.12"),
    ("-0.121", "CEILING", "-0.12"),
    ("-0.121", "FLOOR", "-0.13"),
    ("0.125", "half_up", "0.13"),
    ("1.005", "HALF_UP", "1.01"),  # the decimal text, not its binary neighbour
    ("0.5", "UNNECESSARY", "0.50"),
])
def test_rounding_modes(number, mode, expected):
    rounding = "" if mode is None else f', "{mode}"'
    assert run(f'toString({number}, "0.00", null{rounding})') == expected


@pytest.mark.parametrize("body, expected", [
    ('toString(2.5, "0")', "2"),
    ('toString(3.5, "0")', "4"),
    ("1234.5 as String {format: \"#,##0.00\"}", "1,234.50"),
    ('1234.5 as String {format: "#,##0.00", locale: "de"}', "1.234,50"),
    ('toString(|2020-01-15|, "MMMM")', "January"),
    # A string has nothing to format.
    ('"abc" as String {format: "x"}', "abc"),
    ('"abc" as String {format: "#,##0.00", locale: "de"}', "abc"),
])
def test_to_string_forms(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("body, expected", [
    ('toNumber("42")', 42),
    ('toNumber(" 1.50 ")', Decimal("1.50")),
    ('toNumber("1e3")', 1000),
    ('toNumber("1.234,5", null, "es")', Decimal("1234.5")),
    ('toNumber("1.234,5", "#,##0.0", "de")', Decimal("1234.5")),
    ('toNumber("1,234.50", "#,##0.00")', Decimal("1234.50")),
    ('toNumber("(1,234.50)", "#,##0.00;(#,##0.00)")', Decimal("-1234.50")),
    ('toNumber("50%", "#%")', Decimal("0.5")),
    ('toNumber("1,234E2", "0.###E0", "fr")', Decimal("123.4")),
    ('"1,234.5" as Number {format: "#,##0.0"}', Decimal("1234.5")),
    ('toNumber("PT1H30M", "minutes")', 90),
    ('toNumber("PT1.5S", "milliseconds")', 1500),
    ('toNumber("PT2H", "hours")', 2),
    # Periods count exactly in a unit, fractions kept.
    ('toNumber("PT49H", "days")', "2.0416666666666665"),
    ('toNumber(|PT2H|, "days")', "0.08333333333333333"),
    ('|PT2H| as Number {unit: "days"}', "0.08333333333333333"),
    ('toNumber(|PT90M|, "hours")', "1.5"),
    ('toNumber(|PT90S|, "minutes")', "1.5"),
    ("toNumber(|P1Y6M|, \"months\")", 18),
    ("toNumber(|P1Y6M|, \"years\")", "1.5"),
    ('toNumber(|P1DT1H|, "hours")', 25),
])
def test_to_number(body, expected):
    assert Decimal(str(run(body))) == Decimal(expected)


@pytest.mark.parametrize("body, message", [
    ('toNumber("abc")', "cannot coerce string 'abc' to Number"),
    ('toNumber("12 apples", "#")', "cannot coerce string '12 apples' to Number"),
    ('toNumber("PT2H", "fortnights")', "unit fortnights"),
    ('toString(1, "0.00", "xx")', "locale xx"),
    ('toString(1, "0.00", null, "SIDEWAYS")', "rounding mode SIDEWAYS"),
    ('toString(1.5, "0", null, "UNNECESSARY")', "rounding needed for 1.5"),
    ('toString(1, "#,##0.0#0")', "number pattern #,##0.0#0"),
    ('toNumber(|P1Y|, "days")', "no exact number of days"),
    ('toNumber(|P1M1D|, "months")', "no exact number of months"),
])
def test_number_text_errors(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        run(body)


BIG = "1" + "234567890" * 22 + "1"  # 200 digits


@pytest.mark.parametrize("body, expected", [
    ("toRadixNumber(255, 16)", "ff"),
    ("toRadixNumber(-10, 2)", "-1010"),
    ("toRadixNumber(35, 36)", "z"),
    ('fromRadixNumber("ff", 16)', 255),
    ('fromRadixNumber("FF", 16)', 255),
    ('fromRadixNumber("-z", 36)', -35),
    ("toHex(2 pow 100)", "1" + "0" * 25),
    ('fromHex("7fffffffffffffffff")', 0x7fffffffffffffffff),
    ("toBinary(5)", "101"),
    ('fromBinary("-101")', -5),
    ('fromRadixNumber("123456789012345678901234567890", 10)', 123456789012345678901234567890),
    ("2 pow 64", 18446744073709551616),
])
def test_radix(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("radix", [2, 3, 8, 16, 36])
def test_radix_round_trip_of_200_digit_integers(radix):
    for n in (int(BIG), -int(BIG)):
        digits = run(f"toRadixNumber({n}, {radix})")
        assert int(digits, radix) == n
        assert run(f'fromRadixNumber("{digits}", {radix})') == n


@pytest.mark.parametrize("body, message", [
    ("toRadixNumber(10, 1)", "radix 1"),
    ("toRadixNumber(10, 37)", "radix 37"),
    ('toRadixNumber("1.5", 2)', r"toRadixNumber\(1.5\)"),
    ('fromRadixNumber("12", 2)', r"fromRadixNumber\(12, 2\)"),
    ('fromHex("xyz")', r"fromRadixNumber\(xyz, 16\)"),
])
def test_radix_errors(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        run(body)


try:
    from hypothesis import given, settings, strategies as st
except ImportError:  # pragma: no cover
    pass
else:
    PATTERNS = ["#,##0.00", "0.###", "#,##0.####;(#,##0.####)", "0.00%", "0.000E0"]

    @settings(max_examples=150, deadline=None)
    @given(st.decimals(min_value=-10**9, max_value=10**9, places=2, allow_nan=False, allow_infinity=False),
           st.sampled_from(PATTERNS), st.sampled_from([None, "de", "fr", "en"]))
    def test_formatted_numbers_read_back(x, pattern, locale):
        # Two decimals: every pattern shows them exactly, except the
        # exponent one, which keeps four significant digits.
        if pattern == "0.000E0" and x != 0 and len(x.normalize().as_tuple().digits) > 4:
            return
        loc = "null" if locale is None else f'"{locale}"'
        text = run(f'toString({x}, "{pattern}", {loc})')
        back = run(f'toNumber(payload, "{pattern}", {loc})', text)
        assert Decimal(str(back)) == x


# A float from Python keeps its repr as its text, an arithmetic result is an
# integer exactly when it is integral within 64 bits; Python objects and JSON
# text agree on both.
@pytest.mark.parametrize("body, payload, expected, text", [
    ("payload", [0.1, 100.0, -0.0, 1e16, 1e-05, 5e-324], [0.1, 100.0, -0.0, 1e16, 1e-05, 5e-324],
     "[0.1,100.0,-0.0,1e+16,1e-05,5e-324]"),
    ("payload map ($ * 2)", [1.5, 0.25, 2**52], [3, 0.5, 2**53], "[3,0.5,9007199254740992]"),
    ("payload.x * 1e10", {"x": 1e10}, 1e20, "1e20"),
    ("payload.x + 0", {"x": 2**62 + 0.0}, 2**62, "4611686018427387904"),
    ("[payload.x, payload.x + 0]", {"x": 3.0}, [3.0, 3], "[3.0,3]"),
    ("{(payload.x): payload.x}", {"x": 2.5}, {"2.5": 2.5}, '{"2.5":2.5}'),
])
def test_python_floats_and_arithmetic_results(body, payload, expected, text):
    got = run(body, payload)
    assert got == expected and [type(x) for x in _leaves(got)] == [type(x) for x in _leaves(expected)]
    rendered = runtime.execute(f"%dw 2.0\noutput application/json indent=false\n---\n{body}", payload)
    assert rendered == text


def _leaves(value):
    if isinstance(value, dict):
        return [x for v in value.values() for x in _leaves(v)]
    if isinstance(value, list):
        return [x for v in value for x in _leaves(v)]
    return [value]


# Python ints at the edges of their internal digits and of what a double
# holds exactly: each comes back as the same int, as a value and as text.
INTS = [0, 1, -1, 2**30 - 1, 2**30, -(2**30 - 1), -(2**30), 2**53, -(2**53), 2**53 + 1, 2**63 - 1,
        -(2**63), 2**64, -(2**100)]


@pytest.mark.parametrize("body", ["payload map $", "payload map ((n) -> {n: n}.n)"])
def test_python_ints_come_back_as_they_went_in(body):
    got = run(body, INTS)
    assert got == INTS and all(type(x) is int for x in got)
    rendered = runtime.execute(f"%dw 2.0\noutput application/json indent=false\n---\n{body}", INTS)
    assert rendered == "[" + ",".join(str(n) for n in INTS) + "]"
    assert run("payload map ($ + 0)", INTS[:9]) == INTS[:9]


@pytest.mark.parametrize("text", ["nan", "NaN", "Infinity", "-inf", "1e400"])
def test_text_that_is_no_finite_number_fails_as_a_coercion(text):
    attempt = run(f'try(() -> "{text}" as Number)')
    assert attempt["success"] is False
    assert attempt["error"]["kind"] == "TypeCoercionException"
    assert f"cannot coerce string '{text}' to Number" in attempt["error"]["message"]


# ICU keeps up to 999 digits in each part of a pattern; past that a pattern is
# refused rather than written with digits dropped (or none at all).
@pytest.mark.parametrize("pattern, expected", [
    ("0." + "0" * 999, "1." + "5" + "0" * 998),
    ("0" * 999 + ".0", "0" * 998 + "1.5"),
    ("0." + "#" * 999, "1.5"),
    ("#" * 5000 + "0.0", "1.5"),
    ("'" + "0" * 5000 + "' 0.0", "0" * 5000 + " 1.5"),
])
def test_patterns_up_to_999_digits_a_part(pattern, expected):
    assert run("toString(1.5, payload)", pattern) == expected


@pytest.mark.parametrize("pattern", ["0." + "0" * 1000, "0." + "0" * 32768, "0." + "#" * 32768, "0" * 1000,
                                     "@" * 1000, "0.0E" + "0" * 1000])
def test_patterns_of_more_digits_are_errors(pattern):
    with pytest.raises(DataWeaveEvaluationError, match="more than 999 digits") as info:
        run("toString(1.5, payload)", pattern)
    assert not isinstance(info.value, UnsupportedFeatureError)
    assert run("try(() -> toString(1.5, payload)).success", pattern) is False
