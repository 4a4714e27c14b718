"""reduce bodies that append to their accumulator run in linear time, and
appending never changes an accumulator anything else still holds."""
import re

import pytest

from kolm import VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None, **kwargs):
    return runtime.execute(f"%dw 2.0\noutput application/json\n---\n{body}", payload, render_output=False, **kwargs)


# Each body appends to the accumulator; written with the accumulator in
# parentheses it takes the general route, which must give the same.
@pytest.mark.parametrize("payload, appended, general", [
    ([1, 2, 3], "acc ++ [x]", "(acc) ++ [x]"),
    ([1, 2, 3], "acc + x", "(acc) + x"),
    ([1, 2, 3], 'acc ++ {("k" ++ x): x}', '(acc) ++ {("k" ++ x): x}'),
    ([1, 2, 1], 'acc ++ {("k" ++ x): x}', '(acc) ++ {("k" ++ x): x}'),  # a key again: replaced in place
    ([1, 2, 3], "acc ++ [acc]", "(acc) ++ [acc]"),  # the right side holds the old accumulator
    ([1, 2, 3], "acc + acc", "(acc) + acc"),
    ([1, 2, 3], 'acc ++ "x"', '(acc) ++ "x"'),  # a list joined with text follows the operator
    ([1, 2], 'acc ++ "<$(x)>"', '(acc) ++ "<$(x)>"'),
    (["a", "b"], "acc ++ x", "(acc) ++ x"),
    ([1, 2, 3], '{(acc), ("k" ++ x): x}', '{((acc)), ("k" ++ x): x}'),
    ([1, 2, 1], '{(acc), ("k" ++ x): x}', '{((acc)), ("k" ++ x): x}'),  # a key again: both kept
    ([1, 2], "{(acc), a: x, a: 1}", "{((acc)), a: x, a: 1}"),
    ([1, 2, 3], '{(acc), (("k" ++ x): x) if x > 1}', '{((acc)), (("k" ++ x): x) if x > 1}'),
    ([1, 2], "{(acc), (x): [acc]}", "{((acc)), (x): [acc]}"),
])
@pytest.mark.parametrize("start", ["[]", "{}", '""', "[0]"])
def test_appending_in_place_gives_what_the_operator_gives(payload, appended, general, start):
    def outcome(body):
        script = f"payload reduce ((x, acc = {start}) -> {body})"
        try:
            return ("ok", run(script, payload))
        except Exception as error:
            # both name the same place; the texts differ in length before it
            message = re.sub(r"column: \d+", "column: ?", str(error)).replace("((acc))", "(acc)")
            return (type(error), message)

    assert outcome(appended) == outcome(general)


def test_an_accumulator_held_elsewhere_is_never_changed():
    script = """
        var start = [0]
        ---
        {result: payload reduce ((x, acc = start) -> acc ++ [x]), start: start}
    """
    assert runtime.execute("%dw 2.0\noutput application/json\n" + script, [1, 2], render_output=False) == \
        {"result": [0, 1, 2], "start": [0]}
    # the first element is the start when there is none: it stays as it was
    payload = [[1], [2], [3]]
    assert run("{r: payload reduce ($$ ++ $), p: payload}", payload) == {"r": [1, 2, 3], "p": [[1], [2], [3]]}
    assert payload == [[1], [2], [3]]
    init = {"a": 1}
    assert run("payload.xs reduce ((x, acc = payload.init) -> acc ++ {(x): 1})", {"xs": ["b"], "init": init}) == \
        {"a": 1, "b": 1}
    assert init == {"a": 1}


@pytest.mark.parametrize("body, start", [
    ("acc ++ [x]", "[]"), ('acc ++ {("k" ++ x): x}', "{}"), ("acc + x", "[]"), ('{(acc), ("k" ++ x): x}', "{}"),
    ('acc ++ "é"', '""'),
])
def test_large_accumulators_come_out_whole(body, start):
    assert run(f"sizeOf(payload reduce ((x, acc = {start}) -> {body}))", list(range(20_000))) == 20_000
