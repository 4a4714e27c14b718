"""Realistic transformations end to end, rendered as JSON documents."""
import json

import pytest

from kolm import VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)

ORDERS = {
    "orders": [
        {"id": 1, "customer": "ann", "country": "NZ", "status": "shipped",
         "items": [{"sku": "A", "qty": 2, "price": 5}, {"sku": "B", "qty": 1, "price": 12.5}]},
        {"id": 2, "customer": "bob", "country": "AU", "status": "open",
         "items": [{"sku": "C", "qty": 5, "price": 1}]},
        {"id": 3, "customer": "cat", "country": "NZ", "status": "open",
         "items": [{"sku": "A", "qty": 1, "price": 5}]},
    ],
    "customers": [
        {"login": "ann", "name": "Ann Smith"},
        {"login": "cat", "name": "Cat Jones"},
        {"login": "dan", "name": "Dan Brown"},
    ],
}

CASES = [
    ("projection with a nested sum",
     "payload.orders map (o) -> {id: o.id, total: sum(o.items map ($.qty * $.price))}",
     [{"id": 1, "total": 22.5}, {"id": 2, "total": 5}, {"id": 3, "total": 5}]),
    ("filtering",
     "payload.orders filter ($.status == \"open\" and $.country == \"NZ\") map $.id",
     [3]),
    ("grouping with counts",
     "payload.orders groupBy $.country mapObject (orders, country) -> {(country): sizeOf(orders)}",
     {"NZ": 2, "AU": 1}),
    ("sorting, descending by total",
     "(payload.orders orderBy -sum($.items map ($.qty * $.price))) map $.customer",
     ["ann", "bob", "cat"]),
    ("nested map inside mapObject",
     "{a: [1, 2], b: [3]} mapObject (v, k) -> {(k): v map ($ * 10)}",
     {"a": [10, 20], "b": [30]}),
    ("reduce with an accumulator",
     "payload.orders reduce (o, acc = {count: 0, qty: 0}) -> "
     "{count: acc.count + 1, qty: acc.qty + sum(o.items.qty)}",
     {"count": 3, "qty": 9}),
    ("join of two arrays",
     "join(payload.orders, payload.customers, (o) -> o.customer, (c) -> c.login) "
     "map {order: $.l.id, name: $.r.name}",
     [{"order": 1, "name": "Ann Smith"}, {"order": 3, "name": "Cat Jones"}]),
    ("distinct skus in order",
     "flatten(payload.orders.items).sku distinctBy $",
     ["A", "B", "C"]),
    ("pluck keys and values",
     "{x: 1, y: 2} pluck ((v, k) -> k ++ \"=\" ++ v)",
     ["x=1", "y=2"]),
]


@pytest.mark.parametrize("name, body, expected", CASES, ids=[c[0] for c in CASES])
def test_transformation(name, body, expected):
    text = runtime.execute("%dw 2.0\noutput application/json\n---\n" + body, ORDERS)
    assert isinstance(text, str)
    assert json.loads(text) == expected
