"""Date and time patterns: every letter of java.time's pattern language,
written and read, with names, week rules and zones from the locale's data."""
import datetime

import pytest

from kolm import DataWeaveEvaluationError, UnsupportedFeatureError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
UTC = datetime.timezone.utc


def run(body):
    return runtime.execute("%dw 2.0\n---\n" + body, None, render_output=False)


def zone(hours, minutes=0):
    return datetime.timezone(datetime.timedelta(hours=hours, minutes=minutes))


# A Tuesday, late in the year, with nanoseconds and a half-hour offset.
MOMENT = "|2020-10-13T15:04:05.123456789+05:30|"

FORMAT_CASES = [
    (MOMENT, "G GGGG GGGGG", "AD Anno Domini A"),
    (MOMENT, "u uu uuu uuuu uuuuu y yy", "2020 20 2020 2020 02020 2020 20"),
    (MOMENT, "D DD DDD d dd g", "287 287 287 13 13 59135"),
    (MOMENT, "M MM MMM MMMM MMMMM L LLLL", "10 10 Oct October O 10 October"),
    (MOMENT, "Q QQ QQQ QQQQ QQQQQ q qqqq", "4 04 Q4 4th quarter 4 4 4th quarter"),
    # Days of the week: named, and numbered from the locale's first day (Sunday in "en").
    (MOMENT, "E EEEE EEEEE e ee eee c cccc", "Tue Tuesday T 3 03 Tue 3 Tuesday"),
    # Weeks as the locale counts them: week-based year, week of year, week of
    # month, and the aligned week of month.
    (MOMENT, "Y w W F", "2020 42 3 2"),
    (MOMENT, "a h hh K KK k kk H HH m mm s ss", "PM 3 03 3 03 15 15 15 15 4 04 5 05"),
    (MOMENT, "B BBBB", "in the afternoon in the afternoon"),
    (MOMENT, "S SSS SSSSSS SSSSSSSSS n N A", "1 123 123456 123456789 123456789 54245123456789 54245123"),
    (MOMENT, "X XX XXX XXXX XXXXX x xx xxx", "+0530 +0530 +05:30 +0530 +05:30 +0530 +0530 +05:30"),
    (MOMENT, "Z ZZZZ ZZZZZ O OOOO", "+0530 GMT+05:30 +05:30 GMT+5:30 GMT+05:30"),
    (MOMENT, "z zzzz v vvvv VV", "+05:30 +05:30 +05:30 +05:30 +05:30"),
    ("|2020-10-13T15:04:05Z|", "X XXX x xx xxx Z ZZZZZ O VV", "Z Z +00 +0000 +00:00 +0000 Z GMT Z"),
    ("|2020-10-13T15:04:05-05:00|", "X x O OOOO", "-05 -05 GMT-5 GMT-05:00"),
    # Seconds of an offset are written only by the letters that have them.
    ("|1850-01-01T00:00:00-04:56:02|", "X XXX XXXX XXXXX Z ZZZZ O VV",
     "-0456 -04:56 -045602 -04:56:02 -0456 GMT-04:56:02 GMT-4:56:02 -04:56:02"),
    # Quoted text, with '' for a quote inside and out.
    (MOMENT, "'o''clock' h '' 'at' H", "o'clock 3 ' at 15"),
    # Optional sections are written when the value has their fields.
    ("|2020-10-13|", "uuuu-MM-dd['T'HH:mm][XXX]", "2020-10-13"),
    ("|2020-10-13T15:04:00|", "uuuu-MM-dd['T'HH:mm][XXX]", "2020-10-13T15:04"),
    ("|2020-10-13T15:04:00|", "uuuu-MM-dd['T'HH:mm[XXX]]", "2020-10-13T15:04"),
    # p pads the next field with spaces.
    ("|2020-01-05|", "ppd|ppppMMM|pd", " 5| Jan|5"),
    # Years before year 1 and past 9999.
    ("|-0044-03-15|", "G y u uuuu yy", "BC 45 -44 -0044 45"),
    ("|+12020-01-01|", "uuuu yyyy y", "+12020 +12020 12020"),
]


@pytest.mark.parametrize("value, pattern, expected", FORMAT_CASES, ids=[c[1] for c in FORMAT_CASES])
def test_every_letter_formats(value, pattern, expected):
    assert run(f'toString({value}, "{pattern}")') == expected


LOCALE_CASES = [
    ("|2020-10-13|", "EEEE d MMMM uuuu", "es", "martes 13 octubre 2020"),
    # A standalone month name differs from the one in a date.
    ("|2020-10-13|", "d MMMM|LLLL", "ru", "13 октября|октябрь"),
    ("|2020-10-13|", "QQQQ GGGG", "de", "4. Quartal n. Chr."),
    # Germany's weeks start on Monday and need four days in the new year.
    ("|2020-10-13|", "e w W", "de", "2 42 3"),
    ("|2021-01-01|", "YYYY-'W'ww-e", "de", "2020-W53-5"),
    ("|2021-01-01|", "YYYY-'W'ww-e", "en", "2021-W01-6"),
    ("|2020-12-31|", "YYYY-'W'ww-e", "en", "2021-W01-5"),
    # The era of the ISO calendar, whatever calendar the locale prefers.
    ("|2020-10-13|", "G", "th", "ค.ศ."),
    ("|2020-10-13T15:04:00|", "a h B", "de", "PM 3 nachm."),
    ("|2020-10-13|", "MMMM", "es_ES", "octubre"),
    ("|2020-10-13|", "MMMM", "es-ES", "octubre"),
]


@pytest.mark.parametrize("value, pattern, locale, expected", LOCALE_CASES, ids=[f"{c[1]}-{c[2]}" for c in LOCALE_CASES])
def test_names_and_weeks_come_from_the_locale(value, pattern, locale, expected):
    assert run(f'toString({value}, "{pattern}", "{locale}")') == expected


def test_a_twelve_oclock_hour_is_not_noon_all_hour():
    assert run('toString(|2020-10-13T12:30:00|, "h:mm B")') == "12:30 in the afternoon"


PARSE_CASES = [
    ('"Q3 2020-08-01" as Date {format: "QQQ uuuu-MM-dd"}', datetime.date(2020, 8, 1)),
    ('"Tuesday, 13 October 2020" as Date {format: "EEEE, dd MMMM uuuu"}', datetime.date(2020, 10, 13)),
    ('"Anno Domini 2020-03-15" as Date {format: "GGGG y-MM-dd"}', datetime.date(2020, 3, 15)),
    # Dates from weeks, in the locale's rules.
    ('"2021-W01-6" as Date {format: "YYYY-\'W\'ww-e"}', datetime.date(2021, 1, 1)),
    ('"2020-W53-5" as Date {format: "YYYY-\'W\'ww-e", locale: "de"}', datetime.date(2021, 1, 1)),
    ('"2020-10-3-3" as Date {format: "uuuu-MM-W-e"}', datetime.date(2020, 10, 13)),
    ('"2020-10-2-Tue" as Date {format: "uuuu-MM-F-EEE"}', datetime.date(2020, 10, 13)),
    ('"59135" as Date {format: "g"}', datetime.date(2020, 10, 13)),
    ('"2020-287" as Date {format: "uuuu-DDD"}', datetime.date(2020, 10, 13)),
    # A day period tells the half of the day a twelve-hour clock means.
    ('"3:30 in the afternoon" as LocalTime {format: "h:mm B"}', datetime.time(15, 30)),
    ('"3:30 at night" as LocalTime {format: "h:mm B"}', datetime.time(3, 30)),
    ('"Wednesday, 01 January, 2020 10:00:00 PM" as LocalDateTime {format: "eeee, dd MMMM, uuuu hh:mm:ss a"}',
     datetime.datetime(2020, 1, 1, 22)),
    ('"54245123" as LocalTime {format: "A"}', datetime.time(15, 4, 5, 123000)),
    ('"15:04:05.123" as LocalTime {format: "HH:mm:ss.SSS"}', datetime.time(15, 4, 5, 123000)),
    # Adjacent numbers share out the digits by the widths that follow.
    ('"20200113100000123" as LocalDateTime {format: "uuuuMMddHHmmssSSS"}',
     datetime.datetime(2020, 1, 13, 10, 0, 0, 123000)),
    ('"2020-01-01" as Date {format: "uuuu-MM-dd[\'T\'HH:mm]"}', datetime.date(2020, 1, 1)),
    ('"2020-01-01T10:11" as LocalDateTime {format: "uuuu-MM-dd[\'T\'HH:mm]"}', datetime.datetime(2020, 1, 1, 10, 11)),
    ('" 5| Jan|2020" as Date {format: "ppd|ppppMMM|uuuu"}', datetime.date(2020, 1, 5)),
    ('"3 o\'clock" as LocalTime {format: "h \'o\'\'clock\'"}', datetime.time(3)),
    # Zones: ids, names and offsets; a zone's offset is the one of that day.
    ('"2020-10-13 10:00 America/New_York" as DateTime {format: "uuuu-MM-dd HH:mm VV"}',
     datetime.datetime(2020, 10, 13, 10, tzinfo=zone(-4))),
    ('"2020-01-13 10:00 America/New_York" as DateTime {format: "uuuu-MM-dd HH:mm VV"}',
     datetime.datetime(2020, 1, 13, 10, tzinfo=zone(-5))),
    ('"2020-01-13 10:00 PST" as DateTime {format: "uuuu-MM-dd HH:mm z"}',
     datetime.datetime(2020, 1, 13, 10, tzinfo=zone(-8))),
    ('"2020-10-13 10:00 Pacific Daylight Time" as DateTime {format: "uuuu-MM-dd HH:mm zzzz"}',
     datetime.datetime(2020, 10, 13, 10, tzinfo=zone(-7))),
    ('"2020-01-13 10:00 Pacific Time" as DateTime {format: "uuuu-MM-dd HH:mm vvvv"}',
     datetime.datetime(2020, 1, 13, 10, tzinfo=zone(-8))),
    ('"2020-01-13 10:00 GMT+5:30" as DateTime {format: "uuuu-MM-dd HH:mm O"}',
     datetime.datetime(2020, 1, 13, 10, tzinfo=zone(5, 30))),
    ('"2020-01-13 10:00 +05" as DateTime {format: "uuuu-MM-dd HH:mm X"}',
     datetime.datetime(2020, 1, 13, 10, tzinfo=zone(5))),
    ('"2020-01-13 10:00 +00" as DateTime {format: "uuuu-MM-dd HH:mm x"}',
     datetime.datetime(2020, 1, 13, 10, tzinfo=UTC)),
    ('"1850-01-01 00:00 -045602" as DateTime {format: "uuuu-MM-dd HH:mm XXXX"}',
     datetime.datetime(1850, 1, 1, tzinfo=datetime.timezone(-datetime.timedelta(hours=4, minutes=56, seconds=2)))),
]


@pytest.mark.parametrize("body, expected", PARSE_CASES, ids=[c[0][:60] for c in PARSE_CASES])
def test_every_letter_parses(body, expected):
    assert run(body) == expected


def test_years_outside_four_digits_parse_with_their_sign():
    assert runtime.execute('%dw 2.0\noutput application/json\n---\n["BC 45-03-15" as Date {format: "G y-MM-dd"},'
                           ' "+12020-01-01" as Date {format: "uuuu-MM-dd"}]', None) == '["-0044-03-15","+12020-01-01"]'


def caught(body):
    """The error a script's data fault raises: an evaluation error (never the
    engine's own limit) that `try` catches, as its message."""
    with pytest.raises(DataWeaveEvaluationError) as info:
        run(body)
    assert not isinstance(info.value, UnsupportedFeatureError)
    attempt = run(f"try(() -> {body})")
    assert attempt["success"] is False
    return str(info.value)


@pytest.mark.parametrize("body, message", [
    # Fields that disagree with the day they name.
    ('"Monday, 13 October 2020" as Date {format: "EEEE, dd MMMM uuuu"}', "fields name different days"),
    ('"Q1 2020-08-01" as Date {format: "QQQ uuuu-MM-dd"}', "fields name different days"),
    ('"2019-366" as Date {format: "uuuu-DDD"}', "day of year 366"),
    ('"13 PM" as LocalTime {format: "h a"}', "hour 13"),
    # A year past four digits needs its sign, as it is written.
    ('"12020-01-01" as Date {format: "uuuu-MM-dd"}', "cannot parse '12020-01-01'"),
    ('"10:00 +19:00" as Time {format: "HH:mm xxx"}', "cannot parse"),
    ('"2020-01-13 10:00 Mars/Olympus" as DateTime {format: "uuuu-MM-dd HH:mm VV"}', "cannot parse"),
    ('"2020-02-30" as Date {format: "uuuu-MM-dd"}', "invalid Date 2020-02-30: day 30"),
])
def test_text_the_pattern_does_not_read_is_a_failed_coercion(body, message):
    assert message in caught(body)


@pytest.mark.parametrize("pattern, message", [
    ("ddd", "too many date pattern letters ddd"),
    ("aa", "too many date pattern letters aa"),
    ("SSSSSSSSSS", "too many date pattern letters SSSSSSSSSS"),
    ("uuuu cc", "date pattern letters cc"),
    ("VVV", "date pattern letters VVV"),
    ("uuuu b", "unknown date pattern letter b"),
    ("uuuu {", "reserved character {"),
    ("uuuu]", "] without ["),
    ("'open", "unterminated quote"),
    ("pp", "pad letter p"),
    ("HH:mm", "date pattern letter H needs a time"),
    ("uuuu XXX", "date pattern letter X needs a time zone"),
])
def test_patterns_that_cannot_be_written_are_caught_errors(pattern, message):
    assert message in caught(f'toString(|2020-10-13|, "{pattern}")')


def test_formatting_and_parsing_back_give_the_same_value_with_every_letter():
    from hypothesis import given, settings, strategies as st

    patterns = ["G uuuu-MM-dd QQQQ EEEE HH:mm:ss.SSSSSS VV", "YYYY-'W'ww-e HH:mm:ss OOOO",
                "uuuu-DDD'T'HH:mm:ss.SSSxxx", "g A O", "cccc, d LLLL uuuu h:mm:ss B XXXXX",
                "uuuu-MM-dd['T'HH:mm:ss][XXX]", "ppd MMM uuuu ppH:mm:ss x", "u-M-d H:m:s.n ZZZZ",
                "uuuu-MM-F-e HH:mm:ss zzzz", "uuuu-MM-W-EEE HH:mm:ss Z"]

    @settings(max_examples=300, deadline=None)
    @given(st.datetimes(min_value=datetime.datetime(1000, 1, 1), max_value=datetime.datetime(9999, 12, 31)),
           st.integers(-14 * 4, 14 * 4), st.sampled_from(patterns), st.sampled_from(["en", "es", "de"]))
    def check(moment, quarter_hours, pattern, locale):
        moment = moment.replace(microsecond=moment.microsecond // 1000 * 1000,
                                tzinfo=datetime.timezone(datetime.timedelta(minutes=15 * quarter_hours)))
        if "S" not in pattern and "A" not in pattern and "n" not in pattern:
            moment = moment.replace(microsecond=0)
        options = f'{{format: "{pattern}", locale: "{locale}"}}'
        script = f"%dw 2.0\n---\npayload.t as String {options} as DateTime {options}"
        assert runtime.execute(script, {"t": moment}, render_output=False) == moment

    check()
