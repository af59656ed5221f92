"""A camera on the simulated bus, found by the library, for the driver's tests with a camera.

These tests start the library (once per process), so they run in a pytest process of their
own. They use only what the `camera` fixture gives; another simulated camera can take the
place of this one by a fixture with the same fields."""
import ctypes
from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

from simulator import bus, plug_camera
from tovix_kavrin.kavrindriver import Control, KAVRINDriver


@dataclass
class SimulatedCamera:
    """The generic USB3 camera on the simulated bus. Its sensor is large, so the tests work
    on a small window of it; the camera sends that window by itself, from its own origin."""

    id: bytes  # its identifier
    ids_before: list  # what list_devices() answered before it was plugged in
    send: Callable[[int, int, int], None]  # send(width, height, bits): the frames it sends now
    stream: Callable[[int], None]  # stream(n): the device sends n more live frames
    quiet: Callable[[], None]  # the device sends nothing more, not even a period begun before
    pixels: Callable[[int, int, int], np.ndarray]  # pixels(width, height, bits): their samples
    clear_log: Callable[[], None]  # forgets the requests the bus logged so far
    leave: Callable[[], None]  # unplugs the camera; arrive(): plugs it in again, as a new device
    arrive: Callable[[], None]
    sdk: ctypes.CDLL  # the SDK the module uses, as a C library
    width: int = 64  # the window the tests work on
    height: int = 48

    def expected(self, width=None, height=None, binning=1, bits=16):
        """The frame the camera delivers for a window of width x height (in sensor pixels), a
        binning and a depth: sums over binning x binning blocks, capped at the depth's top."""
        width = self.width if width is None else width
        height = self.height if height is None else height
        region = self.pixels(width, height, bits).astype(np.uint32)
        rows, cols = height // binning, width // binning
        binned = region[:rows * binning, :cols * binning].reshape(rows, binning, cols, binning).sum(axis=(1, 3))
        top = 255 if bits == 8 else 65535
        return np.minimum(binned, top).astype(np.uint8 if bits == 8 else np.uint16)


@pytest.fixture(scope="session")
def camera():
    helper, device, ident, before = plug_camera()

    def send(width, height, bits):
        assert helper.pycam_send(device, width, height, bits) == 0

    def stream(frames):
        assert helper.pycam_stream(device, frames) == 0

    def quiet():
        assert helper.pycam_quiet(device) == 0

    def pixels(width, height, bits):
        out = np.zeros((height, width), np.uint16)
        helper.pycam_pixels(width, height, bits, out.ctypes.data)
        return out

    def leave():
        assert bus.sim_leave(device) == 0

    def arrive():
        assert bus.sim_arrive(device) == 0

    return SimulatedCamera(ident, before, send, stream, quiet, pixels, helper.pycam_clear_log, leave, arrive, helper)


class FrameBuffer(bytearray):
    """A bytearray that a failure report names by its length: the report of a failing test
    shows its arguments, and the repr of a whole frame buffer (gigabytes) takes minutes."""

    def __repr__(self):
        return f"<frame buffer of {len(self)} bytes>"


@pytest.fixture(scope="session")
def live_buffer(camera):
    """One bytearray of the camera's frame buffer length, for the live tests. The generic
    camera's length covers its whole sensor in three 16-bit channels (about 1.5 GB), and
    bytearray(length) would write zeros into every page of it, which costs far more than all
    the tests together where fresh pages are slow to come by. So it is made once, and grown
    in place from empty: its pages stay untouched until a frame is written into them (the
    tests read only what a frame wrote)."""
    drv = KAVRINDriver(camera.id)
    drv.open(live=True)
    length = drv.get_mem_length()
    drv.close()
    buffer = FrameBuffer()
    resize = ctypes.pythonapi.PyByteArray_Resize
    resize.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    assert resize(buffer, length) == 0 and len(buffer) == length
    return buffer


@pytest.fixture
def open_camera(camera):
    """open_camera(live): a driver of the camera opened in that mode, with the tests' window at
    16 bits and a short exposure (the camera keeps its settings from one opening to the next)."""

    def opened(live):
        drv = KAVRINDriver(camera.id)
        drv.open(live=live)
        drv.set_bits_mode(16)
        drv.set_bin_mode(1, 1)
        drv.set_resolution(0, 0, camera.width, camera.height)
        drv.set_param(Control.CONTROL_EXPOSURE, 1000)
        camera.send(camera.width, camera.height, 16)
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
