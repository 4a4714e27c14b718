import datetime
import json
import sys
import types

import pytest

from kolm._python_runtime import DataWeaveEvaluationError, DataWeaveRuntime
from kolm._vell_bridge import json_default
from kolm.formats import DWObject
from kolm.parser import ParseError

UTC = datetime.timezone.utc


@pytest.fixture
def repeated():
    # The case a dict cannot hold: "a" twice, with another key between.
    obj = DWObject()
    obj.add("a", 1)
    obj.add("b", 2)
    obj.add("a", 3)
    return obj


class TestDWObject:
    def test_keeps_repeated_keys_in_order(self, repeated):
        assert repeated.items() == [("a", 1), ("b", 2), ("a", 3)]
        assert repeated.to_pairs() == [("a", 1), ("b", 2), ("a", 3)]
        assert repeated.keys() == ["a", "b", "a"]
        assert list(repeated) == ["a", "b", "a"]
        assert repeated.values() == [1, 2, 3]
        assert len(repeated) == 3

    def test_lookup_by_key(self, repeated):
        assert repeated["a"] == 1
        assert repeated.getall("a") == [1, 3]
        assert repeated.getall("zz") == []
        assert repeated.get("b") == 2
        assert repeated.get("zz") is None
        assert repeated.get("zz", "d") == "d"
        assert "a" in repeated and "zz" not in repeated
        with pytest.raises(KeyError):
            repeated["zz"]

    def test_falsy_values_are_found(self):
        obj = DWObject([("x", None), ("y", 0)])
        assert "x" in obj
        assert obj["x"] is None
        assert obj.get("y", "d") == 0

    def test_built_from_pairs_equals_built_by_add(self, repeated):
        assert DWObject([("a", 1), ("b", 2), ("a", 3)]) == repeated
        assert DWObject(iter([("a", 1), ("b", 2), ("a", 3)])) == repeated

    @pytest.mark.parametrize(
        "other",
        [
            DWObject([("a", 1), ("a", 3), ("b", 2)]),
            DWObject([("a", 1), ("b", 2)]),
            DWObject([("a", 1), ("b", 2), ("a", 4)]),
            {"a": 1, "b": 2},
            [("a", 1), ("b", 2), ("a", 3)],
        ],
        ids=["reordered", "repeat-missing", "other-value", "dict", "list-of-pairs"],
    )
    def test_not_equal(self, repeated, other):
        assert repeated != other
        assert not (repeated == other)

    def test_empty(self):
        obj = DWObject()
        assert len(obj) == 0 and not obj
        assert obj == DWObject([])
        assert obj != {}

    def test_returned_lists_are_copies(self, repeated):
        repeated.items().append(("z", 9))
        repeated.to_pairs().clear()
        repeated.keys().clear()
        assert len(repeated) == 3

    def test_add_during_iteration_terminates(self, repeated):
        for key in repeated:
            repeated.add(key + "!", 0)
        assert repeated.keys() == ["a", "b", "a", "a!", "b!", "a!"]

    def test_unhashable(self, repeated):
        with pytest.raises(TypeError):
            hash(repeated)

    def test_repr(self, repeated):
        assert repr(repeated) == "DWObject([('a', 1), ('b', 2), ('a', 3)])"
        assert repr(DWObject()) == "DWObject([])"
        nested = DWObject([("k", DWObject([("a", 1)]))])
        assert repr(nested) == "DWObject([('k', DWObject([('a', 1)]))])"

    def test_repr_of_self_containing_object(self):
        obj = DWObject()
        obj.add("self", obj)
        assert repr(obj) == "DWObject([('self', ...)])"


class TestJsonDefault:
    @pytest.mark.parametrize(
        "value, expected",
        [
            (b"hi", {"__kolm_binary": [104, 105]}),
            (bytearray(b"\x00\xff"), {"__kolm_binary": [0, 255]}),
            (b"", {"__kolm_binary": []}),
            # Dates and times as the engine's compact JSON shows them: their text.
            (datetime.date(2024, 2, 29), "2024-02-29"),
            (datetime.time(10, 0), "10:00:00"),
            (datetime.time(10, 0, 5, tzinfo=UTC), "10:00:05Z"),
            (datetime.datetime(2024, 1, 2, 3, 4, 5), "2024-01-02T03:04:05"),
            (datetime.datetime(2024, 1, 2, 3, 4, 5, 120000, tzinfo=UTC), "2024-01-02T03:04:05.120000Z"),
            (
                datetime.datetime(
                    2024, 1, 2, 3, 4, tzinfo=datetime.timezone(datetime.timedelta(hours=-5))
                ),
                "2024-01-02T03:04:00-05:00",
            ),
        ],
        ids=[
            "bytes",
            "bytearray",
            "empty-bytes",
            "date",
            "naive-time",
            "utc-time",
            "naive-datetime",
            "utc-datetime",
            "offset-datetime",
        ],
    )
    def test_markers(self, value, expected):
        assert json_default(value) == expected

    def test_object_pairs_keep_values_for_json_to_recurse(self, repeated):
        inner = DWObject([("x", b"a")])
        obj = DWObject([("k", inner)])
        assert json_default(obj) == {"__kolm_object_pairs": [{"key": "k", "value": inner}]}
        assert json_default(repeated) == {
            "__kolm_object_pairs": [
                {"key": "a", "value": 1},
                {"key": "b", "value": 2},
                {"key": "a", "value": 3},
            ]
        }

    @pytest.mark.parametrize(
        "value, type_name",
        [({1, 2}, "set"), (object(), "object"), (1j, "complex"), (datetime.timedelta(1), "timedelta")],
    )
    def test_other_types_raise_type_error(self, value, type_name):
        with pytest.raises(TypeError) as info:
            json_default(value)
        assert str(info.value) == f"Object of type {type_name} is not JSON serializable"

    def test_unserialisable_value_fails_json_dumps(self):
        with pytest.raises(TypeError, match="Object of type set"):
            json.dumps({"a": DWObject([("s", {1})])}, default=json_default)

    def test_round_trip_of_nested_result(self, repeated):
        result = {
            "obj": DWObject([("a", b"\x01"), ("a", [datetime.date(2020, 1, 1), DWObject()])]),
            "list": [repeated, bytearray(b"z")],
            "when": datetime.datetime(2024, 5, 6, 7, 8, 9, tzinfo=UTC),
            "plain": {"n": 1.5, "s": "é"},
        }
        shapes = json.loads(json.dumps(result, default=json_default))
        assert shapes == {
            "obj": {
                "__kolm_object_pairs": [
                    {"key": "a", "value": {"__kolm_binary": [1]}},
                    {
                        "key": "a",
                        "value": [
                            "2020-01-01",
                            {"__kolm_object_pairs": []},
                        ],
                    },
                ]
            },
            "list": [
                {
                    "__kolm_object_pairs": [
                        {"key": "a", "value": 1},
                        {"key": "b", "value": 2},
                        {"key": "a", "value": 3},
                    ]
                },
                {"__kolm_binary": [122]},
            ],
            "when": "2024-05-06T07:08:09Z",
            "plain": {"n": 1.5, "s": "é"},
        }

    def test_utc_text_reads_back_to_the_same_value(self):
        # The engine hands "Z" back as "+00:00" to fromisoformat.
        when = datetime.datetime(2024, 5, 6, 7, 8, 9, tzinfo=UTC)
        text = json_default(when).replace("Z", "+00:00")
        assert datetime.datetime.fromisoformat(text) == when
        at = datetime.time(23, 59, 59, 999999, tzinfo=UTC)
        text = json_default(at).replace("Z", "+00:00")
        assert datetime.time.fromisoformat(text) == at


@pytest.mark.parametrize("cls", [ParseError, DataWeaveEvaluationError])
def test_error_classes_take_one_message(cls):
    error = cls("DataWeave parse error: x (line: 1, column: 2)")
    assert isinstance(error, Exception)
    assert str(error) == "DataWeave parse error: x (line: 1, column: 2)"
    assert error.args == ("DataWeave parse error: x (line: 1, column: 2)",)


class FakeEngine:
    created = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.calls = []
        FakeEngine.created.append(self)

    def execute(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if args[0] == "boom":
            raise ParseError("DataWeave parse error: boom")
        return "result"


@pytest.fixture
def fake_engine(monkeypatch):
    FakeEngine.created = []
    module = types.ModuleType("kolm._kolm_vell")
    module.VellDataWeaveRuntime = FakeEngine
    monkeypatch.setitem(sys.modules, "kolm._kolm_vell", module)
    return FakeEngine


class TestDataWeaveRuntime:
    def test_engine_made_lazily_once_without_fallback(self, fake_engine):
        runtime = DataWeaveRuntime(enable_module_imports=False)
        assert fake_engine.created == []
        runtime.execute("s", 1)
        runtime.execute("s", 2)
        assert len(fake_engine.created) == 1
        assert fake_engine.created[0].kwargs == {"allow_legacy_fallback": False}

    @pytest.mark.parametrize(
        "call_kwargs, forwarded",
        [
            ({}, {"render_output": True}),
            ({"render_output": False}, {"render_output": False}),
            (
                {"vars": {"v": 1}, "payload_format": "csv", "payload_format_options": {"header": False}},
                {
                    "vars": {"v": 1},
                    "payload_format": "csv",
                    "payload_format_options": {"header": False},
                    "render_output": True,
                },
            ),
            ({"vars": None, "payload_format": None}, {"render_output": True}),
            # An empty mapping is given, so it is passed on.
            ({"vars": {}}, {"vars": {}, "render_output": True}),
        ],
        ids=["nothing", "objects", "everything", "explicit-none", "empty-vars"],
    )
    def test_forwards_only_given_keywords(self, fake_engine, call_kwargs, forwarded):
        payload = {"p": [1]}
        assert DataWeaveRuntime().execute("script", payload, **call_kwargs) == "result"
        ((args, kwargs),) = fake_engine.created[0].calls
        assert args == ("script", payload)
        assert args[1] is payload
        assert kwargs == forwarded
        assert list(kwargs) == list(forwarded)

    def test_vars_accepted_positionally(self, fake_engine):
        DataWeaveRuntime().execute("script", None, {"v": 2})
        assert fake_engine.created[0].calls[0][1]["vars"] == {"v": 2}

    def test_engine_error_propagates_unchanged(self, fake_engine):
        with pytest.raises(ParseError, match="boom"):
            DataWeaveRuntime().execute("boom", None)

    def test_constructor_is_keyword_only(self):
        with pytest.raises(TypeError):
            DataWeaveRuntime(True)
