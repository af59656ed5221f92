"""A camera on the simulated bus, found by the library, for the driver's tests with a camera.

These tests start the library (once per process), so they run in a pytest process of their
own. They use only what the `camera` fixture gives; another simulated camera can take the
place of this one by a fixture with the same fields."""
import ctypes
import time
from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

from tovix_kavrin import kavrindriver
from tovix_kavrin.kavrindriver import Control, KAVRINDriver

FOUND_WITHIN_S = 30  # bound of the wait for the hot-plug arrival's scan


@dataclass
class SimulatedCamera:
    id: bytes  # its identifier
    ids_before: list  # what list_devices() answered before it was plugged in
    pixels: np.ndarray  # the sensor's frame: (height, width) numbers, row by row
    stream: Callable[[int], None]  # stream(n): the device sends n more live periods

    @property
    def width(self):
        return self.pixels.shape[1]

    @property
    def height(self):
        return self.pixels.shape[0]

    def expected(self, x=0, y=0, width=None, height=None, binning=1, bits=16):
        """The frame the camera delivers for a region (in sensor pixels), a binning and a depth:
        the region's sums over binning x binning blocks, their high bytes at 8 bits."""
        width = self.width if width is None else width
        height = self.height if height is None else height
        region = self.pixels[y:y + height, x:x + width].astype(np.uint32)
        rows, cols = height // binning, width // binning
        binned = region[:rows * binning, :cols * binning].reshape(rows, binning, cols, binning).sum(axis=(1, 3))
        frame = np.minimum(binned, 65535).astype(np.uint16)
        return (frame >> 8).astype(np.uint8) if bits == 8 else frame


@pytest.fixture(scope="session")
def camera():
    helper = ctypes.CDLL(kavrindriver.__file__)  # the simulator build carries the test camera
    helper.pycam_stream.argtypes = [ctypes.c_int, ctypes.c_ulonglong]
    helper.pycam_frame.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    helper.pycam_frame.restype = ctypes.c_size_t
    helper.pycam_geometry.argtypes = [ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
    helper.pycam_geometry.restype = None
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

    width, height = ctypes.c_uint(), ctypes.c_uint()
    helper.pycam_geometry(ctypes.byref(width), ctypes.byref(height))
    pixels = np.zeros(width.value * height.value, np.uint16)
    assert helper.pycam_frame(pixels.ctypes.data, pixels.size) == pixels.size

    def stream(periods):
        assert helper.pycam_stream(device, periods) == 0

    return SimulatedCamera(ident, before, pixels.reshape(height.value, width.value), stream)


@pytest.fixture
def open_camera(camera):
    """open_camera(live): a driver of the camera opened in that mode, with the whole sensor at
    16 bits and a short exposure (the camera keeps its settings from one opening to the next)."""

    def opened(live):
        drv = KAVRINDriver(camera.id)
        drv.open(live=live)
        drv.set_bits_mode(16)
        drv.set_bin_mode(1, 1)
        drv.set_resolution(0, 0, camera.width, camera.height)
        drv.set_param(Control.CONTROL_EXPOSURE, 1000)
        return drv

    return opened


@pytest.fixture
def single(open_camera):
    drv = open_camera(live=False)
    yield drv
    drv.close()


@pytest.fixture
def live(open_camera):
    drv = open_camera(live=True)
    yield drv
    drv.stop_live()
    drv.close()
