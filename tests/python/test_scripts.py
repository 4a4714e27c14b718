"""Whole scripts: headers with declarations, user functions and selectors."""
import json

import pytest

from kolm import DWObject, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)

# Repeated elements as an object with repeated keys, attributes as "@" keys.
ORDERS_XML_SHAPED = {
    "orders": DWObject([
        ("@source", "web"),
        ("order", DWObject([
            ("@id", "1"), ("customer", {"name": "Ann", "@vip": "true"}),
            ("line", {"sku": "A", "qty": "2"}), ("line", {"sku": "B", "qty": "1"}),
        ])),
        ("order", DWObject([
            ("@id", "2"), ("customer", {"name": "Bob", "@vip": "false"}), ("line", {"sku": "C", "qty": "5"}),
        ])),
    ])
}

HEADER_SCRIPT = """%dw 2.0
output application/json
import upper as up from dw::core::Strings
ns shop http://example.com/shop
type Sku = String
var source = payload.orders.@source
var threshold = 2
fun label(name: String) = up(name)
fun label(name: String, suffix: String = "!") = up(name) ++ suffix
fun qtyOf(line) = line.qty as Number
---
{
  source: source,
  first: label("x"),
  both: label("y", "?"),
  orders: payload.orders.*order map (o) -> {
    id: o.@id,
    customer: o.customer.name,
    vip: o.customer.@vip == "true",
    skus: o..sku,
    big: o.*line[?(qtyOf($) >= threshold)].sku
  }
}
"""


def test_header_declarations_and_xml_selectors():
    result = runtime.execute(HEADER_SCRIPT, ORDERS_XML_SHAPED)
    assert json.loads(result) == {
        "source": "web",
        "first": "X",
        "both": "Y?",
        "orders": [
            {"id": "1", "customer": "Ann", "vip": True, "skus": ["A", "B"], "big": ["A"]},
            {"id": "2", "customer": "Bob", "vip": False, "skus": ["C"], "big": ["C"]},
        ],
    }


@pytest.mark.parametrize("script, expected", [
    ("fun f(n) = if (n <= 0) 0 else f(n - 1)\n---\nf(5000)", 0),
    ("fun count(n, acc = 0) = if (n == 0) acc else count(n - 1, acc + 1)\n---\ncount(3000)", 3000),
    ("var add = (a, b) -> a + b\n---\nadd(2, 3)", 5),
    ("var x = 1\nvar f = () -> x\n---\ndo { var x = 2 --- f() }", 1),
    ("fun twice(f, v) = f(f(v))\nfun inc(n) = n + 1\n---\ntwice(inc, 1)", 3),
    ("fun g(a: Number) = \"num\"\nfun g(a: String) = \"str\"\n---\n[g(1), g(\"a\")]", ["num", "str"]),
    ("type Id = Number\n---\n\"5\" as Id", 5),
    ("var a = {b: {c: [10, 20]}}\n---\na.b.c[-1]", 20),
    ("---\nusing (x = 2) x * x", 4),
    ("fun sum(a) = \"user\"\nfun sum(a, b) = a - b\n---\n[sum([1, 2]), sum(5, 2)]", [3, 3]),
    ("var upper = (s) -> \"shadowed\"\n---\nupper(\"a\")", "shadowed"),
    ("var upper = 1\n---\nupper(\"a\")", "A"),
    ("import camelize as c from dw::core::Strings\n---\nc(\"customer_first_name\")", "customerFirstName"),
])
def test_scripts(script, expected):
    assert runtime.execute("%dw 2.0\n" + script, None) == expected


def test_endless_recursion_is_a_clear_error():
    with pytest.raises(Exception, match="stack overflow"):
        runtime.execute("%dw 2.0\nfun f(n) = f(n + 1)\n---\nf(0)", None)


def test_bindings_inside_a_call_do_not_leak():
    script = "%dw 2.0\nfun f(y) = do { var z = y --- z }\n---\n[f(1), z]"
    with pytest.raises(Exception, match="z"):
        runtime.execute(script, None)
