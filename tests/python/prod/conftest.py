"""Puts the production build of tovix_kavrin first on the import path."""
import os
import sys

_prod = os.environ.get("KAVRIN_PY_PROD")
if _prod and _prod not in sys.path:
    sys.path.insert(0, _prod)
