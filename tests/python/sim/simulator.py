"""The simulated USB bus and the generic USB3 camera on it, for the tests and for the programs
they run as processes of their own.

Importing this module loads the bus library globally and puts the simulator build of
tovix_kavrin first on the import path: it comes before the module's import, so that the
module's libusb calls land on the simulated bus."""
import ctypes
import os
import sys
import time

bus = ctypes.CDLL(os.environ["KAVRIN_SIM_LIB"], mode=ctypes.RTLD_GLOBAL)

# The hook sim_on_open runs: hook(device), on the thread that opens a handle of the device.
OpenHook = ctypes.CFUNCTYPE(None, ctypes.c_int)

_sim = os.environ.get("KAVRIN_PY_SIM")
if _sim and _sim not in sys.path:
    sys.path.insert(0, _sim)

FOUND_WITHIN_S = 30  # bound of the wait for the hot-plug arrival's scan


def plug_camera():
    """Starts the library on an empty bus (once per process), plugs the generic USB3 camera in
    and waits until the library lists it. Answers the camera's helpers (the module's SDK, which
    carries them), its device number on the bus, its identifier and what list_devices()
    answered before it was plugged in."""
    from tovix_kavrin.kavrindriver import KAVRINDriver

    helper = ctypes.CDLL(os.environ["KAVRIN_SIM_SDK"])
    helper.pycam_send.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
    helper.pycam_stream.argtypes = [ctypes.c_int, ctypes.c_ulonglong]
    helper.pycam_quiet.argtypes = [ctypes.c_int]
    helper.pycam_pixels.argtypes = [ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p]
    helper.pycam_pixels.restype = None
    helper.pycam_clear_log.restype = None
    helper.pycam_id.restype = ctypes.c_char_p

    assert helper.pycam_setup() == 0
    before = KAVRINDriver.list_devices()  # starts the library on an empty bus
    assert helper.pycam_wait_listener() == 0
    device = helper.pycam_plug()
    assert device > 0
    ident = helper.pycam_id()
    deadline = time.monotonic() + FOUND_WITHIN_S
    while ident not in KAVRINDriver.list_devices():
        assert time.monotonic() < deadline, "the plugged camera was never listed"
        time.sleep(0.01)
    return helper, device, ident, before
