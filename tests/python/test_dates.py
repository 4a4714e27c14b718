"""Dates, times, time zones and periods: literals, calendar arithmetic,
fields, comparison and epoch numbers."""
import datetime

import pytest

from kolm import DataWeaveEvaluationError, ParseError, UnsupportedFeatureError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
UTC = datetime.timezone.utc


def run(body):
    return runtime.execute("%dw 2.0\n---\n" + body, None, render_output=False)


def json_of(body):
    return runtime.execute("%dw 2.0\noutput application/json\n---\n" + body, None)


CASES = [
    # Every literal form, and its type.
    ("|2020-01-01|", datetime.date(2020, 1, 1)),
    ("|10:00:00Z|", datetime.time(10, 0, tzinfo=UTC)),
    ("|2020-01-01T10:00:00+02:00|",
     datetime.datetime(2020, 1, 1, 10, tzinfo=datetime.timezone(datetime.timedelta(hours=2)))),
    ("|2020-01-01T10:00:00|", datetime.datetime(2020, 1, 1, 10)),
    ("[typeOf(|2020-01-01|), typeOf(|10:00:00|), typeOf(|10:00:00Z|), typeOf(|2020-01-01T10:00:00|),"
     " typeOf(|2020-01-01T10:00:00Z|), typeOf(|-03:00|), typeOf(|P1D|), typeOf(\"2020-01-01\")]",
     ["Date", "LocalTime", "Time", "LocalDateTime", "DateTime", "TimeZone", "Period", "String"]),
    ("|-03:00|", "-03:00"),
    ("[|P1Y2M|, |PT36H|, |P1DT12H|, |P1W|, |P2W3D|]", ["P1Y2M", "PT36H", "PT36H", "P7D", "P17D"]),
    ("[|P1.0Y|, |P.0Y2M|, |P-.0M|]", ["P1Y", "P2M", "P0D"]),
    # Month-end clamping and leap years.
    ("|2024-01-31| + |P1M|", datetime.date(2024, 2, 29)),
    ("|2023-01-31| + |P1M|", datetime.date(2023, 2, 28)),
    ("|2024-02-29| + |P1Y|", datetime.date(2025, 2, 28)),
    ("|2024-03-31| - |P1M|", datetime.date(2024, 2, 29)),
    ("|2020-12-31| + |P1D|", datetime.date(2021, 1, 1)),
    ("|2000-03-01| - |P1D|", datetime.date(2000, 2, 29)),
    ("|1900-03-01| - |P1D|", datetime.date(1900, 2, 28)),
    # Periods with dates, times and date-times.
    ("|2021-03-02T10:39:59| - |P1D| + |PT3H|", datetime.datetime(2021, 3, 1, 13, 39, 59)),
    ("|2020-01-01T23:00:00Z| + |PT2H|", datetime.datetime(2020, 1, 2, 1, tzinfo=UTC)),
    ("|10:00:00| + |PT15H|", datetime.time(1, 0)),
    ("|P1D| + |2020-01-01|", datetime.date(2020, 1, 2)),
    ("|P1Y2M| + |P3M|", "P1Y5M"),
    ("|2017-10-01| - |2016-10-01|", "P1Y"),
    ("|2020-03-01| - |2020-01-31|", "P1M1D"),
    ("|2020-01-01T10:00:00Z| - |2020-01-01T08:30:00Z|", "PT1H30M"),
    # A date and a time, or a zone, make a date-time.
    ("|2017-10-01| ++ |23:57:59-03:00|",
     datetime.datetime(2017, 10, 1, 23, 57, 59, tzinfo=datetime.timezone(datetime.timedelta(hours=-3)))),
    ("|2017-10-01| ++ |Z|", datetime.datetime(2017, 10, 1, tzinfo=UTC)),
    # Date-times compare as instants.
    ("|2020-01-01T10:00:00+02:00| < |2020-01-01T09:00:00Z|", True),
    ("[|2020-01-02| > |2019-12-31|, |10:00:00Z| < |10:30:00+01:00|]", [True, False]),
    ("[|2020-01-01|, |2019-05-05|, |2020-01-01| - |P1Y|] orderBy $",
     [datetime.date(2019, 1, 1), datetime.date(2019, 5, 5), datetime.date(2020, 1, 1)]),
    # Fields.
    ("|2020-01-31|.dayOfWeek", 5),
    ("[|2020-03-15|.year, |2020-03-15|.month, |2020-03-15|.day, |2020-03-15|.quarter, |2020-03-15|.dayOfYear]",
     [2020, 3, 15, 1, 75]),
    ("[|2020-01-01T10:30:15.250+02:00|.hour, |2020-01-01T10:30:15.250+02:00|.minutes,"
     " |2020-01-01T10:30:15.250+02:00|.seconds, |2020-01-01T10:30:15.250+02:00|.milliseconds,"
     " |2020-01-01T10:30:15.250+02:00|.offsetSeconds]", [10, 30, 15, 250, 7200]),
    ("[|P1DT2H|.days, |P1DT2H|.hours]", [1, 2]),
    # Epoch numbers.
    ("|2020-01-01T10:00:00Z| as Number", 1577872800),
    ('|PT36H| as Number {unit: "hours"}', 36),
]


@pytest.mark.parametrize("body, expected", CASES, ids=[c[0][:50] for c in CASES])
def test_dates(body, expected):
    assert run(body) == expected


def test_dates_are_written_as_their_text():
    assert json_of("{d: |2020-01-31|, t: |10:00:00.120Z|, p: |P1DT2H|, z: |+05:30|}") == (
        '{"d":"2020-01-31","t":"10:00:00.120Z","p":"PT26H","z":"+05:30"}'
    )


@pytest.mark.parametrize("literal", ["|2024-02-30|", "|2023-02-29|", "|2020-13-01|", "|25:00:00|", "|10:61:00|",
                                     "|2020-01-01T24:00:00|"])
def test_dates_that_name_no_real_day_are_errors(literal):
    with pytest.raises(ParseError, match="invalid"):
        run(literal)


def test_text_between_bars_that_is_no_date_is_a_syntax_error():
    with pytest.raises(ParseError, match="expected an expression, found '\\|'"):
        run("|hello|")


def test_adding_a_period_to_plain_text_is_an_error():
    with pytest.raises(DataWeaveEvaluationError):
        run('"hello" + |P1D|')


# Zones from the zone database: the offset in force at the instant.
ZONE_CASES = [
    ('|2019-02-13T13:23:00.120Z| >> "CET"', '"2019-02-13T14:23:00.120+01:00"'),
    ('|2019-07-13T13:23:00Z| >> "America/New_York"', '"2019-07-13T09:23:00-04:00"'),
    ('|2019-01-13T13:23:00Z| >> "America/New_York"', '"2019-01-13T08:23:00-05:00"'),
    # Either side of the spring change in Paris.
    ('|2021-03-28T00:59:00Z| >> "Europe/Paris"', '"2021-03-28T01:59:00+01:00"'),
    ('|2021-03-28T01:00:00Z| >> "Europe/Paris"', '"2021-03-28T03:00:00+02:00"'),
    ('|2019-01-13T13:23:00Z| >> "Asia/Kolkata"', '"2019-01-13T18:53:00+05:30"'),
    ('|2019-01-13T13:23:00Z| >> "+03:00"', '"2019-01-13T16:23:00+03:00"'),
    ("|2019-01-13T13:23:00+05:00| >> |Z|", '"2019-01-13T08:23:00Z"'),
    ('"2019-01-13T13:23:00Z" >> "UTC"', '"2019-01-13T13:23:00Z"'),
]


@pytest.mark.parametrize("body, expected", ZONE_CASES, ids=[c[0] for c in ZONE_CASES])
def test_time_zone_shifts(body, expected):
    assert json_of(body) == expected


def test_an_unknown_zone_is_an_error_naming_it():
    with pytest.raises(DataWeaveEvaluationError, match="unknown time zone Mars/Olympus"):
        run('|2019-01-13T13:23:00Z| >> "Mars/Olympus"')


FUNCTION_CASES = [
    ("isLeapYear(|2024-01-01|)", True),
    ("[isLeapYear(|1900-06-01|), isLeapYear(|2000-06-01|), isLeapYear(2023)]", [False, True, False]),
    # ISO text is still taken where a date is wanted.
    ('daysBetween("2016-10-01", "2017-10-01")', 365),
    ("daysBetween(|2020-01-01|, |2020-03-01|)", 60),
    ("between(|2020-03-01|, |2020-01-31|)", "P1M1D"),
    ("between(|2010-12-12|, |2010-12-10|)", "P2D"),
    ("[years(1), months(2), days(3), days(1.5), hours(4), minutes(5), seconds(6)]",
     ["P1Y", "P2M", "P3D", "PT36H", "PT4H", "PT5M", "PT6S"]),
    ("[period({years: 1, days: 2}), duration({hours: 36})]", ["P1Y2D", "PT36H"]),
    ("date({year: 2020, month: 2, day: 29})", datetime.date(2020, 2, 29)),
    ('dateTime({year: 2020, month: 2, day: 29, hour: 10, minutes: 5, seconds: 1, timeZone: "+02:00"})',
     datetime.datetime(2020, 2, 29, 10, 5, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=2)))),
    ("localTime({hour: 9})", datetime.time(9)),
    ("atBeginningOfWeek(|2024-05-08|)", datetime.date(2024, 5, 5)),
    ("atBeginningOfWeek(|2024-05-05|)", datetime.date(2024, 5, 5)),
    ("atBeginningOfMonth(|2024-05-08T10:00:00Z|)", datetime.datetime(2024, 5, 1, tzinfo=UTC)),
    ("atBeginningOfHour(|2024-05-08T10:30:00Z|)", datetime.datetime(2024, 5, 8, 10, tzinfo=UTC)),
    ("atBeginningOfYear(|2024-05-08|)", datetime.date(2024, 1, 1)),
    ("atBeginningOfDay(|2024-05-08T10:30:00Z|)", datetime.datetime(2024, 5, 8, tzinfo=UTC)),
    ("[typeOf(now()), typeOf(today()), today() - yesterday(), tomorrow() - today()]",
     ["DateTime", "Date", "P1D", "P1D"]),
    ("|2024-01-01| + days(10)", datetime.date(2024, 1, 11)),
]


@pytest.mark.parametrize("body, expected", FUNCTION_CASES, ids=[c[0][:50] for c in FUNCTION_CASES])
def test_date_functions(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("body", ["date({year: 2021, month: 2, day: 29})", "localTime({hour: 24})",
                                  "daysBetween(|10:00:00|, |2020-01-01|)", "atBeginningOfHour(|2020-01-01|)"])
def test_date_functions_refuse_what_names_no_day(body):
    with pytest.raises((ParseError, DataWeaveEvaluationError)):
        run(body)


# One pattern engine reads and writes dates and times.
PATTERN_CASES = [
    ('"13-10-2020" as Date {format: "dd-MM-yyyy"}', datetime.date(2020, 10, 13)),
    ('"13-Oct-20" as Date {format: "dd-MMM-yy"}', datetime.date(2020, 10, 13)),
    ('"202001011030" as LocalDateTime {format: "uuuuMMddHHmm"}', datetime.datetime(2020, 1, 1, 10, 30)),
    ('"1/05/2020 1:30:00 PM" as LocalDateTime {format: "M/dd/uuuu h:mm:ss a"}', datetime.datetime(2020, 1, 5, 13, 30)),
    ('"2020-075" as Date {format: "uuuu-DDD"}', datetime.date(2020, 3, 15)),
    ('"12 octubre 2020" as Date {format: "d MMMM uuuu", locale: "es"}', datetime.date(2020, 10, 12)),
    ('"10:15 +0530" as Time {format: "HH:mm xx"}',
     datetime.time(10, 15, tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30)))),
    ('|2020-10-13| as String {format: "dd/MM/yyyy"}', "13/10/2020"),
    ('|2020-10-13| as String {format: "EEEE d MMMM uuuu", locale: "es"}', "martes 13 octubre 2020"),
    ('|2020-10-13| as String {format: "EEE, MMM d \'\'yy"}', "Tue, Oct 13 '20"),
    ('|2020-10-13T15:04:05.123+02:00| as String {format: "uuuu-MM-dd hh:mm:ss.SSS a XXX"}',
     "2020-10-13 03:04:05.123 PM +02:00"),
    ('|2020-10-13T00:04:05Z| as String {format: "k:mm K h X Z xxx"}', "24:04 0 12 Z +0000 +00:00"),
    ('|2020-11-13| as String {format: "\'Q\'Q D"}', "Q4 318"),
    ('|2020-11-13T10:00:00+01:00| as String {format: "HH:mm z"}', "10:00 +01:00"),
    ('"10:00 -05:00" as Time {format: "HH:mm z"}',
     datetime.time(10, tzinfo=datetime.timezone(datetime.timedelta(hours=-5)))),
    ('(|2020-01-01| as String) ++ "!"', "2020-01-01!"),
    ('"Date: " ++ |2020-01-01| ++ ", after " ++ |P1D|', "Date: 2020-01-01, after P1D"),
    ('"2020-01-01" as Date', datetime.date(2020, 1, 1)),
    ('"10:00:00+02:00" as Time',
     datetime.time(10, tzinfo=datetime.timezone(datetime.timedelta(hours=2)))),
    ("|2020-01-01T10:00:00Z| as Date", datetime.date(2020, 1, 1)),
    ('"+02:00" as TimeZone', "+02:00"),
]


@pytest.mark.parametrize("body, expected", PATTERN_CASES, ids=[c[0][:50] for c in PATTERN_CASES])
def test_patterns(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("body, message", [
    ('"30-02-2020" as Date {format: "dd-MM-yyyy"}', "invalid Date"),
    ('"2020-01-01" as Date {format: "dd-MM-yyyy"}', "cannot parse '2020-01-01' with pattern dd-MM-yyyy"),
    ('|2020-01-01| as String {format: "yyyy b"}', "unknown date pattern letter b"),
    ('|2020-01-01| as String {format: "HH"}', "needs a time"),
    ('"x" as Date', "cannot coerce string 'x' to Date"),
])
def test_patterns_refuse_what_they_cannot_do(body, message):
    with pytest.raises((ParseError, DataWeaveEvaluationError), match=message):
        run(body)


def test_formatting_and_parsing_back_give_the_same_value():
    from hypothesis import given, settings, strategies as st

    patterns = ["uuuu-MM-dd'T'HH:mm:ss.SSSXXX", "dd/MM/yyyy hh:mm:ss a xx", "EEEE, d MMMM uuuu HH:mm:ss Z",
                "uuuuDDD HHmmss X", "MMM d uuuu H:m:s XXX", "LLL d uuuu k:mm:ss z",
                "EEE d MMMM uuuu K:mm:ss a XXX", "'Q'Q uuuu-MM-dd HH:mm:ss x"]

    @settings(max_examples=200, deadline=None)
    @given(st.datetimes(min_value=datetime.datetime(1000, 1, 1), max_value=datetime.datetime(9999, 12, 31)),
           st.integers(-14 * 4, 14 * 4), st.sampled_from(patterns), st.sampled_from(["en", "es", "de"]))
    def check(moment, quarter_hours, pattern, locale):
        moment = moment.replace(microsecond=moment.microsecond // 1000 * 1000 if "SSS" in pattern else 0,
                                tzinfo=datetime.timezone(datetime.timedelta(minutes=15 * quarter_hours)))
        options = f'{{format: "{pattern}", locale: "{locale}"}}'
        script = f"%dw 2.0\n---\npayload.t as String {options} as DateTime {options}"
        assert runtime.execute(script, {"t": moment}, render_output=False) == moment

    check()


def test_to_string_and_to_number_with_dates():
    assert run('toString(|2020-10-13|, "EEEE d MMMM uuuu", "es")') == "martes 13 octubre 2020"
    assert run('toString(|2020-10-13|, "dd/MM")') == "13/10"
    assert run('toNumber(|PT2H|, "minutes")') == 120
    assert run('toNumber(|2020-01-01T00:00:01Z|, "milliseconds")') == 1577836801000


def test_a_written_utc_offset_reads_as_z():
    assert json_of("[|10:00+00:00|, |2020-01-01T10:00:00-00:00|]") == '["10:00Z","2020-01-01T10:00:00Z"]'


def caught(body, payload=None, payload_format=None):
    """The error a script's data fault raises: an evaluation error (never a
    parse error, nor the engine's own limit) that `try` catches; its message."""
    script = "%dw 2.0\n---\n"
    with pytest.raises(DataWeaveEvaluationError) as info:
        runtime.execute(script + body, payload, payload_format=payload_format, render_output=False)
    assert not isinstance(info.value, UnsupportedFeatureError)
    attempt = runtime.execute(script + f"try(() -> {body})", payload, payload_format=payload_format,
                              render_output=False)
    assert attempt["success"] is False
    # The message, then where in the script the fault came.
    message, _, where = str(info.value).partition("\n\nLocation:\nmain (line: 3, column: ")
    assert where, str(info.value)
    return message


# `++` joins a date and a time (or a zone), and a local time or local
# date-time and a zone, in either order; the seconds are always written.
CONCAT_CASES = [
    ("|2017-10-01| ++ |23:57:59Z|", "2017-10-01T23:57:59Z"),
    ("|23:57:59Z| ++ |2017-10-01|", "2017-10-01T23:57:59Z"),
    ("|2017-10-01| ++ |23:57:59-03:00|", "2017-10-01T23:57:59-03:00"),
    ("|2017-10-01| ++ |23:57|", "2017-10-01T23:57:00"),
    ("|23:57| ++ |2017-10-01|", "2017-10-01T23:57:00"),
    ("|23:57:10.123456| ++ |2017-10-01|", "2017-10-01T23:57:10.123456"),
    ("|2017-10-01| ++ |-03:00|", "2017-10-01T00:00:00-03:00"),
    ("|-03:00| ++ |2017-10-01|", "2017-10-01T00:00:00-03:00"),
    ("|23:57| ++ |-03:00|", "23:57:00-03:00"),
    ("|-03:00| ++ |23:57|", "23:57:00-03:00"),
    ("|2017-10-01T23:57:59| ++ |Z|", "2017-10-01T23:57:59Z"),
    ("|+05:30| ++ |2017-10-01T23:57|", "2017-10-01T23:57:00+05:30"),
    ("typeOf(|23:57| ++ |-03:00|) ++ typeOf(|-03:00| ++ |2017-10-01T23:57|)", "TimeDateTime"),
    # Other pairs are text, and so is a string however it looks.
    ("|10:00:00Z| ++ |-03:00|", "10:00:00Z-03:00"),
    ("|2017-10-01| ++ |2017-10-02|", "2017-10-012017-10-02"),
    ('"2017-10-01" ++ |10:00:00Z|', "2017-10-0110:00:00Z"),
]


@pytest.mark.parametrize("body, expected", CONCAT_CASES, ids=[c[0] for c in CONCAT_CASES])
def test_concatenating_dates_times_and_zones(body, expected):
    assert json_of(body) == '"' + expected + '"'


@pytest.mark.parametrize("body, expected", [
    ('"2020-01-01" is Date', False),
    ('"2020-01-01" match { case is Date -> "date" else -> "text" }', "text"),
    ('"2020-01-01T10:00:00Z" is DateTime', False),
    ("|2020-01-01| match { case is Date -> \"date\" else -> \"text\" }", "date"),
])
def test_a_string_is_no_date(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("body, message", [
    ('"2020-01-01T00:00:00Z" as Number', "cannot coerce string '2020-01-01T00:00:00Z' to Number"),
    ("date({year: 2020, month: 13, day: 1})", "invalid date: month 13"),
    ("localTime({hour: 24})", "invalid localTime: hour 24"),
    ('dateTime({year: 2020, month: 1, day: 1, timeZone: "Mars/Olympus"})', "unknown time zone Mars/Olympus"),
    ('"2024-02-30" as Date', "invalid Date 2024-02-30: day 30"),
    ('"2020-01-01T10:00:00+05:75" as DateTime', "offset +05:75"),
    ('"x" as Date {format: "uuuu"}', "cannot parse 'x' with pattern uuuu"),
    ('daysBetween(|10:00:00|, |2020-01-01|)', "expected a date"),
    ("atBeginningOfHour(|2020-01-01|)", "expects a time"),
    ('toNumber(|P1Y|, "days")', "no exact number of days"),
    ('toNumber(|PT1H|, "months")', "no exact number of months"),
    ('"P1.5Y" as Period', "cannot coerce string 'P1.5Y' to Period"),
])
def test_bad_dates_in_data_are_caught_evaluation_errors(body, message):
    assert message in caught(body)


def test_a_bad_date_in_the_payload_is_no_parse_error():
    message = caught("payload.a as Date", '{"a": "2024-02-30"}', "json")
    assert message == "invalid Date 2024-02-30: day 30"


# Counts past what a date or a 64-bit period holds are errors, never a
# wrapped-around or unchanged result.
@pytest.mark.parametrize("body, message", [
    ("years(1e300)", "years 1e300 overflows"),
    ("months(-9.3e18)", "overflows"),
    ("|P9223372036854775807Y| + |P1Y|", "overflows"),
    ("|P1Y| - |P-9223372036854775808Y|", "overflows"),
    ("|2020-01-01| + years(9.3e18)", "overflows"),
    ("|2020-01-01| + years(999999999)", "out of range"),
    ("|2020-01-01| + days(1e300)", "out of range"),
    ("|2020-01-01T00:00:00Z| + days(1e300)", "out of range"),
    ("|2020-01-01T00:00:00Z| + |P1000000000Y|", "out of range"),
    ("days(1e308) + days(1e308)", "overflows"),
    ("date({year: 1e300, month: 1, day: 1})", "invalid date: year 1e300"),
    ("date({year: 1000000000, month: 1, day: 1})", "invalid date: year 1000000000"),
    ("isLeapYear(1e300)", "out of range"),
    ('|2020-01-01T00:00:00Z| >> "+99:99"', "invalid zone offset +99:99"),
    ('|2020-01-01T00:00:00Z| >> "+25:00"', "zone offset +25:00 is out of range"),
    ('|2020-01-01T00:00:00Z| >> "-18:01"', "out of range"),
    ('dateTime({year: 2020, month: 1, day: 1, timeZone: "+19:00"})', "out of range"),
])
def test_counts_past_the_calendar_are_errors(body, message):
    assert message in caught(body)


@pytest.mark.parametrize("literal, message", [
    ("|+19:00|", "offset"), ("|10:00+18:30|", "offset"), ("|2020-01-01T10:00:00-05:60|", "offset"),
    ("|P99999999999999999999M|", "overflows"), ("|+1000000000-01-01|", "invalid"), ("|P1.5Y|", "fraction"),
])
def test_literals_past_the_calendar_are_parse_errors(literal, message):
    with pytest.raises(ParseError, match=message):
        run(literal)


CALENDAR_EDGE_CASES = [
    # Years past 9999 are written with their sign, and read back.
    ("|9999-12-31| + |P1D|", '"+10000-01-01"'),
    ("|+10000-01-01| - |P1D|", '"9999-12-31"'),
    ("|2020-01-01| + years(10000)", '"+12020-01-01"'),
    ("[|-0001-01-01|.year, |0001-01-01| - |P1D|]", '[-1,"0000-12-31"]'),
    ("(|+999999999-12-31| - |-999999999-01-01|).years", "1999999998"),
    # The largest periods count exactly.
    ("|P9223372036854775807Y| - |P1Y|", '"P9223372036854775806Y"'),
    ("|P-9223372036854775807M| - |P1M|", '"P-9223372036854775808M"'),
    # Offsets up to eighteen hours, in the forms a zone id takes.
    ('|2020-01-01T00:00:00Z| >> "-18:00"', '"2019-12-31T06:00:00-18:00"'),
    ('|2020-01-01T00:00:00Z| >> "+0530"', '"2020-01-01T05:30:00+05:30"'),
    ('|2020-01-01T00:00:00Z| >> "UTC-3"', '"2019-12-31T21:00:00-03:00"'),
    ('|2020-01-01T00:00:00Z| >> "GMT"', '"2020-01-01T00:00:00Z"'),
    # Offsets from before standard time keep their seconds, so the instant stays.
    ('|1850-01-01T00:00:00Z| >> "America/New_York"', '"1849-12-31T19:03:58-04:56:02"'),
    ('(|1850-01-01T00:00:00Z| >> "America/New_York") >> "UTC"', '"1850-01-01T00:00:00Z"'),
    ("[|10:00-04:56:02|.offsetSeconds, |-04:56:02| ++ |10:00|]", '[-17762,"10:00:00-04:56:02"]'),
    # A zone of the zone database in a constructor has that day's offset.
    ('dateTime({year: 2020, month: 7, day: 1, hour: 10, timeZone: "America/New_York"})', '"2020-07-01T10:00:00-04:00"'),
    ('dateTime({year: 2020, month: 1, day: 1, hour: 10, timeZone: "America/New_York"})', '"2020-01-01T10:00:00-05:00"'),
    # A time that rounds up to midnight is the next day's midnight.
    ("|2020-01-01T23:59:59.9996Z| + |PT0S|", '"2020-01-02T00:00:00Z"'),
    ("|23:59:59.9996Z| + |PT0S|", '"00:00:00Z"'),
]


@pytest.mark.parametrize("body, expected", CALENDAR_EDGE_CASES, ids=[c[0][:50] for c in CALENDAR_EDGE_CASES])
def test_calendar_edges(body, expected):
    assert json_of(body) == expected
