"""Digests and Base64 over binaries of 5, 20, 25 and 50 MB, 100 MB in all:
the time per MB should not grow with the size.

    python bench/binary.py [--quick]     # --quick: 1 and 10 MB
"""
import base64
import hashlib
import os
import sys

from kolm import VellDataWeaveRuntime
from timing import timed

SCRIPTS = {
    "MD5": "%dw 2.0\n---\nCrypto::MD5(payload)",
    "SHA-256": '%dw 2.0\n---\nhashWith(payload, "SHA-256")',
    "toBase64": "%dw 2.0\n---\nsizeOf(toBase64(payload))",
    "fromBase64": "%dw 2.0\n---\nsizeOf(fromBase64(payload))",
    "JSON out": "%dw 2.0\noutput application/json\n---\npayload",
}


def main():
    sizes = (1, 10) if "--quick" in sys.argv else (5, 20, 25, 50)
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    print("milliseconds per MB")
    print(f"  {'size MB':>8}" + "".join(f" {name:>11}" for name in SCRIPTS))
    for mb in sizes:
        data = os.urandom(mb * 1024 * 1024)
        text = base64.b64encode(data).decode()
        checks = {
            "MD5": hashlib.md5(data).hexdigest(),
            "SHA-256": hashlib.sha256(data).digest(),
            "toBase64": len(text),
            "fromBase64": len(data),
            "JSON out": '"' + text + '"',
        }
        row = f"  {mb:8}"
        for name, script in SCRIPTS.items():
            payload = text if name == "fromBase64" else data
            seconds, result = timed(runtime.execute, script, payload)
            assert result == checks[name], name
            row += f" {seconds / mb * 1000:11.2f}"
        print(row)


if __name__ == "__main__":
    main()
