"""Expression cases from tests/cases, run through the Python module."""
import threading
from pathlib import Path

import pytest

from kolm import VellDataWeaveRuntime

CASES = Path(__file__).resolve().parents[1] / "cases"


def load(name):
    cases = []
    for number, line in enumerate((CASES / name).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        body, payload, expected = line.split("\t")
        cases.append(pytest.param(body, payload, expected, id=f"{number}:{body[:40]}"))
    return cases


runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


@pytest.mark.parametrize("body, payload, expected", load("expressions.tsv") + load("functions.tsv"))
def test_expression(body, payload, expected):
    script = "%dw 2.0\n---\n" + body
    if expected.startswith("!"):
        with pytest.raises(Exception) as info:
            runtime.execute_smoke_json(script, payload)
        if expected.startswith("!~"):
            assert expected[2:] in str(info.value)
        else:
            assert str(info.value) == expected[1:]
    else:
        assert runtime.execute_smoke_json(script, payload) == expected


def test_chained_additions_do_not_recurse_per_operator():
    body = " + ".join(["1"] * 10000)
    assert runtime.execute_smoke_json("%dw 2.0\n---\n" + body, "null") == "10000"


def test_long_concatenation_chains():
    # Thousands of `++` links: the scan for them and the result built are
    # both linear (each was once redone per link).
    words = [f"w{i}" for i in range(20000)]
    body = " ++ ".join(f'"{w}"' for w in words)
    assert runtime.execute("%dw 2.0\n---\n" + body, None) == "".join(words)
    body = " ++ ".join(f"[{i}]" for i in range(20000))
    assert runtime.execute("%dw 2.0\n---\n" + body, None) == list(range(20000))


@pytest.mark.parametrize("body", [
    "(" * 100000 + "1" + ")" * 100000,
    "(1 + " * 100000 + "1" + ")" * 100000,
    "[" * 100000,
])
def test_deep_nesting_is_an_error_not_a_crash(body):
    with pytest.raises(NotImplementedError, match="stack overflow"):
        runtime.execute_smoke_json("%dw 2.0\n---\n" + body, "null")


def test_moderate_nesting_works():
    body = "(1 + " * 300 + "1" + ")" * 300
    assert runtime.execute_smoke_json("%dw 2.0\n---\n" + body, "null") == "301"


@pytest.mark.parametrize("joiner, first, last, expected", [
    (" or ", "false", "true", "true"),
    (" and ", "true", "false", "false"),
    (" default ", "null", "1", "1"),
    (" default ", "null", "not not null", "false"),
])
def test_long_right_grouped_chains_need_no_stack(joiner, first, last, expected):
    # A thread with a small stack: one frame per link would not fit.
    body = joiner.join([first] * 3000 + [last])
    result = []
    old = threading.stack_size(256 * 1024)
    try:
        worker = threading.Thread(
            target=lambda: result.append(runtime.execute_smoke_json("%dw 2.0\n---\n" + body, "null")))
        worker.start()
        worker.join()
    finally:
        threading.stack_size(old)
    assert result == [expected]


def test_objects_one_entry_per_line():
    body = "{\n  a: 1\n  b: payload map\n    $ + 1\n  c: 3\n}"
    assert runtime.execute_smoke_json("%dw 2.0\n---\n" + body, "[1, 2]") == '{"a":1,"b":[2,3],"c":3}'
    body = "{\n  a: 1\n  b: [1,\n 2]\n  c: \"x\"\n}"
    assert runtime.execute_smoke_json("%dw 2.0\n---\n" + body, "null") == '{"a":1,"b":[1,2],"c":"x"}'


def test_vars_reach_the_body():
    result = runtime.execute("%dw 2.0\n---\nvars.x + 1", None, {"x": 2})
    assert result == 3
