"""Binary data: Base64 and hexadecimal text, text in named encodings, digests
and HMACs against their published test vectors, binaries in JSON output, and
the random values."""
import base64
import re

import pytest
from hypothesis import given, settings, strategies as st

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
BINARIES = "import * from dw::core::Binaries\n"
UNSUPPORTED = "does not yet support this DataWeave feature: "


def run(body, payload=None, header=""):
    return runtime.execute(f"%dw 2.0\n{header}---\n{body}", payload, render_output=False)


def render(body, directive, payload=None):
    return runtime.execute(f"%dw 2.0\noutput {directive}\n---\n{body}", payload)


# ---- digests -----------------------------------------------------------------------

MILLION_A = "a" * 1_000_000
ALPHANUMERIC = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
TWO_BLOCKS = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"

# RFC 1319 and RFC 1321 (their appendix test suites) and FIPS 180 examples.
DIGESTS = [
    ("MD2", "", "8350e5a3e24c153df2275c9f80692773"),
    ("MD2", "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"),
    ("MD2", "abc", "da853b0d3f88d99b30283a69e6ded6bb"),
    ("MD2", "message digest", "ab4f496bfb2a530b219ff33031fe06b0"),
    ("MD2", "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"),
    ("MD2", ALPHANUMERIC, "da33def2a42df13975352846c30338cd"),
    ("MD2", "1234567890" * 8, "d5976f79d83d3a0dc9806c3c66f3efd8"),
    ("MD5", "", "d41d8cd98f00b204e9800998ecf8427e"),
    ("MD5", "a", "0cc175b9c0f1b6a831c399e269772661"),
    ("MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"),
    ("MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"),
    ("MD5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"),
    ("MD5", ALPHANUMERIC, "d174ab98d277d9f5a5611c2c9f419d9f"),
    ("MD5", "1234567890" * 8, "57edf4a22be3c955ac49da2e2107b67a"),
    ("MD5", MILLION_A, "7707d6ae4e027c70eea2a935c2296f21"),
    ("SHA-1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"),
    ("SHA-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"),
    ("SHA-1", TWO_BLOCKS, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"),
    ("SHA-1", MILLION_A, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"),
    ("SHA-256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
    ("SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
    ("SHA-256", TWO_BLOCKS, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
    ("SHA-256", MILLION_A, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"),
    ("SHA-384", "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"),
    ("SHA-384", "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"),
    ("SHA-384", MILLION_A, "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"),
    ("SHA-512", "", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"),
    ("SHA-512", "abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"),
    ("SHA-512", MILLION_A, "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                           "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"),
]


@pytest.mark.parametrize("algorithm, message, digest", DIGESTS, ids=lambda x: x[:12] if isinstance(x, str) else x)
def test_digest_vectors(algorithm, message, digest):
    # The message arrives as text and as bytes; both hash the same bytes.
    for payload in (message, message.encode()):
        assert run(f'hashWith(payload, "{algorithm}")', payload) == bytes.fromhex(digest)
        assert run(f'Crypto::hashWith(payload, "{algorithm}")', payload, "import dw::Crypto\n") == bytes.fromhex(digest)
    if algorithm in ("MD5", "SHA-1"):
        function = "MD5" if algorithm == "MD5" else "SHA1"
        assert run(f"Crypto::{function}(payload)", message) == digest


def test_digest_names_and_defaults():
    abc_sha256 = bytes.fromhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
    for name in ("sha-256", " SHA256 ", "Sha-256"):
        assert run(f'hashWith("abc", "{name}")') == abc_sha256
    # SHA-1 when the algorithm is left out, as the language has it.
    assert run('Crypto::hashWith("abc")') == bytes.fromhex("a9993e364706816aba3e25717850c26c9cd0d89d")
    assert run('"abc" hashWith "MD5"') == bytes.fromhex("900150983cd24fb0d6963f7d28e17f72")
    assert run('dw::Crypto::MD5("abc")') == "900150983cd24fb0d6963f7d28e17f72"


# RFC 4231, test cases 1 to 7; case 5 compares the first 128 bits only.
HMAC_CASES = [
    (b"\x0b" * 20, b"Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
     "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"),
    (b"Jefe", b"what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"),
    (b"\xaa" * 20, b"\xdd" * 50,
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
     "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"),
    (bytes(range(1, 26)), b"\xcd" * 50,
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
     "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"),
    (b"\x0c" * 20, b"Test With Truncation",
     "a3b6167473100ee06e0c796c2955552b",
     "415fad6271580a531d4179bc891d87a6"),
    (b"\xaa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
     "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"),
    (b"\xaa" * 131, b"This is a test using a larger than block-size key and a larger than block-size data. "
                    b"The key needs to be hashed before being used by the HMAC algorithm.",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
     "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"),
]


@pytest.mark.parametrize("key, data, sha256, sha512", HMAC_CASES, ids=[f"case{i}" for i in range(1, 8)])
def test_hmac_rfc4231(key, data, sha256, sha512):
    payload = {"key": key, "data": data}
    for name, expected in (("HmacSHA256", sha256), ("HMAC-SHA512", sha512)):
        text = run(f'Crypto::HMACWith(payload.key, payload.data, "{name}")', payload)
        assert text.startswith(expected)
        raw = run(f'Crypto::HMACBinary(payload.key, payload.data, "{name}")', payload)
        assert raw.hex() == text


def test_hmac_default_is_sha1():
    # RFC 2202, test case 2.
    assert run('Crypto::HMACWith("Jefe", "what do ya want for nothing?")') == "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"


@pytest.mark.parametrize("body, message", [
    ('hashWith("abc", "SHA3")', "hash algorithm SHA3"),
    ('hashWith("abc", "CRC32")', "hash algorithm CRC32"),
    ('Crypto::HMACWith("k", "m", "HmacSHA2")', "hmac algorithm HmacSHA2"),
    ('Crypto::HMACWith("k", "m", "SHA-256")', "hmac algorithm SHA-256"),
])
def test_unknown_algorithms_are_unsupported(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=UNSUPPORTED + message):
        run(body)


@pytest.mark.parametrize("body", ["Crypto::MD5(1)", "hashWith(null, \"MD5\")", "toBase64({a: 1})",
                                  "Crypto::HMACWith([1], \"m\")"])
def test_content_other_than_bytes_or_text_is_a_type_error(body):
    with pytest.raises(DataWeaveEvaluationError, match="expects a Binary or a String"):
        run(body)


# ---- Base64 and hexadecimal ------------------------------------------------------------

@pytest.mark.parametrize("body, payload, expected", [
    ('toBase64("hello")', None, "aGVsbG8="),
    ('toBase64("")', None, ""),
    ("toBase64(payload)", b"\x00\xff\xfe", "AP/+"),
    ('toBase64("héllo")', None, "aMOpbGxv"),
    ('fromBase64("aGVsbG8=")', None, b"hello"),
    ('fromBase64("aGVsbG8")', None, b"hello"),
    ('fromBase64("aGVs\\nbG8=\\r\\n")', None, b"hello"),
    ('fromBase64("")', None, b""),
    ("toHex(payload)", b"\x01\xab", "01ab"),
    ('Binaries::toHex("Mule")', None, "4d756c65"),
    ('dw::core::Binaries::fromHex("4D756c65")', None, b"Mule"),
    ('fromBase64(toBase64(payload)) == payload', b"\x00\x80\xff", True),
    ("sizeOf(fromBase64(\"AAAA\"))", None, 3),
])
def test_base64_and_hex(body, payload, expected):
    assert run(body, payload) == expected


def test_imported_binaries_functions_read_bytes():
    # From dw::core::Binaries, fromHex makes bytes and toHex reads a string's bytes.
    assert run('fromHex("ff00")', header=BINARIES) == b"\xff\x00"
    assert run('toHex("hi")', header=BINARIES) == "6869"
    assert run('fromHex("ff")', header="import fromHex from dw::core::Binaries\n") == b"\xff"
    assert run('hx("ff")', header="import fromHex as hx from dw::core::Binaries\n") == b"\xff"


@pytest.mark.parametrize("body, message", [
    ('fromBase64("aGVsb")', "a lone character at the end"),
    ('fromBase64("aGVs*G8=")', r"'\*' at index 4 is not a Base64 character"),
    ('fromBase64("aGVsbG8===")', "3 padding characters"),
    ('fromBase64("aG=Vs")', "data after the padding"),
    ('fromHex("abc")', "an odd number of digits"),
    ('fromHex("zz")', "'z' at index 0 is not a hexadecimal digit"),
])
def test_malformed_text_is_a_script_failure(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        run(body, header=BINARIES)
    # A failure on the data, which try catches.
    assert run(f"try(() -> {body}).success", header=BINARIES) is False


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=300))
def test_base64_and_hex_round_trip_any_bytes(data):
    got = run("{b64: toBase64(payload), hex: toHex(payload), back: [fromBase64(toBase64(payload)), "
              "fromHex(toHex(payload))], same: payload}", data, BINARIES)
    assert got == {"b64": base64.b64encode(data).decode(), "hex": data.hex(), "back": [data, data], "same": data}


# ---- text in named encodings ---------------------------------------------------------------

@pytest.mark.parametrize("text, encoding, data", [
    ("héllo", "UTF-8", "héllo".encode()),
    ("héllo", "utf-16", "héllo".encode("utf-16-be")),
    ("h😀", "UTF-16LE", "h😀".encode("utf-16-le")),
    ("h😀", "UTF-32", "h😀".encode("utf-32-be")),
    ("h€", "Windows-1252", b"h\x80"),
    ("é", "ISO-8859-1", b"\xe9"),
    ("abc", "US-ASCII", b"abc"),
])
def test_text_to_bytes_and_back(text, encoding, data):
    assert run(f'payload as Binary {{encoding: "{encoding}"}}', text) == data
    assert run(f'payload as String {{encoding: "{encoding}"}}', data) == text


@pytest.mark.parametrize("data, encoding, text", [
    (b"\xff\xfeh\x00i\x00", "UTF-16", "hi"),            # a byte-order mark decides
    (b"\xfe\xff\x00h\x00i", "UTF-16", "hi"),
    (b"\x00h\x00i", "UTF-16", "hi"),                      # none: big-endian
    (b"\xff\xfe\x00\x00h\x00\x00\x00", "UTF-32", "h"),
    (b"a\xffb", "US-ASCII", "a\ufffdb"),                  # a byte the encoding lacks
    (b"hi\xff", "UTF-8", "hi\ufffd"),
    (b"h\x00\x00\xd8", "UTF-16LE", "h\ufffd"),            # a lone surrogate
])
def test_decoding_marks_and_malformed_bytes(data, encoding, text):
    assert run(f'payload as String {{encoding: "{encoding}"}}', data) == text


def test_encoding_errors():
    with pytest.raises(DataWeaveEvaluationError, match="the text has characters that US-ASCII cannot hold"):
        run('"€" as Binary {encoding: "US-ASCII"}')
    with pytest.raises(DataWeaveEvaluationError, match=UNSUPPORTED + "binary encoding EBCDIC"):
        run('"a" as Binary {encoding: "EBCDIC"}')


def test_a_binary_as_plain_text_is_its_utf8():
    assert run("payload as String", b"caf\xc3\xa9") == "café"
    assert run('"[" ++ (payload as String) ++ "]"', b"x") == "[x]"


# ---- binaries in documents and in Python ------------------------------------------------------

def test_binaries_in_json_are_base64_in_both_forms():
    payload = {"b": b"\xff\x00hi"}
    assert render("{b: payload.b}", "application/json", payload) == '{"b":"/wBoaQ=="}'
    assert render("{b: payload.b}", "application/json indent=2", payload) == '{\n  "b": "/wBoaQ=="\n}'
    assert render("payload.b", "application/json", payload) == '"/wBoaQ=="'


def test_json_with_binary_decides_by_the_kind():
    # A binary body is the document, byte for byte.
    assert render("payload", "application/json with binary", b"\xff[1]") == b"\xff[1]"
    # Any other body is written as JSON, whatever its text looks like.
    assert render('"  [1,2]"', "application/json with binary") == '"  [1,2]"'
    assert render('{a: "[x"}', "application/json with binary") == '{"a":"[x"}'


@settings(max_examples=100, deadline=None)
@given(st.binary(max_size=200))
def test_bytes_round_trip_through_the_engine(data):
    assert run("payload", data) == data
    assert run("[payload]", bytearray(data)) == [data]


def test_binaries_as_values():
    assert run("{size: sizeOf(payload), type: typeOf(payload), empty: isEmpty(payload)}", b"\x00\x01") == \
        {"size": 2, "type": "Binary", "empty": False}
    assert run('read(payload, "application/json")', b'{"a": [1]}') == {"a": [1]}
    assert run('payload == ("ab" as Binary)', b"ab") is True


# ---- random values ------------------------------------------------------------------------------

UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


def test_uuids_are_version_4_and_unique():
    ids = run("(1 to 100000) map (i) -> uuid()")
    assert len(ids) == 100000 and len(set(ids)) == 100000
    assert all(UUID.fullmatch(i) for i in ids)
    # The variant's two free bits vary: they come from the random source.
    assert {i[19] for i in ids} == set("89ab")


def test_random_values():
    units = run("(1 to 2000) map (i) -> random()")
    assert all(0 <= x < 1 for x in units) and len(set(units)) > 1990
    ints = run("(1 to 2000) map (i) -> randomInt(10)")
    assert set(ints) == set(range(10))
    assert run("randomInt(0)") == 0
    assert all(-3 <= x <= 0 for x in run("(1 to 50) map (i) -> randomInt(-3)"))
