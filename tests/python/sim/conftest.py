"""Loads the simulated USB bus and puts the simulator build of tovix_kavrin first on
the import path (see simulator.py), before the module is imported."""
import ctypes

import pytest

from simulator import OpenHook
from simulator import bus as _lib

_c_int, _c_uint, _c_size, _c_bytes = ctypes.c_int, ctypes.c_uint, ctypes.c_size_t, ctypes.c_char_p
_prototypes = {
    "sim_reset": (_c_int, []),
    "sim_add_device": (_c_int, [_c_uint, _c_uint, _c_int, _c_int, _c_int, _c_int]),
    "sim_script_control": (_c_int, [_c_int, _c_int, _c_int, _c_int, _c_int, _c_int, _c_bytes, _c_size, _c_int]),
    "sim_push_bulk": (_c_int, [_c_int, ctypes.c_ubyte, _c_bytes, _c_size]),
    "sim_leave": (_c_int, [_c_int]),
    "sim_arrive": (_c_int, [_c_int]),
    "sim_fail_open": (_c_int, [_c_int, _c_int, _c_int]),
    "sim_fail_submit": (_c_int, [_c_int, _c_int, _c_int]),
    "sim_on_open": (_c_int, [OpenHook]),
    "sim_device_count": (_c_int, []),
    "sim_log_count": (_c_size, []),
    "sim_misuse_count": (_c_size, []),
}
for _name, (_restype, _argtypes) in _prototypes.items():
    _fn = getattr(_lib, _name)
    _fn.restype = _restype
    _fn.argtypes = _argtypes


@pytest.fixture
def sim():
    """The simulator's C interface on an empty bus. A test after which the module made a
    call that libusb forbids (an unknown or closed handle used ...) fails: the bus lists
    such calls on stderr."""
    _lib.sim_reset()
    yield _lib
    misuses = _lib.sim_misuse_count()
    _lib.sim_reset()
    assert misuses == 0, "the module made calls libusb forbids (see stderr)"
