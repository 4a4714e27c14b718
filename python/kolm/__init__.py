"""kolm: a DataWeave interpreter for Python."""

from kolm._python_runtime import DataWeaveEvaluationError
from kolm.errors import DataWeaveError, UnsupportedFeatureError
from kolm.formats import DWObject
from kolm.parser import ParseError

__version__ = "0.1.0"

__all__ = [
    "DWObject",
    "DataWeaveError",
    "DataWeaveEvaluationError",
    "ParseError",
    "UnsupportedFeatureError",
    "__version__",
]

try:
    from kolm._kolm_vell import VellDataWeaveRuntime
except ModuleNotFoundError as exc:
    # Only a source checkout without the built extension gets here; the pure
    # Python modules stay importable. Any other import failure is real.
    if exc.name != "kolm._kolm_vell":
        raise
else:
    __all__.append("VellDataWeaveRuntime")
