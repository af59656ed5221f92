"""Import of the module: no SDK call, one module object per process, one interpreter."""
import importlib
import os
import subprocess
import sys

import numpy
import pytest

NAME = "tovix_kavrin.kavrindriver"


def test_import_calls_no_sdk_function():
    # Catches an import that starts the library or calls any SDK function. Until the library
    # starts, every SDK call writes a line to standard error; the call after the marker shows
    # that such a line would come through.
    code = (
        f"import sys, {NAME} as m\n"
        "sys.stderr.write('--imported--\\n'); sys.stderr.flush()\n"
        "m.set_log_level(4)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.environ["KAVRIN_PY_PROD"])
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    before, marker, after = run.stderr.partition("--imported--\n")
    assert (before, marker) == ("", "--imported--\n")
    assert "SetKAVRINLogLevel" in after


def test_importing_again_gives_the_one_module():
    # Catches a create step that builds a second module (with a second Control and driver
    # type), and an execute step that fails or rebuilds on the same object.
    mod = importlib.import_module(NAME)
    control, driver = mod.Control, mod.KAVRINDriver
    assert importlib.import_module(NAME) is mod
    del sys.modules[NAME]
    again = importlib.import_module(NAME)
    assert again is mod and again.Control is control and again.KAVRINDriver is driver
    assert importlib.reload(mod) is mod and mod.Control is control
    assert mod.__doc__ is None and mod.np is numpy


def test_another_interpreter_cannot_load_it():
    # Catches a module that lets a second interpreter of the process share it.
    interpreters = pytest.importorskip("_xxsubinterpreters")
    importlib.import_module(NAME)
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="ImportError.*one interpreter"):
            interpreters.run_string(
                interp, f"import sys\nsys.path.insert(0, {os.environ['KAVRIN_PY_PROD']!r})\nimport {NAME}\n"
            )
    finally:
        interpreters.destroy(interp)
