"""pytest plugin: records every script the tests run, for the grammar's reference.

    KOLM_RECORD_SCRIPTS=out.txt python -m pytest -p record_scripts ...

Each script is appended to the file, NUL-terminated.
"""
import os

import kolm
from kolm import _kolm_vell

_native = _kolm_vell.VellDataWeaveRuntime
_out = open(os.environ["KOLM_RECORD_SCRIPTS"], "ab")


def _record(script):
    if isinstance(script, str):
        _out.write(script.encode("utf-8", "surrogatepass") + b"\0")
        _out.flush()


class RecordingRuntime:
    def __init__(self, *args, **kwargs):
        self._runtime = _native(*args, **kwargs)

    def execute(self, script, *args, **kwargs):
        _record(script)
        return self._runtime.execute(script, *args, **kwargs)

    def infer_type_descriptor(self, script, *args, **kwargs):
        _record(script)
        return self._runtime.infer_type_descriptor(script, *args, **kwargs)

    def __getattr__(self, name):
        return getattr(self._runtime, name)


kolm.VellDataWeaveRuntime = RecordingRuntime
_kolm_vell.VellDataWeaveRuntime = RecordingRuntime
