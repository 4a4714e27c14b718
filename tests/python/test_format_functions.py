"""read and write inside a script, lines to and from bytes, and payloads
given as bytes."""
import pytest

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None, **kwargs):
    return runtime.execute(f"%dw 2.0\noutput application/json\n---\n{body}", payload,
                           render_output=False, **kwargs)


@pytest.mark.parametrize("body, expected", [
    ('read("[1, 2.50]", "application/json") map $ as String', ["1", "2.50"]),
    ('read("[1]", "application/json; charset=UTF-8")', [1]),
    ('read("a,b\\n1,2", "text/csv")', [{"a": "1", "b": "2"}]),
    ('read("a,b\\n x,2", "csv", {header: false})',
     [{"column_0": "a", "column_1": "b"}, {"column_0": " x", "column_1": "2"}]),
    ('read("a;b\\n1;2", "csv", {separator: ";"})', [{"a": "1", "b": "2"}]),
    ('read("<a></a>", "application/xml", {nullValueOn: "empty"})', {"a": None}),
    ('read("<a x=\\" \\"/>", "xml", {nullValueOn: "blank"})', {"a": {"@x": None}}),
    ('read("<a x=\\" \\"/>", "xml", {nullValueOn: "empty"})', {"a": {"@x": " "}}),
    ('read("k: [1, two]  # note", "application/yaml")', {"k": [1, "two"]}),
    ('read("| a |\\n|---|\\n| x \\\\| y |", "text/markdown")', [{"a": "x | y"}]),
    ('read("x", "text/plain")', "x"),
    ('read("x", "octet-stream")', b"x"),
    ('write({a: null, b: [null, 1]}, "application/json", {skipNullOn: "everywhere"})', '{"b":[1]}'),
    ('write({a: null, b: [null, 1]}, "application/json", {skipNullOn: "arrays"})', '{"a":null,"b":[1]}'),
    ('write({"#text": "x", "@id": 1}, "json", {writeAttributes: true})', '{"__text":"x","@id":1}'),
    ('write({"#text": "x"}, "json", {writeAttributes: "true"})', '{"#text":"x"}'),
    ('write("x", "text/plain")', "x"),
    ('write([{a: 1, b: "x,y"}], "application/csv")', 'a,b\n1,"x,y"\n'),
    ('write({a: {b: "1 < 2"}}, "application/xml")', "<a><b>1 &lt; 2</b></a>"),
    ('write({a: [1, 2]}, "yaml")', "a:\n- 1\n- 2\n"),
])
def test_read_and_write(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("body, message", [
    ('read("{", "json")', "Invalid JSON value"),
    ('read("[1]", "Application/JSON")', "read Application/JSON"),
    ('write(1, "text/plain")', r"the plain text writer expects a String, got Number \(1\)"),
    ('write(1, "application/foo")', "write application/foo"),
    ('read("x", "multipart/form-data")', "multipart/form-data needs a boundary"),
    ('write((x) -> x, "json")', "function"),
])
def test_read_and_write_errors(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        run(body)


@pytest.mark.parametrize("value", [
    {"s": 'quote " comma , colon: # hash', "n": [1, 2.5, None, True], "t": "  lead\nline\u00e9"},
    [{"a": "1", "b": "x|y"}, {"a": "2", "b": "<&>"}],
])
def test_every_writer_reads_back_what_it_wrote(value):
    for mime in ["application/json", "application/yaml"]:
        assert run(f'read(write(payload, "{mime}"), "{mime}")', value) == value
    if isinstance(value, list):
        for mime in ["application/csv", "text/markdown"]:
            assert run(f'read(write(payload, "{mime}"), "{mime}")', value) == value


FORM = (
    "preamble\r\n"
    "--XyZ\r\n"
    'Content-Disposition: form-data; name="field"\r\n'
    "\r\n"
    "value\r\n"
    "--XyZ\r\n"
    'content-disposition: form-data; name="file"; filename="a.txt"\r\n'
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line 1\nline 2\r\n"
    "--XyZ\r\n"
    "X-Nameless: 1\r\n"
    "\r\n"
    "left out\r\n"
    "--XyZ--\r\n"
)


def test_a_multipart_form_reads_into_named_parts():
    parts = run('read(payload, "multipart/form-data; boundary=\\"XyZ\\"").parts', FORM)
    assert parts == {
        "field": {"headers": {"Content-Disposition": 'form-data; name="field"'}, "content": "value"},
        "file": {"headers": {"content-disposition": 'form-data; name="file"; filename="a.txt"',
                             "Content-Type": "text/plain"},
                 "content": "line 1\nline 2"},
    }
    assert run('read(payload, "multipart/form-data", {boundary: "XyZ"}).parts.field.content', FORM) == "value"
    assert run('read("--b\\r\\nX: 1\\r\\n\\r\\nbody\\r\\n--b--", "multipart/form-data; boundary=b")') == {"parts": {}}


@pytest.mark.parametrize("body, expected", [
    ('readLinesWith(writeLinesWith(["a", "é"], "UTF-8"), "utf-8")', ["a", "é"]),
    ('(["a", "é"] writeLinesWith "UTF-16") readLinesWith "UTF-16"', ["a", "é"]),
    ('writeLinesWith(["a", "b"], "UTF-8")', b"a\nb\n"),
    ('writeLinesWith(["é"], "ISO-8859-1")', b"\xe9\n"),
    ('writeLinesWith(["a"], "UTF-16LE")', b"a\x00\n\x00"),
    ('readLinesWith(payload, "UTF-8")', ["x\ufffdy", "z"]),
])
def test_lines_to_and_from_bytes(body, expected):
    assert run(body, b"x\xffy\r\nz") == expected


@pytest.mark.parametrize("body, message", [
    ('writeLinesWith(["a"], "EBCDIC-X")', "binary encoding EBCDIC-X"),
    ('writeLinesWith("a", "UTF-8")', r'writeLinesWith expects an Array, got String \("a"\)'),
    ('writeLinesWith(["€"], "ISO-8859-1")', "cannot hold"),
])
def test_lines_errors(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        run(body)


@pytest.mark.parametrize("payload, fmt, expected", [
    (b"[1, 2]", "json", [1, 2]),
    (bytearray(b"a: 1"), "yaml", {"a": 1}),
    (b"\xef\xbb\xbfid,name\n1,\xc3\xa9", "csv", [{"id": "1", "name": "é"}]),
    ("\ufeff{\"a\": 1}", "json", {"a": 1}),
    (b"<a>\xe2\x82\xac</a>", "xml", {"a": "€"}),
])
def test_payload_bytes_are_read_as_utf8_text(payload, fmt, expected):
    assert run("payload", payload, payload_format=fmt) == expected


def test_invalid_utf8_names_the_byte_and_is_never_replaced():
    with pytest.raises(DataWeaveEvaluationError, match="not valid UTF-8 at byte 5"):
        run("payload", b'[1, "\xff"]', payload_format="json")


@pytest.mark.parametrize("payload", [["[1]"], {"a": 1}, 3, None])
def test_a_payload_format_needs_text(payload):
    with pytest.raises(TypeError, match="must be str or bytes"):
        run("payload", payload, payload_format="json")


@pytest.mark.parametrize("mime, expected", [
    # JSON keeps every byte of a binary as Base64; the text formats show its UTF-8.
    ("application/json", '{"d":"2020-01-02","p":"P1D","b":"aGk="}'),
    ("application/csv", "d,p,b\n2020-01-02,P1D,hi\n"),
    ("application/yaml", "d: 2020-01-02\np: P1D\nb: hi\n"),
    ("application/xml", "<root><d>2020-01-02</d><p>P1D</p><b>hi</b></root>"),
    ("text/markdown", "| d            | p     | b    |\n|:-------------|:------|:-----|\n| 2020-01-02   | P1D   | hi   |"),
])
def test_writers_show_special_values_as_text_never_as_engine_markers(mime, expected):
    value = '{d: |2020-01-02|, p: |P1D|, b: "hi" as Binary}'
    if mime == "application/xml":
        value = "{root: " + value + "}"
    elif mime in ("application/csv", "text/markdown"):
        value = "[" + value + "]"
    assert run(f'write({value}, "{mime}")') == expected
