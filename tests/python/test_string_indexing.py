"""Strings are indexed by character, whatever their bytes, and a loop that
switches between strings always reads the right one."""
from hypothesis import given, settings
from hypothesis import strategies as st

from kolm import VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
HEADER = "%dw 2.0\noutput application/json\n---\n"


@settings(max_examples=100, deadline=None)
@given(st.text(min_size=1, max_size=12), st.text(min_size=1, max_size=12))
def test_characters_of_two_strings_read_in_turn(a, b):
    script = HEADER + "(0 to sizeOf(payload.a) - 1) map [payload.a[$], payload.b[$ mod sizeOf(payload.b)], payload.a[-1 - $]]"
    got = runtime.execute(script, {"a": a, "b": b}, render_output=False)
    assert got == [[a[i], b[i % len(b)], a[-1 - i]] for i in range(len(a))]


def test_ranges_and_out_of_range_positions():
    assert runtime.execute(HEADER + "[payload[1 to 2], payload[3], payload[-4], payload[9]]", "aé😀b",
                           render_output=False) == ["é😀", "b", "a", None]
