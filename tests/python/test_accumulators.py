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
    # a path of the element, read without binding the parameters
    ([{"q": 1}, {"q": 2.5}], "acc + x.q", "(acc) + x.q"),
    ([{"q": [1]}, {"q": None}, {}], "acc ++ x.q", "(acc) ++ x.q"),
    ([{"a": {"b": "s"}}, {"a": 2}, 3], "acc ++ x.a.b", "(acc) ++ x.a.b"),  # steps through a number
    ([[1, 2], [3], []], "acc ++ x[0]", "(acc) ++ x[0]"),
    ([{"q": 1}], "acc ++ $$", "(acc) ++ $$"),  # $$ is the accumulator, not the element
])
@pytest.mark.parametrize("start", ["[]", "{}", '""', "[0]", "0"])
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


# A recursive function that hands `acc ++ x` to its tail call appends in
# place; written so that acc is read again (or in parentheses) it takes the
# general route, which must give the same.
@pytest.mark.parametrize("step, general", [
    ("acc ++ [n]", "(acc) ++ [n]"),
    ("acc + n", "(acc) + n"),
    ('acc ++ {("k" ++ n): n}', '(acc) ++ {("k" ++ n): n}'),
    ('acc ++ {("k" ++ (n mod 2)): n}', '(acc) ++ {("k" ++ (n mod 2)): n}'),  # keys again: replaced
    ('acc ++ "<$(n)>"', '(acc) ++ "<$(n)>"'),
    ("acc ++ [n * 2]", "(acc) ++ [n * 2]"),
])
@pytest.mark.parametrize("start", ["[]", "{}", '""', "[0]", '"s"'])
def test_a_tail_call_appends_like_the_operator(step, general, start):
    def outcome(body):
        script = f"fun f(n, acc) = if (n == 0) acc else f(n - 1, {body})\n---\nf(4, {start})"
        try:
            return ("ok", runtime.execute("%dw 2.0\noutput application/json\n" + script, None, render_output=False))
        except Exception as error:
            return (type(error), re.sub(r"column: \d+", "column: ?", str(error)).replace("(acc)", "acc"))

    assert outcome(step) == outcome(general)


@pytest.mark.parametrize("script, expected", [
    # The start value is held by a declaration: it stays as it was.
    ("var start = [0]\nfun f(n, acc) = if (n == 0) acc else f(n - 1, acc ++ [n])\n---\n{r: f(3, start), s: start}",
     {"r": [0, 3, 2, 1], "s": [0]}),
    # Every level's accumulator is returned: each must keep its own length.
    ("fun f(n, acc) = if (n == 0) [acc] else [acc] ++ f(n - 1, acc ++ [n])\n---\nf(3, [])",
     [[], [3], [3, 2], [3, 2, 1]]),
    # acc is read again by another argument: it must still be there.
    ("fun f(n, acc, size) = if (n == 0) [acc, size] else f(n - 1, acc ++ [n], sizeOf(acc))\n---\nf(3, [], 0)",
     [[3, 2, 1], 2]),
    ("fun f(n, acc) = if (n == 0) acc else f(n - 1, acc ++ [sizeOf(acc)])\n---\nf(3, [])", [0, 1, 2]),
    # A closure made before the call still sees the old accumulator.
    ("fun f(n, acc, g) = if (n == 0) [acc, g()] else f(n - 1, acc ++ [n], () -> acc)\n---\nf(2, [], () -> null)",
     [[2, 1], [2]]),
    # Not a tail call: the outer call still reads acc afterwards.
    ("fun f(n, acc) = if (n == 0) acc else (f(n - 1, acc ++ [n]) ++ acc)\n---\nf(2, [0])", [0, 2, 1, 0, 2, 0]),
])
def test_a_tail_append_never_changes_what_anything_else_holds(script, expected):
    assert runtime.execute("%dw 2.0\noutput application/json\n" + script, None, render_output=False) == expected
