"""Type descriptors, infer_type_descriptor, and the types module (isStringType, nameOf, ...)."""
import datetime
import json
import re
from collections import Counter
from decimal import Decimal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kolm import DataWeaveEvaluationError, ParseError, VellDataWeaveRuntime
from kolm.formats import DWObject

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None, header="", vars=None):
    return runtime.execute(f"%dw 2.0\noutput application/json\n{header}---\n{body}", payload, vars,
                           render_output=False)


def infer(body, payload=None, vars=None, header=""):
    return runtime.infer_type_descriptor(f"%dw 2.0\n{header}---\n{body}", payload, vars)


# ---- descriptors, written the short way ----

def kind(name):
    return {"kind": name}


N, S, B, NULL, ANY = kind("Number"), kind("String"), kind("Boolean"), kind("Null"), kind("Any")
DATE, DATETIME, LOCAL_DATETIME, PERIOD = kind("Date"), kind("DateTime"), kind("LocalDateTime"), kind("Period")


def arr(element):
    return {"kind": "Array", "element": element}


def union(*options):
    return {"kind": "Union", "options": list(options)}


def field(type_, optional=False, repeatable=False):
    return {"type": type_, "optional": optional, "repeatable": repeatable}


def obj(open_=False, **fields):
    return {"kind": "Object",
            "fields": {name: f if "type" in f else field(f) for name, f in fields.items()},
            "open": open_}


def describe(value):
    """The descriptor of a Python result, computed here independently of the engine."""
    if value is None:
        return NULL
    if isinstance(value, bool):
        return B
    if isinstance(value, (int, float, Decimal)):
        return N
    if isinstance(value, str):
        return S
    if isinstance(value, bytes):
        return kind("Binary")
    if isinstance(value, datetime.datetime):
        return DATETIME if value.tzinfo else LOCAL_DATETIME
    if isinstance(value, datetime.date):
        return DATE
    if isinstance(value, datetime.time):
        return kind("Time") if value.tzinfo else kind("LocalTime")
    if isinstance(value, list):
        return arr(union_of([describe(item) for item in value]))
    pairs = value.items()
    counts = Counter(key for key, _ in pairs)
    types = {}
    for key, item in pairs:
        types.setdefault(key, []).append(describe(item))
    return {"kind": "Object", "open": True,
            "fields": {key: field(union_of(ts), repeatable=counts[key] > 1) for key, ts in types.items()}}


def union_of(types):
    options = []
    for t in types:
        for option in (t["options"] if t["kind"] == "Union" else [t]):
            if option["kind"] == "Any":
                return ANY
            if option not in options:
                options.append(option)
    if not options:
        return ANY
    return options[0] if len(options) == 1 else union(*options)


def conforms(value, t):
    """Whether a result is one the descriptor allows."""
    k = t["kind"]
    if k == "Any":
        return True
    if k == "Union":
        return any(conforms(value, option) for option in t["options"])
    if k in ("Array", "Object") or value is None or isinstance(value, (bool, str, list, dict, DWObject)):
        if k == "Array":
            return isinstance(value, list) and all(conforms(item, t["element"]) for item in value)
        if k == "Object":
            if not isinstance(value, (dict, DWObject)):
                return False
            counts = Counter(key for key, _ in value.items())
            for key, item in value.items():
                f = t["fields"].get(key)
                if f is None:
                    if not t["open"]:
                        return False
                elif (counts[key] > 1 and not f["repeatable"]) or not conforms(item, f["type"]):
                    return False
            return all(f["optional"] or key in counts for key, f in t["fields"].items())
    if k == "Period":
        return isinstance(value, str)  # a period comes back as its ISO text
    return describe(value) == t


# ---- the descriptor of a value ----

@pytest.mark.parametrize("payload, expected", [
    ([1, 2, 3], arr(N)),
    ([1, "a", 2], arr(union(N, S))),
    ([[1], ["a"]], arr(union(arr(N), arr(S)))),
    # equal descriptors merge, whatever order their keys came in
    ([{"a": 1, "b": True}, {"b": False, "a": 2}], arr(obj(True, a=N, b=B))),
    ([], arr(ANY)),
    ({"a": None}, obj(True, a=NULL)),
    ({}, obj(True)),
    (b"\x00\xff", kind("Binary")),
    (datetime.date(2024, 1, 31), DATE),
    (datetime.datetime(2024, 1, 31, 10, 0, tzinfo=datetime.timezone.utc), DATETIME),
    (datetime.datetime(2024, 1, 31, 10, 0), LOCAL_DATETIME),
    (datetime.time(10, 0), kind("LocalTime")),
    (DWObject([("a", 1), ("b", "x"), ("a", "y")]), obj(True, a=field(union(N, S), repeatable=True), b=S)),
], ids=repr)
def test_descriptor_of_a_payload(payload, expected):
    assert infer("payload", payload) == expected
    assert describe(payload) == expected


# ---- inference ----

ITEMS = {"items": [{"id": 1}]}
ORDER = {"order": {"id": "A-17", "customer": {"name": "Ann", "vip": True}, "total": 12.5, "tags": ["new"],
                   "items": [{"sku": "p1", "qty": 2}, {"sku": "p2", "qty": 1, "note": "gift"}]}}
ITEM = obj(True, sku=S, qty=N)
NOTED_ITEM = obj(True, sku=S, qty=N, note=S)

INFERENCE = [
    # literals, object and array literals
    ('{a: 1, b: "x"}', None, obj(a=N, b=S)),
    ("{}", None, obj(True)),
    ("{(payload.k): 1}", None, obj(True)),
    ('{"k$(1)": 1}', None, obj(True)),
    ('{"a b": 1, c @(x: 1): true}', None, obj(**{"a b": N, "c": B})),
    ('[1, "a", 1]', None, arr(union(N, S))),
    ("[]", None, arr(ANY)),
    ('"x$(1)"', None, S),
    ("-1.50", None, N),
    ("(((null)))", None, NULL),
    ("|2020-01-31|", None, DATE),
    ("|P1D|", None, PERIOD),
    # a repeated key is kept twice, so both values are possible
    ('{a: 1, a: "x"}', None, obj(a=field(union(N, S), repeatable=True))),
    # an entry under a condition may be missing
    ('{a: 1, (b: "x") if payload.flag}', {"flag": False}, obj(a=N, b=field(S, optional=True))),
    # an entry without a key spreads an object in
    ("{(payload), c: 1}", {"a": 1}, obj(True, a=N, c=N)),
    ("{\n  a: 1\n  b: \"x\"\n}", None, obj(a=N, b=S)),
    # payload and vars paths
    ("payload.items", ITEMS, arr(obj(True, id=N))),
    ("payload.items.id", ITEMS, arr(N)),
    ("payload.missing", ITEMS, ANY),
    ("payload.a?", {"a": 1}, B),
    ("payload.&a", {"a": 1}, obj(a=field(N, repeatable=True))),
    ("payload.*a", {"a": [1]}, arr(N)),
    ("payload.a.b", {"a": 1}, NULL),
    ("payload.id", {"ns0:id": 1}, N),
    # an XML text node reads as its text
    ("payload.a", {"a": {"#text": "x", "@id": "1"}}, S),
    # an open object may hide the key at any depth; closed ones do not
    ("payload..id", {"a": {"id": 1}}, arr(ANY)),
    ('{a: {id: 1}, b: [{id: "x"}]}..id', None, arr(union(N, S))),
    # a position may be past the end
    ("payload.items[0].id", ITEMS, union(N, NULL)),
    ("{a: {b: true}}.a.b", None, B),
    ("payload", None, ANY),
    # indexing
    ('[1, "x"][0]', None, union(N, S, NULL)),
    ("[1][-1]", None, union(N, NULL)),
    ("[1][[0, 5]]", None, arr(union(N, NULL))),
    ('"abc"[0]', None, union(S, NULL)),
    ('payload["a"]', {"a": 1}, N),
    ('payload["b"]', {"a": 1}, ANY),
    ('{a: 1}["b"]', None, NULL),
    # ++ and +, as the engine computes them
    ('"a" ++ "b"', None, S),
    ('[1] ++ ["x"]', None, arr(union(N, S))),
    ("1 ++ 2", None, S),
    ('{a: 1, b: 2} ++ {a: "x"}', None, obj(a=S, b=N)),
    ("|2020-01-31| ++ |10:00:00Z|", None, DATETIME),
    ("|2020-01-31| ++ |10:00:00|", None, LOCAL_DATETIME),
    ("|10:00:00Z| ++ |2020-01-31|", None, DATETIME),
    ("|10:00| ++ |-03:00|", None, kind("Time")),
    ("|-03:00| ++ |2020-01-31T10:00:00|", None, DATETIME),
    ("|10:00:00Z| ++ |-03:00|", None, S),
    ('"2020-01-31" ++ |10:00:00Z|', None, S),
    ('|2020-01-31| ++ "10:00:00Z"', None, S),
    ('1 + "a"', None, ANY),
    ("1 + 2.5", None, N),
    ('[1] + ["x"]', None, arr(union(N, arr(S)))),
    ("|2020-01-31| + |P1D|", None, DATE),
    ("|P1D| + |P1M|", None, PERIOD),
    # default: the first side that is not null
    ("payload.a default 0", {"a": "x"}, union(S, N)),
    ("payload.a default 0", {"a": None}, N),
    ("null default null", None, NULL),
    # the forms that give booleans
    ("not true", None, B),
    ("!payload.a", {"a": 1}, B),
    ("!payload.a or payload.b", {"a": 1}, B),
]


@pytest.mark.parametrize("body, payload, expected", INFERENCE, ids=[row[0] for row in INFERENCE])
def test_infer(body, payload, expected):
    assert infer(body, payload) == expected


def test_infer_vars():
    assert infer("vars.x", vars={"x": [1]}) == arr(N)
    assert infer("vars.x default 0", vars={"x": None}) == N
    assert infer("vars", vars=None) == ANY


REALISTIC = [
    ("""{
  id: payload.order.id,
  customer: payload.order.customer.name,
  vip: payload.order.customer.vip default false,
  total: payload.order.total default 0,
  skus: payload.order.items.sku,
  first: payload.order.items[0],
  label: "Order " ++ payload.order.id,
  tags: payload.order.tags ++ ["seen"],
  hasNote: payload.order.items[1].note?
}""", obj(id=S, customer=S, vip=B, total=N, skus=arr(S), first=union(ITEM, NOTED_ITEM, NULL), label=S, tags=arr(S),
          hasNote=B)),
    ('[payload.order.id, payload.order.total, {n: 1}, [true], null, "x"]',
     arr(union(S, N, obj(n=N), arr(B), NULL))),
    ('payload.order.items ++ [{sku: "p3", qty: 0}]', arr(union(ITEM, NOTED_ITEM, obj(sku=S, qty=N)))),
    ("payload.order.customer ++ {since: 2020}", obj(True, name=S, vip=B, since=N)),
    ('payload.order.id ++ "-" ++ payload.order.total', S),
    ("payload.order.discount default payload.order.total default 0", ANY),
    ("payload.order.items.*qty", arr(N)),
    # an empty list of items would select no pair, which is null
    ("payload.order.items.&sku", union(obj(sku=field(S, repeatable=True)), NULL)),
]


@pytest.mark.parametrize("body, expected", REALISTIC, ids=[row[0][:40] for row in REALISTIC])
def test_infer_realistic_scripts(body, expected):
    assert infer(body, ORDER) == expected


@pytest.mark.parametrize("body, payload, expected", INFERENCE + [(b, ORDER, e) for b, e in REALISTIC],
                         ids=[row[0][:40] for row in INFERENCE + REALISTIC])
def test_what_runs_fits_what_was_inferred(body, payload, expected):
    try:
        value = run(body, payload)
    except DataWeaveEvaluationError:
        return  # a failure has no result to fit
    assert conforms(value, infer(body, payload))


@pytest.mark.parametrize("body, message", [
    ("sizeOf(payload)", "type inference sizeOf(payload)"),
    ("(x) -> x", "type inference (x) -> x"),
    ("if (true) 1 else 2", "type inference if (true) 1 else 2"),
    ("1 - 2", "type inference 1 - 2"),
    ("payload[?($ > 1)]", "type inference payload[?($ > 1)]"),
    ("payload[0 to 1]", "type inference payload[0 to 1]"),
    ("[sizeOf(payload)]", "type inference sizeOf(payload)"),
])
def test_infer_errors(body, message):
    with pytest.raises(NotImplementedError, match=re.escape(message)):
        infer(body)


# The script's own faults come out of inference as they come out of a run
# (whose script has one line more, its output directive).
@pytest.mark.parametrize("body, message, column", [
    ("", "expected an expression, found the end of the script", 1),
    ("{a: 1,, b: 2}", "expected an entry, found ','", 7),
    ("[1,,2]", "expected an item, found ','", 4),
    ("{a: }", "expected the value of the key, found '}'", 5),
    ('"abc', "unterminated string literal", 1),
    ("payload.", "expected a name after the selector, found the end of the script", 9),
    ("[sizeOf(x)]", "Unable to resolve reference of `x`", 9),
])
def test_infer_reports_the_scripts_faults_as_a_run_does(body, message, column):
    with pytest.raises(ParseError) as inferred:
        infer(body)
    with pytest.raises(ParseError) as ran:
        run(body)
    assert message in str(inferred.value) and f"(line: 3, column: {column})" in str(inferred.value)
    assert message in str(ran.value) and f"(line: 4, column: {column})" in str(ran.value)


def test_infer_reads_an_object_entry_without_a_key_as_an_error():
    with pytest.raises(ParseError, match="object entry missing ':' in 1"):
        infer("{1}")


def test_infer_reads_the_body_alone():
    # The header is not evaluated: its names are known, not their values.
    with pytest.raises(NotImplementedError, match="type inference x"):
        infer("x", header="var x = 1\n")
    # A header that does not read is the script's fault all the same.
    with pytest.raises(ParseError, match="expected a directive, a declaration or '---', found 'not'"):
        infer("[1]", header="not a declaration\n")


# ---- the inferred type is the type of what a literal body gives ----

KEYS = ["a", "b", "id", "name", "x1"]
SAFE_TEXT = st.text(alphabet="abcXYZ 019-_.:\"\\\u00e9\n", max_size=6)


def node(text, shape):
    return text, shape


SCALARS = st.one_of(
    st.just(node("null", "null")),
    st.booleans().map(lambda b: node("true" if b else "false", "scalar")),
    st.integers(-10**6, 10**18).map(lambda n: node(str(n), "number")),
    st.sampled_from(["1.50", "0.25", "1e3"]).map(lambda t: node(t, "number")),
    SAFE_TEXT.map(lambda s: node(json.dumps(s), "string")),
    st.integers(0, 99).map(lambda n: node(f'"n$({n})"', "string")),
)


def extend(children):
    def array(items):
        return node("[" + ", ".join(t for t, _ in items) + "]", "array")

    def object_(entries):
        # `{}` is an open object: it may be anything with keys
        return node("{" + ", ".join(f"{k}: {t}" for k, (t, _) in entries.items()) + "}",
                    "object" if entries else "open")

    def exact(op, left, right):
        # an empty array widens a concatenation to Array<Any>; an open object
        # on the right may replace any key of the left; + adds numbers, or
        # puts anything after an array's elements
        (_, ls), (_, rs) = left, right
        if op == "++":
            return "empty" not in (ls, rs) and not (rs == "open" and ls in ("object", "open"))
        if op == "+":
            return ls == "array" or ls == rs == "number"
        return True

    def combine(triple):
        op, (lt, ls), (rt, rs) = triple
        if op == "++":
            objects = {ls, rs} <= {"object", "open"}
            return node(f"({lt}) ++ ({rt})", ("open" if "open" in (ls, rs) else "object") if objects else "other")
        if op == "+":
            return node(f"({lt}) + ({rt})", ls)
        if op == "default":
            return node(f"null default ({rt})", rs)
        return node(f"not ({rt})", "scalar")

    return st.one_of(
        st.lists(children, min_size=1, max_size=4).map(array),
        st.dictionaries(st.sampled_from(KEYS), children, max_size=4).map(object_),
        st.tuples(st.sampled_from(["++", "+", "default", "not"]), children, children)
        .filter(lambda t: exact(*t)).map(combine),
    )


LITERAL_BODIES = st.recursive(SCALARS | st.just(node("[]", "empty")), extend, max_leaves=12).map(lambda n: n[0])


def canonical(t):
    """A descriptor without the open flags (a value's object is open, a literal's closed), unions merged again."""
    if t["kind"] == "Array":
        return arr(canonical(t["element"]))
    if t["kind"] == "Object":
        return {"kind": "Object", "fields": {k: dict(f, type=canonical(f["type"])) for k, f in t["fields"].items()}}
    if t["kind"] == "Union":
        return union_of([canonical(o) for o in t["options"]])
    return t


@settings(deadline=None, max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(LITERAL_BODIES)
def test_inferred_type_of_a_literal_body_is_the_type_of_its_value(body):
    assert canonical(infer(body)) == canonical(describe(run(body)))


# ---- paths over payloads: what runs always fits the inferred type ----

JSON_VALUES = st.recursive(
    st.none() | st.booleans() | st.integers(-5, 5) | st.sampled_from(["", "x", "2020-01-01"]),
    lambda children: st.lists(children, max_size=3) | st.dictionaries(st.sampled_from(KEYS), children, max_size=3),
    max_leaves=15,
)
STEPS = st.one_of(
    st.sampled_from(KEYS).map(lambda k: "." + k),
    st.sampled_from(KEYS).map(lambda k: ".*" + k),
    st.sampled_from(KEYS).map(lambda k: ".&" + k),
    st.sampled_from(KEYS).map(lambda k: ".." + k),
    st.integers(-2, 2).map(lambda n: f"[{n}]"),
    st.sampled_from(KEYS).map(lambda k: f'["{k}"]'),
)
PATHS = st.tuples(st.lists(STEPS, min_size=1, max_size=4), st.sampled_from(["", "?", " default 0", " ++ [1]"]))


@settings(deadline=None, max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(JSON_VALUES, PATHS)
def test_what_a_path_gives_fits_its_inferred_type(payload, path):
    steps, tail = path
    body = "payload" + "".join(steps) + tail
    try:
        inferred = infer(body, payload)
    except NotImplementedError:
        # a path inference declines (a key written as a string) still runs
        try:
            run(body, payload)
        except (DataWeaveEvaluationError, ParseError):
            pass
        return
    try:
        value = run(body, payload)
    except DataWeaveEvaluationError:
        return
    assert conforms(value, inferred), (body, value, inferred)


# ---- the types module ----

TYPES_HEADER = """type User = {name: String}
type Id = Number
type Pair<A, B> = {first: A, second: B}
type Scalar = String | Number
"""


@pytest.mark.parametrize("body, expected", [
    ("isStringType(String)", True),
    ('isStringType("abc")', False),
    ('isLiteralType("abc")', True),
    ("isLiteralType(42)", True),
    ("isLiteralType(-1.5)", True),
    ("isArrayType(Array<Number>)", True),
    ("isUnionType(String | Number)", True),
    ("isUnionType(String)", False),
    ("isIntersectionType({a: String} & {b: Number})", True),
    ("isFunctionType((String) -> Number)", True),
    # an arrow inside an object type does not make it a function type
    ("isFunctionType({f: (String) -> Number})", False),
    ("isObjectType({a: String})", True),
    ("isStringType(String {format: \"x\"})", True),
    ("isStringType((String))", True),
    # a union is no string type, whatever its first member
    ("isStringType(String | Number)", False),
    ("isDateTimeType(DateTime)", True),
    ("isLocalDateTimeType(LocalDateTime)", True),
    ("isDateTimeType(LocalDateTime)", False),
    ("isNumberType(nameOf(Number))", True),
    # declared names are tested by their definition, and are references
    ("isNumberType(Id)", True),
    ("isReferenceType(Id)", True),
    ("isReferenceType(Number)", False),
    ("isReferenceType(Pair<String, Number>.first)", False),
    ("isStringType(Pair<String, Number>.first)", True),
    ("isObjectType(nameOf(User))", True),
    ("isUnionType(Scalar)", True),
    ("nameOf(Array<String>)", "Array"),
    ("nameOf(User)", "User"),
    ("nameOf(Pair<String, Number>)", "Pair"),
    ("nameOf(String | Number)", "Union"),
    ("baseTypeOf(User)", "Object"),
    ("baseTypeOf(Id)", "Number"),
    ("arrayItem(Array<Number>)", "Number"),
    ("arrayItem(Array<Array<Number>>)", "Array"),
    ("arrayItem(Array)", "Any"),
    ("arrayItem(Array<Scalar>)", "Union"),
    ("arrayItem(arrayItem(Array<Array<Number>>))", "Any"),
    ("unionItems(String | Number | Null)", ["String", "Number", "Null"]),
    ("unionItems(Scalar | Null)", ["String", "Number", "Null"]),
    ("intersectionItems({a: String} & User)", ["Object", "Object"]),
    ("metadataOf(String {format: \"yyyy-MM-dd\", class: 'x'})", {"format": "yyyy-MM-dd", "class": "x"}),
    ('metadataOf(Number {precision: 2, "exact": true, note: "a\\"b"})', {"precision": 2, "exact": True, "note": 'a"b'}),
    ("metadataOf(String)", {}),
    # the fields of an object type are not metadata
    ("metadataOf({a: String})", {}),
    ('literalValueOf("abc")', "abc"),
    ('literalValueOf("a\\"b")', 'a"b'),
    ("literalValueOf(1.50)", 1.5),
    ("literalValueOf(-2)", -2),
    ("literalValueOf(true)", True),
    ("functionParamTypes((String, Number) -> Boolean)",
     [{"paramType": "String", "optional": False}, {"paramType": "Number", "optional": False}]),
    ("functionParamTypes((a: String, b?: Id) -> Boolean)",
     [{"paramType": "String", "optional": False}, {"paramType": "Number", "optional": True}]),
    ("functionParamTypes(() -> Boolean)", []),
    ("functionReturnType((String) -> Boolean)", "Boolean"),
    ("functionReturnType((String) -> Array<Number> | Null)", "Union"),
    ('findDataFormatDescriptorByMime({"type": "text", "subtype": "plain"})',
     {"name": "text/plain", "defaultMimeType": "text/plain"}),
    ('findDataFormatDescriptorByMime({"type": "application", "subtype": "json"})',
     {"name": "json", "defaultMimeType": "application/json"}),
    ('findDataFormatDescriptorByMime(fromString("Text/X-YAML").result)',
     {"name": "yaml", "defaultMimeType": "application/yaml"}),
    ('findDataFormatDescriptorByMime({"type": "application", "subtype": "pdf"})', None),
    # the type counts as well as the subtype
    ('findDataFormatDescriptorByMime({"type": "image", "subtype": "json"})', None),
    ("findDataFormatDescriptorByMime(\"application/json\")", None),
    # unbalanced type texts are read as far as they go
    ("arrayItem(Array<Number)", "Any"),
], ids=repr)
def test_types_module(body, expected):
    assert run(body, header=TYPES_HEADER) == expected


# A type nothing declares, or a type text that does not close, is the
# script's fault, found before it runs.
@pytest.mark.parametrize("body, message", [
    # a name that only begins with Array is another type, and names nothing
    ("isArrayType(ArrayList)", "Unable to resolve reference of `ArrayList`"),
    ('metadataOf(String {a: "x")', "expected ')', found '{'"),
    ("isUnionType(String |)", "expected ')', found '|'"),
])
def test_types_module_syntax_errors(body, message):
    with pytest.raises(ParseError, match=re.escape(message)):
        run(body, header=TYPES_HEADER)


def test_literal_values_keep_their_text():
    assert runtime.execute("%dw 2.0\noutput application/json\n---\nliteralValueOf(1.50)", None) == "1.50"


@pytest.mark.parametrize("body, message", [
    # a function that takes a type apart fails on a type it does not apply to
    ("arrayItem(String)", "arrayItem takes an Array type, not String"),
    ("arrayItem(Id)", "arrayItem takes an Array type, not Number"),
    ("functionReturnType(String)", "functionReturnType takes a Function type, not String"),
    ("functionParamTypes(String)", "functionParamTypes takes a Function type, not String"),
    ("unionItems(String)", "unionItems takes a Union type, not String"),
    ("intersectionItems(String | Number)", "intersectionItems takes an Intersection type, not String | Number"),
    ("literalValueOf(String)", "literalValueOf takes a Literal type, not String"),
    # a function that gives a value is no type
    ("isStringType(metadataOf(String))", r"metadataOf\(String\) gives a value, not a type"),
])
def test_types_module_errors(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        run(body, header=TYPES_HEADER)


def test_type_errors_are_caught_by_try():
    result = run("try(() -> arrayItem(String))")
    assert result["success"] is False and result["error"]["kind"] == "TypeMismatchException"


def test_predicates_on_values():
    # Not a type: isArrayType and isObjectType test a selector descriptor, the
    # others leave the call to a user function of that name.
    assert run('isArrayType([{kind: "OBJECT_TYPE"}, {kind: "ARRAY_TYPE"}])') is True
    assert run('isObjectType([{kind: "ARRAY_TYPE"}])') is False
    assert run("isStringType(x)", header="var x = 1\nfun isStringType(v) = \"mine\"\n") == "mine"
    with pytest.raises(DataWeaveEvaluationError, match=r"does not yet support.*isStringType\(x\)"):
        run("isStringType(x)", header="var x = 1\n")


# A coercion's options are expressions of the script, read in its own scope:
# fields of the payload, variables, parameters and computed texts.
@pytest.mark.parametrize("body, expected", [
    ("1234.5 as String {format: payload.f}", "1,234.50"),
    ("1234.5 as String {format: payload.f, locale: payload.loc}", "1.234,50"),
    ('1234.5 as String {format: "#,##0" ++ ".0"}', "1,234.5"),
    ('do { var fmt = "0.0" --- 2 as String {format: fmt} }', "2.0"),
    ("vars.n as String {format: vars.f}", "007"),
    ("|2020-01-31| as String {format: payload.df}", "31/01/2020"),
    ('"31/01/2020" as Date {format: payload.df} as String', "2020-01-31"),
    ("|PT2H| as Number {unit: payload.u}", 2),
    ('[1, 2] map ((x) -> x as String {format: if (x > 1) "00" else "0"})', ["1", "02"]),
    ("1234.5 as String {format: payload.missing}", "1234.5"),
    ("1 as Money", "1.00"),
])
def test_coercion_options_are_evaluated_in_scope(body, expected):
    payload = {"f": "#,##0.00", "loc": "de", "df": "dd/MM/yyyy", "u": "hours"}
    header = 'type Money = String {format: "0.00"}\n'
    assert run(body, payload, header, vars={"n": 7, "f": "000"}) == expected
