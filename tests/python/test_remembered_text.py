"""A script's text is analysed once and remembered; results must never
depend on whether it was: the same script run cold, warm, and with other
payloads and vars gives what a first run gives."""
import threading

import pytest

from kolm import VellDataWeaveRuntime

from test_expressions import load

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
HEADER = "%dw 2.0\n---\n"


def outcome(body, payload):
    try:
        return "=" + runtime.execute_smoke_json(HEADER + body, payload)
    except Exception as error:  # the error text is part of the outcome
        return f"!{type(error).__name__}: {error}"


def test_case_tables_give_the_same_outcomes_cold_and_warm():
    cases = [tuple(p.values) for p in load("expressions.tsv") + load("functions.tsv")]
    # Remembered analyses are per thread: a new thread starts cold.
    cold = []
    worker = threading.Thread(target=lambda: cold.extend(outcome(b, p) for b, p, _ in cases))
    worker.start()
    worker.join()
    warm = [outcome(b, p) for b, p, _ in cases]
    warm_again = [outcome(b, p) for b, p, _ in reversed(cases)][::-1]
    assert len(cold) == len(cases)
    for case, a, b, c in zip(cases, cold, warm, warm_again):
        assert a == b == c, case


# One script, run with payloads or vars that change what its names mean.
@pytest.mark.parametrize("body, runs", [
    # A payload member is read from each run's payload.
    ("payload.k", [('{"k": 1}', "=1"), ("{}", "=null"), ('{"k": 2}', "=2")]),
    # A lambda body's names follow each element.
    ("payload map (x) -> x.a + 1", [('[{"a": 1}]', "=[2]"), ('[{"a": 5}, {"a": 6}]', "=[6,7]")]),
    # Templates substitute what is bound now.
    ('payload map "<$($)>"', [('["a"]', '=["<a>"]'), ("[1, 2]", '=["<1>","<2>"]')]),
    # A syntax error in a branch not taken is reported by every run.
    ("if (payload.ok) 1 else [1,,2]", [('{"ok": true}', "!~expected an item"), ('{"ok": false}', "!~expected an item"),
                                       ('{"ok": true}', "!~expected an item")]),
    # A declared function's body, with a payload path inside.
    ("do { fun f(x) = x + payload.n --- f(1) }", [('{"n": 1}', "=2"), ('{"n": 10}', "=11")]),
])
def test_one_script_follows_each_runs_payload(body, runs):
    for payload, expected in runs:
        got = outcome(body, payload)
        if expected.startswith("!~"):
            assert got.startswith("!") and expected[2:] in got
        else:
            assert got == expected


def test_vars_are_read_per_run():
    script = "%dw 2.0\n---\npayload map (x) -> x * vars.factor"
    assert runtime.execute(script, [1, 2], {"factor": 2}) == [2, 4]
    assert runtime.execute(script, [1, 2], {"factor": 3}) == [3, 6]


def test_a_local_name_hides_a_function_only_where_bound():
    # `upper` is a variable inside the do block and the built-in outside it.
    body = '[do { var upper = "v" --- upper }, upper("a")]'
    assert outcome(body, "null") == '=["v","A"]'
    assert outcome(body, "null") == '=["v","A"]'


def test_many_scripts_past_the_remembered_count():
    # More distinct scripts than are kept: evicted ones are prepared again.
    for round_ in range(2):
        for i in range(100):
            assert outcome(f"payload + {i}", "1") == f"={i + 1}"


def test_threads_share_nothing_they_could_spoil():
    # Each thread remembers its own analyses; interleaved calls on several
    # threads must still give every call its own answer.
    script = "%dw 2.0\n---\npayload map (o) -> {id: o.id, total: sum(o.items map ((i) -> i.q * i.p))}"
    errors = []

    def work(seed):
        try:
            for n in range(40):
                payload = [{"id": seed * 100 + n, "items": [{"q": n, "p": 1.5}, {"q": 1, "p": seed}]}]
                expected = [{"id": seed * 100 + n, "total": n * 1.5 + seed}]
                got = runtime.execute(script, payload, render_output=False)
                if got != expected:
                    errors.append((got, expected))
        except Exception as error:  # reported below, with the thread's context
            errors.append(error)

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []


def test_a_warm_run_reads_no_script_text():
    import json
    from pathlib import Path

    from kolm import _kolm_vell

    examples = Path(__file__).resolve().parents[2] / "examples"
    script = (examples / "orders.dwl").read_text(encoding="utf-8")
    payload = json.loads((examples / "orders.json").read_text(encoding="utf-8"))
    first = runtime.execute(script, payload)
    before = _kolm_vell._scanned_script_bytes()
    assert runtime.execute(script, payload) == first
    assert _kolm_vell._scanned_script_bytes() == before


def test_a_warm_run_of_the_example_looks_up_as_many_texts_for_a_larger_payload():
    import copy
    import json
    from pathlib import Path

    from kolm import _kolm_vell

    examples = Path(__file__).resolve().parents[2] / "examples"
    script = (examples / "orders.dwl").read_text(encoding="utf-8")
    base = json.loads((examples / "orders.json").read_text(encoding="utf-8"))
    looked_up = []
    for k in (1, 5):
        payload = copy.deepcopy(base)
        payload["orders"] = [dict(o, id=f"{o['id']}-{i}") for i in range(k) for o in base["orders"]]
        payload["customers"] = base["customers"] * k
        first = runtime.execute(script, payload)
        before = _kolm_vell._text_lookups()
        assert runtime.execute(script, payload) == first
        looked_up.append(_kolm_vell._text_lookups() - before)
    assert looked_up[0] == looked_up[1], looked_up


def test_warm_runs_of_the_case_tables_read_no_script_text():
    from kolm import _kolm_vell

    cases = [tuple(p.values) for p in load("expressions.tsv") + load("functions.tsv")]
    for body, payload, _ in cases:
        outcome(body, payload)
        before = _kolm_vell._scanned_script_bytes()
        outcome(body, payload)
        assert _kolm_vell._scanned_script_bytes() == before, body


# Each body evaluates many forms per element; a warm run reaches every
# operand through the node that holds it, so looking texts up costs the same
# for 10 elements as for 50.
@pytest.mark.parametrize("body", [
    'payload map ((o) -> {id: o.id, tags: [o.a, upper(o.s) ++ "!", o.n * k], neg: -o.n})',
    "payload map ((o) -> [1, 2, 3][o.n mod 3] + o.a[0 to 1] as Number default 0)",
    "payload map ((o) -> do { var t = o.n * k --- using (z = t + 1) {t: t, z: z} })",
    'payload map ((o) -> if (o.n > 5) "big" else "small")',
    'payload map ((o) -> o.n match { case 1 -> "one" case n if n > 4 -> "many" else -> "some" })',
    'payload map ((o) -> "n=$(o.n) s=$(o.s) $(o.id as String)")',
    "payload map ((o) -> o update { case .n -> $ + 1 })",
    'payload map ((o) -> {a: o}.a.n is Number and o.missing default true)',
    'payload filter ((o) -> o.n > 3 and o.s != "x") map ((o) -> payload[0].id + o.id)',
    'payload map ((o) -> {(o.s): o.n, "k$(o.id)": sizeOf(1 to o.n), s: o -- ["a"]})',
    "fun f(x, acc) = if (x <= 0) acc else f(x - 1, acc + x)\n---\npayload map ((o) -> f(o.n, 0))",
    "payload map ((o) -> sum([o.n, 1] map ((i) -> i * k)) + sizeOf(o filterObject ($ is Number)))",
    'payload groupBy ((o) -> o.s) mapObject ((v, key) -> {(key): v reduce ((x, acc = 0) -> acc + x.n)})',
    "fun big(a, b = a * 2) = if (a > b) a else b\n---\npayload map ((o) -> (o.n big 3) + big(o.n))",
    'payload[?($.n > 3)] map ((o) -> try(() -> o.n) orElse 0) map ((n) -> [n] ++ [1] map $)',
    'payload map ((o) -> {a: o[*("n")], b: [1, 2] reduce ((x, acc = o.n) -> acc + x)})',
])
def test_a_warm_run_walks_nodes_not_texts(body):
    from kolm import _kolm_vell

    script = "%dw 2.0\noutput application/json\nvar k = 2\n" + ("" if body.startswith("fun ") else "---\n") + body
    looked_up = []
    for n in (10, 50):
        payload = [{"id": i, "n": i % 7, "s": "ab", "a": "12"} for i in range(n)]
        first = runtime.execute(script, payload)
        before = _kolm_vell._text_lookups()
        assert runtime.execute(script, payload) == first
        looked_up.append(_kolm_vell._text_lookups() - before)
    assert looked_up[0] == looked_up[1], looked_up
