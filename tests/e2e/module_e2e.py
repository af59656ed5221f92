"""The production module on the real libusb, with the camera of the host test (python_e2e.cpp)
behind umockdev: `module_e2e.py single` lists, opens and reads single frames, `module_e2e.py
live` reads a run of live frames. Exits 0 when every check held."""
import os
import sys
import time

import numpy as np

from tovix_kavrin.kavrindriver import Control, KAVRINDriver

CAMERA_ID = os.environ["E2E_CAMERA_ID"].encode()
WIDTH, HEIGHT = 64, 48
FRAME_WITHIN_S = 10  # bound of every wait for a live frame


def expected():
    """The camera's 16-bit samples as the host holds them (see sim::Usb3Sample)."""
    want = np.fromfile(os.environ["E2E_EXPECTED"], dtype=np.uint16)
    return want.reshape(HEIGHT, WIDTH)


def opened(live):
    # The library starts and finds its cameras when they are listed.
    assert CAMERA_ID in KAVRINDriver.list_devices(), KAVRINDriver.list_devices()
    drv = KAVRINDriver(CAMERA_ID)
    drv.open(live=live)
    drv.set_resolution(0, 0, WIDTH, HEIGHT)
    return drv


def single():
    # Catches a camera the module does not list, or single frames of other pixels or shape.
    drv = opened(live=False)
    for _ in range(2):
        assert drv.expose_single_frame() in (0, 0x2001)  # 0x2001: read at once
        frame = drv.get_single_frame()
        assert frame.shape == (HEIGHT, WIDTH), frame.shape
        assert np.array_equal(frame, expected())
    drv.close()


def live():
    # Catches a live loop on the real libusb that loses, tears or repeats frames.
    drv = opened(live=True)
    buffer = np.zeros(drv.get_mem_length(), np.uint8)  # untouched pages cost no memory
    drv.begin_live()
    want = expected().reshape(-1)
    got_frames = 0
    deadline = time.monotonic() + FRAME_WITHIN_S
    while got_frames < 5:
        assert time.monotonic() < deadline, f"{got_frames} live frames within {FRAME_WITHIN_S} s"
        got = drv.get_live_frame(buffer)
        if got is None:
            time.sleep(0.001)
            continue
        assert got == (WIDTH, HEIGHT, 16, 1), got
        assert np.array_equal(buffer[:want.size * 2].view(np.uint16), want)
        got_frames += 1
    drv.stop_live()
    drv.close()


if __name__ == "__main__":
    {"single": single, "live": live}[sys.argv[1]]()
    print("module end to end:", sys.argv[1], "passed")
