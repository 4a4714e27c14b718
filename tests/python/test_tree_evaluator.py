"""The tree evaluator against the text evaluator, on Python payloads.

The tree evaluator reads data not read yet where it lies (fields compared,
added and joined without values made for them, lists walked in place), sums
a mapping without a list, and lets an accumulator grow in place. Each of
those must give what the plain evaluation gives, value or error, whatever
the records hold: fields missing, null, of another type, non-ASCII text.
"""
import pytest

import kolm._kolm_vell as engine
from kolm import VellDataWeaveRuntime

runtime = VellDataWeaveRuntime()

RECORDS = [
    {"id": 1, "status": "shipped", "name": "Anna", "email": "a@x.nl", "country": "NL",
     "items": [{"qty": 2, "price": 1.5}, {"qty": 1, "price": 10}], "tags": ["a", "b"]},
    {"id": 2.5, "status": "new", "name": "Zoë", "country": "BE", "items": [], "tags": []},
    {"id": "3", "status": None, "name": None, "items": [{"qty": "2", "price": 1}], "tags": "ab"},
    {"id": 2 ** 70, "status": "shipped", "name": "Bram", "email": 5, "country": "NL",
     "items": [{"qty": 1e308, "price": 10}]},
    {"status": "sh\u00efpped", "items": [{"price": 3}, {"qty": True}], "customer": {"name": "x"}},
]

BODIES = [
    # comparisons and arithmetic read where the fields lie
    'payload filter ((o) -> o.status == "shipped" and o.country == "NL")',
    'payload filter ((o) -> "shipped" != o.status)',
    "payload map ((o) -> o.id < 2)",
    "payload map ((o) -> o.id * 2 + 1)",
    "payload map ((o) -> o.id / 0)",
    "payload map ((o) -> o.customer.name == \"x\")",
    # sums of a mapping, per record and over all
    "payload map ((o) -> sum(o.items map ((i) -> i.qty * i.price)))",
    "sum(payload map ((o) -> sizeOf(o.items)))",
    "payload map ((o) -> sum(o.items map $.price))",
    # texts joined where they lie
    'payload map ((o) -> upper("<") ++ o.name ++ " " ++ o.email)',
    # accumulators taken from their slot
    "payload reduce ((o, acc = 0) -> acc + sizeOf(o.items))",
    "payload reduce ((o, acc = []) -> acc ++ [o.id])",
    'payload reduce ((o, acc = "") -> acc ++ o.status)',
    "payload reduce ((o, acc = 0) -> if (o.id is Number) acc + o.id else acc)",
    "payload reduce ((o, acc = []) -> acc ++ [acc])",
    # objects built straight into a mapObject's result, walked in place
    "payload[0] mapObject ((v, k) -> {(upper(k)): v})",
    "payload[1] mapObject ((v, k) -> {(k): v, (k ++ \"2\"): k})",
    "payload groupBy ((o) -> o.country default \"none\") mapObject ((v, k) -> {(k): sizeOf(v)})",
    "payload distinctBy $.status",
    "payload maxBy $.id",
    "payload orderBy $.status",
    "payload some ((o) -> o.status == \"new\")",
    "payload every ((o) -> o.items != null)",
    "sizeOf(1 to 100000000000)",
]


def outcome(body, tree):
    previous = engine._tree_evaluator(tree)
    try:
        return "ok", runtime.execute("%dw 2.0\noutput application/json\n---\n" + body, RECORDS,
                                     render_output=False)
    except Exception as e:  # the kind and the message must agree too; a failed
        # operator is placed at the operator, where the text evaluator placed some at the expression
        return type(e).__name__, str(e).split("\n\nLocation:")[0]
    finally:
        engine._tree_evaluator(previous)


@pytest.mark.parametrize("body", BODIES)
def test_the_tree_evaluator_gives_what_the_text_evaluator_gives(body):
    assert outcome(body, True) == outcome(body, False)


def test_a_do_block_without_declarations_reads_on_the_tree_evaluator():
    # The text evaluator refuses `do { 1 }`, which the grammar allows.
    assert outcome("do { 1 } + 1", True) == ("ok", 2)
    assert outcome("do { 1 } + 1", False)[0] == "ParseError"
