"""No text or object may crash the interpreter: only Python exceptions come out."""
import json

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kolm import VellDataWeaveRuntime

EXPECTED = (ValueError, TypeError, NotImplementedError, Exception)

# Characters that matter to the scanners, mixed with arbitrary text.
SYNTAX = st.sampled_from(list("[]{}()\"'`/\\|:,.-+*<>=!?@#$&^ \n\t") + [
    "---", "//", "/*", "*/", "%dw 2.0", "output application/json", "->", "++", "payload", "do",
    "if", "else", "match", "case", "fun", "var", "using", "not", "to", "as", "$", "$$", "\u00e9", "\ud83d\ude00",
    "map", "filter", "reduce", "(x) -> ", ".*", "..", ".@", ".^", ".#", "[?(", "[*(", "fun f(n) = ", "f(", "sizeOf(",
    "upper(", "replace", "with", "default", "matches", "++", "--", "1e400", "\"$(", "type T = ", "import ",
])
SCRIPTS = st.lists(st.one_of(SYNTAX, st.text(max_size=8)), max_size=40).map("".join)

settings.register_profile("kolm", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("kolm")

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run_quietly(call):
    try:
        call()
    except EXPECTED:
        pass


@given(st.text(max_size=200))
def test_json_reader_survives_any_text(text):
    run_quietly(lambda: runtime.execute("%dw 2.0\n---\n1", text, payload_format="json"))
    run_quietly(lambda: runtime.execute_smoke_json("%dw 2.0\n---\n1", text))


@given(st.lists(st.one_of(st.sampled_from(list('[]{}",:0123456789-.eE ') + ["true", "null", "\\u"]),
                          st.text(max_size=3)), max_size=60).map("".join))
def test_json_reader_survives_json_like_text(text):
    run_quietly(lambda: runtime.execute("%dw 2.0\n---\n1", text, payload_format="json"))


@given(SCRIPTS)
def test_execute_survives_any_script(text):
    for render in (True, False):
        run_quietly(lambda: runtime.execute(text, {"a": [1, "x"]}, render_output=render))
    run_quietly(lambda: runtime.infer_type_descriptor(text))


@given(st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False, allow_infinity=False) | st.text(),
    lambda children: st.lists(children, max_size=4) | st.dictionaries(st.text(max_size=4), children, max_size=4),
    max_leaves=20,
))
def test_payload_objects_round_trip_through_the_engine(payload):
    result = runtime.execute("%dw 2.0\n---\n1", payload)
    assert result == 1
    text = json.dumps(payload)
    assert runtime.execute("%dw 2.0\n---\n1", text, payload_format="json") == 1


# Inputs that once broke something stay here.
@pytest.mark.parametrize("text", [
    "", "---", "%dw 2.0\n---", "/*", "//", "\"", "'", "[" * 5000, "{" * 5000, "(" * 5000,
    "%dw 2.0\n---\n\"\\", "\ud7ff", "-" * 1000,
])
def test_regressions(text):
    run_quietly(lambda: runtime.execute(text, None))
