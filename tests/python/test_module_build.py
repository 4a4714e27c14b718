"""Properties of the built extension module itself."""
import os
import platform
import struct
import sys

import pytest

from kolm import _kolm_vell

PT_TLS = 7


def tls_segment_size(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:  # 64-bit ELF only
        return None
    endian = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(endian + "Q", data, 0x20)
    phentsize, phnum = struct.unpack_from(endian + "HH", data, 0x36)
    for i in range(phnum):
        p_type, = struct.unpack_from(endian + "I", data, phoff + i * phentsize)
        if p_type == PT_TLS:
            return struct.unpack_from(endian + "Q", data, phoff + i * phentsize + 0x28)[0]  # p_memsz
    return 0


@pytest.mark.skipif(not sys.platform.startswith("linux") or platform.machine() != "x86_64",
                    reason="the loader's static TLS reserve is a glibc x86-64 matter")
@pytest.mark.skipif(os.environ.get("KOLM_SANITIZED") == "1", reason="a sanitized build has its own thread-locals")
def test_thread_local_block_fits_the_loaders_reserve():
    # glibc gives a module loaded at run time static TLS from a 512-byte
    # reserve; a larger block makes every thread-local read in the engine
    # (interrupt polls, stack checks, the arena) a call instead of a load.
    size = tls_segment_size(_kolm_vell.__file__)
    assert size is not None and size <= 512, size
