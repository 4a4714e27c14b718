"""XML payloads read, selected from and written back."""
import json
import re

import pytest

from kolm import DataWeaveEvaluationError, DWObject, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def read_as_json(xml, body="payload"):
    script = "%dw 2.0\noutput application/json duplicateKeyAsArray=true\n---\n" + body
    return json.loads(runtime.execute(script, xml, payload_format="xml"))


def write(body, directive="application/xml", payload=None):
    return runtime.execute(f"%dw 2.0\noutput {directive}\n---\n{body}", payload)


READ_CASES = [
    ("<a><b>1</b><b>2</b><c/></a>", {"a": {"b": ["1", "2"], "c": ""}}),
    ('<a x="1">hi <b/> there</a>', {"a": {"@x": "1", "b": "", "#text": "hi  there"}}),
    ("<a>&amp;lt; &#233; &#xE9; &#x1F600;</a>", {"a": "&lt; é é \U0001F600"}),
    ('<p:a xmlns:p="urn:x"><p:b/><q:c/></p:a>', {"{urn:x}a": {"{urn:x}b": "", "q:c": ""}}),
    # Text under a default namespace stays reachable as #text.
    ('<a xmlns="urn:d" id="1">text<b/></a>', {"{urn:d}a": {"@id": "1", "{urn:d}b": "", "#text": "text"}}),
    ("<?xml version=\"1.0\"?><!-- c --><a/>", {"a": ""}),
    ('<a><b xsi:nil="true"/><c xsi:nil="true">x</c></a>', {"a": {"b": None, "c": {"@xsi:nil": "true", "#text": "x"}}}),
    ("<a><![CDATA[<x> & y]]><!-- no --><?pi x?></a>", {"a": "<x> & y"}),
    ('<!DOCTYPE note SYSTEM "note.dtd"><note>x</note>', {"note": "x"}),
]


@pytest.mark.parametrize("xml, expected", READ_CASES, ids=[c[0][:40] for c in READ_CASES])
def test_reading(xml, expected):
    assert read_as_json(xml) == expected


@pytest.mark.parametrize("xml, message", [
    ("<a/><b/>", "trailing XML content at line 1, column 5"),
    ("<a></b>", "mismatched XML tag a closed by b"),
    ("<a>\n  <b>&nbsp;</b></a>", "undefined XML entity &nbsp; at line 2"),
    ("<a x=1/>", "expected XML attribute quote"),
    ("<a><b></a>", "mismatched XML tag b closed by a"),
    ("<a>", "unclosed XML tag a"),
])
def test_reading_errors(xml, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        read_as_json(xml)


def test_deep_documents_are_an_error_not_a_crash():
    with pytest.raises(DataWeaveEvaluationError, match="nested too deeply"):
        read_as_json("<a>" * 100000 + "</a>" * 100000)


SOAP = """<?xml version="1.0" encoding="UTF-8"?>
<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" xmlns:m="urn:shop">
  <soap:Header><m:Trace id="t-1"/></soap:Header>
  <soap:Body>
    <m:Order number="42">
      <m:Line sku="A" qty="2"/>
      <m:Line sku="B" qty="1"/>
      <m:Note>Leave at the door &amp; ring</m:Note>
    </m:Order>
  </soap:Body>
</soap:Envelope>"""


@pytest.mark.parametrize("body, expected", [
    ("payload.Envelope.Body.Order.@number", "42"),
    ("payload.Envelope.Body.Order.*Line.@sku", ["A", "B"]),
    ("payload.Envelope.Body.Order.Line[1].@qty", "1"),
    ("payload.Envelope.Body.Order.*Line[-1].@sku", "B"),
    ("payload..Note", ["Leave at the door & ring"]),
    ("payload.Envelope.Header.Trace.@id", "t-1"),
])
def test_selecting_from_a_soap_envelope(body, expected):
    assert read_as_json(SOAP, body) == expected


def test_repeated_elements_come_to_python_as_repeated_keys():
    result = runtime.execute("%dw 2.0\n---\npayload", "<a><b>1</b><b>2</b></a>", payload_format="xml")
    assert result == {"a": DWObject([("b", "1"), ("b", "2")])}


WRITE_CASES = [
    ('{r: {a: 1, "@id": "x<\\"y", "#text": "t"}}', '<r id="x&lt;&quot;y">t<a>1</a></r>'),
    ("{n: null}", "<n />"),
    ("{l: [1, 2]}", "<l><item>1</item><item>2</item></l>"),
    ("{t: \"a < b & c > d\"}", "<t>a &lt; b &amp; c &gt; d</t>"),
    ("{a: 1, b: 2}", "<root><a>1</a><b>2</b></root>"),
    ('{"{urn:x}a": {"@{urn:x}id": "1", "{urn:x}b": "t"}}', '<ns0:a xmlns:ns0="urn:x" ns0:id="1"><ns0:b>t</ns0:b></ns0:a>'),
    ("{d: |2020-01-31|}", "<d>2020-01-31</d>"),
]


@pytest.mark.parametrize("body, expected", WRITE_CASES, ids=[c[0][:40] for c in WRITE_CASES])
def test_writing(body, expected):
    assert write(body) == expected


def test_writer_options():
    assert write("{a: 1}", "application/xml root=doc") == "<doc><a>1</a></doc>"
    assert write("{a: null}", 'application/xml inlineCloseOn="none"') == "<a></a>"


@pytest.mark.parametrize("body, character", [
    ('{a: "\\u0000"}', "U+0000"),
    ('{a: "x\\u001by"}', "U+001B"),
    ('{a: {"@b": "\\u0001"}}', "U+0001"),
    ('{a: "\\uFFFE"}', "U+FFFE"),
    ('{a: {"#text": "\\uFFFF", b: 1}}', "U+FFFF"),
])
def test_characters_xml_cannot_hold_are_errors(body, character):
    with pytest.raises(DataWeaveEvaluationError, match=re.escape(f"XML cannot hold the character {character}")):
        write(body)
    assert runtime.execute(f"%dw 2.0\noutput application/json\n---\ntry(() -> write({body}, 'application/xml')).success",
                           None, render_output=False) is False


def test_breaks_in_attributes_and_carriage_returns_read_back_as_written():
    body = '{a: {"@v": "1\\n2\\t3\\r", "#text": "x\\r\\ny"}}'
    xml = write(body)
    assert xml == '<a v="1&#10;2&#9;3&#13;">x&#13;\ny</a>'
    assert read_as_json(xml) == {"a": {"@v": "1\n2\t3\r", "#text": "x\r\ny"}}


@pytest.mark.parametrize("body", ['{"a><x/><b": 1}', '{r: {"@a b": 1}}', '{"": 1}', '{"1a": 1}'])
def test_invalid_names_are_errors_never_markup(body):
    with pytest.raises(DataWeaveEvaluationError, match="invalid XML name"):
        write(body)


def test_xml_through_and_back():
    xml = '<order id="7"><line>a</line><line>b</line><note>x &amp; y</note></order>'
    assert runtime.execute("%dw 2.0\noutput application/xml\n---\npayload", xml, payload_format="xml") == (
        '<order id="7"><line>a</line><line>b</line><note>x &amp; y</note></order>'
    )


def test_reading_writing_reading_gives_the_same_value():
    from hypothesis import given, settings, strategies as st

    names = st.sampled_from(["a", "b", "item", "x-y", "n.1"])
    texts = st.text(alphabet=st.characters(blacklist_categories=("Cs", "Cc"), blacklist_characters="\r"),
                    max_size=6).map(str.strip)

    def element(children):
        return st.tuples(names, st.dictionaries(names, texts, max_size=2), st.one_of(texts, st.lists(children, max_size=3)))

    trees = st.recursive(st.tuples(names, st.dictionaries(names, texts, max_size=2), texts), element, max_leaves=10)

    def render(node):
        name, attributes, content = node
        attrs = "".join(f' {k}="{escape(v, True)}"' for k, v in attributes.items())
        inner = escape(content, False) if isinstance(content, str) else "".join(render(c) for c in content)
        return f"<{name}{attrs}>{inner}</{name}>"

    def escape(text, attribute):
        text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        return text.replace('"', "&quot;") if attribute else text

    @settings(max_examples=200, deadline=None)
    @given(trees)
    def check(tree):
        xml = render(tree)
        first = runtime.execute("%dw 2.0\noutput application/xml\n---\npayload", xml, payload_format="xml")
        script = "%dw 2.0\noutput application/json duplicateKeyAsArray=true\n---\npayload"
        assert runtime.execute(script, first, payload_format="xml") == runtime.execute(script, xml, payload_format="xml")

    check()


def test_the_namespace_selector_names_the_selected_key_namespace():
    xml = '<p:a xmlns:p="urn:x"><p:b id="1"/><c/></p:a>'
    assert read_as_json(xml, "[payload.a.#, payload.a.b.#, payload.a.c.#]") == ["urn:x", "urn:x", None]
