"""URIs: parsing and validation by RFC 3986, the JavaScript encoding
functions, decoding, compose, and the small descriptors beside them."""
import pytest

from kolm import DataWeaveEvaluationError, ParseError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None, header=""):
    return runtime.execute(f"%dw 2.0\noutput application/json\n{header}---\n{body}", payload, render_output=False)


def parse(uri):
    return run("parseURI(payload)", uri)


@pytest.mark.parametrize("uri, parts", [
    ("foo://example.com:8042/over/there?name=ferret#nose",
     {"scheme": "foo", "isAbsolute": True, "isOpaque": False, "host": "example.com", "port": 8042,
      "authority": "example.com:8042", "path": "/over/there", "query": "name=ferret", "fragment": "nose"}),
    ("urn:example:animal:ferret:nose",
     {"scheme": "urn", "isAbsolute": True, "isOpaque": True, "path": "example:animal:ferret:nose"}),
    ("ftp://ftp.is.co.za/rfc/rfc1808.txt", {"host": "ftp.is.co.za", "path": "/rfc/rfc1808.txt"}),
    ("http://www.ietf.org/rfc/rfc2396.txt", {"host": "www.ietf.org"}),
    ("ldap://[2001:db8::7]/c=GB?objectClass?one",
     {"host": "[2001:db8::7]", "path": "/c=GB", "query": "objectClass?one"}),
    ("mailto:John.Doe@example.com", {"scheme": "mailto", "isOpaque": True, "path": "John.Doe@example.com"}),
    ("news:comp.infosystems.www.servers.unix", {"isOpaque": True}),
    ("tel:+1-816-555-1212", {"path": "+1-816-555-1212"}),
    ("telnet://192.0.2.16:80/", {"host": "192.0.2.16", "port": 80, "path": "/"}),
    ("urn:oasis:names:specification:docbook:dtd:xml:4.1.2", {"scheme": "urn"}),
    ("https://user:pw@host/p", {"user": "user:pw", "host": "host", "authority": "user:pw@host"}),
    ("http://[::1]:8080/a", {"host": "[::1]", "port": 8080}),
    ("http://[v7.fe80::a+en1]/", {"host": "[v7.fe80::a+en1]"}),
    ("http://h/caf%C3%A9?q=%E2%82%AC", {"path": "/caf%C3%A9", "query": "q=%E2%82%AC"}),
    ("https://host:8080/p/q?x=1#frag",
     {"scheme": "https", "host": "host", "authority": "host:8080", "path": "/p/q", "fragment": "frag", "query": "x=1"}),
])
def test_parse_uri(uri, parts):
    result = parse(uri)
    assert result["isValid"] is True and result["raw"] == uri
    assert {k: result.get(k) for k in parts} == parts


# The reference set of RFC 3986 section 5.4: every one is a valid reference.
REFERENCES = ["g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s",
              "", ".", "./", "..", "../", "../g", "../..", "../../", "../../g", "../../../g", "/./g", "g.", ".g",
              "g..", "..g", "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g#s/../x"]


@pytest.mark.parametrize("reference", REFERENCES)
def test_the_reference_set_is_valid(reference):
    result = parse(reference)
    assert result["isValid"] is True
    assert result["isAbsolute"] is (reference == "g:h")


@pytest.mark.parametrize("uri", [
    "http://a b/", "http://host/a b", "1abc:x", "http://h/%zz", "http://h/%4", "http://[::g]/", "http://[::1/",
    "http://host:80a/", "a:b c", "http://h/é", "x:y#a#b", "http://h/p?q=<x>", "1:x", "%41:b",
])
def test_invalid_references(uri):
    assert parse(uri) == {"isValid": False, "raw": uri}


@pytest.mark.parametrize("body, expected", [
    ('encodeURI("http://host/c d?x=1&y=2#top")', "http://host/c%20d?x=1&y=2#top"),
    ('encodeURIComponent("http://host/c d?x=1&y=2#top")', "http%3A%2F%2Fhost%2Fc%20d%3Fx%3D1%26y%3D2%23top"),
    ('encodeURIComponent("a+b")', "a%2Bb"),
    ('encodeURI("a+b;c,d$e")', "a+b;c,d$e"),
    ('encodeURI("ü")', "%C3%BC"),
    ('encodeURI("€ 😀")', "%E2%82%AC%20%F0%9F%98%80"),
    ("encodeURIComponent(\"-_.!~*'()\")", "-_.!~*'()"),
    ('decodeURI("a%20b%2Fc")', "a b/c"),
    ('decodeURI("caf%C3%A9+x")', "café+x"),
    ('decodeURI("100%")', "100%"),
    ('decodeURI(encodeURI("ü € 😀 a/b?c"))', "ü € 😀 a/b?c"),
    ('compose(["/a/", "/b"], ["x y", "7"])', "/a/x%20y/b7"),
    ('compose(["/a/", "/b", "/c"], [1])', "/a/1/b/c"),
    ('docTypeAsString({rootName: "html", publicId: "pub", systemId: "x.dtd"})', "html PUBLIC pub x.dtd"),
    ('docTypeAsString({rootName: "html", systemId: "x.dtd"})', "html SYSTEM x.dtd"),
    ('docTypeAsString({rootName: "html", publicId: "pub"})', "html"),
    ('field("a")', {"kind": "Object", "namespace": None, "selector": "a"}),
    ('field("ns", "a")', {"kind": "Object", "namespace": "ns", "selector": "a"}),
    ("index(2)", {"kind": "Array", "namespace": None, "selector": 2}),
    ('attr(null, "id")', {"kind": "Attribute", "namespace": None, "selector": "id"}),
    ('{a: {b: 1}} update [field("a"), "b"] with 2', {"a": {"b": 2}}),
    ("sizeOf(1 to 10)", 10),
    ("sizeOf(10 to 1)", 10),
    ("sizeOf(0 to 0)", 1),
    ("sizeOf(1 to 10000000000000)", 10000000000000),
    ("sizeOf([1, 2])", 2),
])
def test_uri_functions(body, expected):
    assert run(body) == expected


@pytest.mark.parametrize("body, message", [
    ('decodeURI("%zz!")', "invalid percent escape %zz"),
    ('decodeURI("%FF")', "invalid utf-8 sequence of 1 bytes from index 0"),
    ('decodeURI("a%E2%82")', "incomplete utf-8 byte sequence from index 1"),
    ('decodeURI("%C3(")', "invalid utf-8 sequence of 1 bytes from index 0"),
])
def test_decode_errors(body, message):
    with pytest.raises(ParseError, match=message):
        run(body)


def test_compose_encodes_values_and_keeps_the_template():
    header = 'var id = "a/b c"\nvar evil = "\\$(id)"\n'
    assert run('compose "https://host/items/$(id)/x?q=$(evil)"', header=header) == \
        "https://host/items/a%2Fb%20c/x?q=%24(id)"
    # a value that spells an interpolation is data, never read as code
    assert runtime.execute("%dw 2.0\noutput application/json\n---\ncompose(payload, [vars.v])", ["/a/"],
                           vars={"v": "$(id)"}, render_output=False) == "/a/%24(id)"
