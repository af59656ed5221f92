"""The production module on the real libusb, with the camera of the host test (python_e2e.cpp)
behind umockdev. `module_e2e.py <part>` runs one part and exits 0 when every check held:
single (list, open, single frames), live (a run of live frames), reopen (open again after
close, in both modes, with settings and their refusals), cancel (a cancelled long exposure),
shared (the module and the C library in one process), unplug_single and unplug_live (the
host pulls the camera once the file E2E_MARKER exists)."""
import ctypes
import os
import sys
import threading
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


def one_frame(drv):
    assert drv.expose_single_frame() in (0, 0x2001)
    frame = drv.get_single_frame()
    assert np.array_equal(frame, expected()), frame


def live_frame(drv, buffer):
    deadline = time.monotonic() + FRAME_WITHIN_S
    while (got := drv.get_live_frame(buffer)) is None:
        assert time.monotonic() < deadline, f"no live frame within {FRAME_WITHIN_S} s"
        time.sleep(0.001)
    assert got == (WIDTH, HEIGHT, 16, 1), got
    assert np.array_equal(buffer[:WIDTH * HEIGHT * 2].view(np.uint16), expected().reshape(-1))


def reopen():
    # Catches a driver that cannot be opened again after close, in either mode, settings that
    # do not hold on the real bus, and refusals without the SDK's reason.
    drv = opened(live=False)
    one_frame(drv)
    drv.close()
    drv.open(live=False)
    one_frame(drv)
    drv.set_param(Control.CONTROL_GAIN, 50)
    assert drv.get_param(Control.CONTROL_GAIN) == 50.0
    refusals = [
        (lambda: drv.set_bin_mode(0, 0), "binning 0x0 is not offered by the camera"),
        (lambda: drv.set_bits_mode(12), "bit depth 12 is not offered by the camera"),
        (lambda: drv.set_param(Control.CONTROL_EXPOSURE, float("nan")), "value of control 8 is not a finite number"),
    ]
    for call, reason in refusals:
        try:
            call()
        except ValueError as error:
            assert error.__notes__ == ["SDK last error: " + reason], error.__notes__
        else:
            raise AssertionError(f"taken: {reason}")
    one_frame(drv)  # the refusals changed nothing
    drv.close()
    drv.open(live=True)
    buffer = np.zeros(drv.get_mem_length(), np.uint8)
    drv.begin_live()
    live_frame(drv, buffer)
    drv.stop_live()
    drv.close()


def cancel():
    # Catches a cancel that does not end a waiting frame read on the real libusb, and a
    # cancelled read that answers a frame or leaves the exposure running.
    drv = opened(live=False)
    drv.set_param(Control.CONTROL_EXPOSURE, 60e6)  # a minute
    assert drv.expose_single_frame() in (0, 0x2001)
    threading.Timer(0.3, drv.cancel_exposure).start()
    started = time.monotonic()
    try:
        drv.get_single_frame()
    except ValueError as error:
        assert str(error) == "Could not fetch image data."
        assert error.__notes__ == ["SDK last error: single frame read cancelled"], error.__notes__
    else:
        raise AssertionError("a cancelled read answered a frame")
    assert time.monotonic() - started < 30  # well before the minute's exposure ends
    assert drv.get_time_remaining() == 0
    drv.close()


def shared():
    # Catches a module with an SDK of its own beside libkavrin.so: a second device table that
    # the C library's callers would see empty (it was never started), and two copies mapped.
    ids = KAVRINDriver.list_devices()
    sdk = ctypes.CDLL(os.environ["E2E_LIBKAVRIN"])
    sdk.ScanKAVRIN.restype = ctypes.c_uint32
    listed = []
    for index in range(sdk.ScanKAVRIN()):
        buffer = ctypes.create_string_buffer(32)
        if sdk.GetKAVRINId(index, buffer) == 0:
            listed.append(buffer.value)
    assert listed == ids and CAMERA_ID in ids, (listed, ids)
    with open("/proc/self/maps") as maps:
        mapped = {line.split()[-1] for line in maps if "libkavrin" in line}
    assert mapped == {os.path.realpath(os.environ["E2E_LIBKAVRIN"])}, mapped


def ready_for_unplug():
    with open(os.environ["E2E_MARKER"], "w"):
        pass


def unplug_single():
    # Catches a frame read that hangs or answers a frame when the camera is pulled while it
    # waits, and an exception that does not name the loss.
    drv = opened(live=False)
    drv.set_param(Control.CONTROL_EXPOSURE, 60e6)
    assert drv.expose_single_frame() in (0, 0x2001)
    ready_for_unplug()
    try:
        drv.get_single_frame()
    except ValueError as error:
        assert str(error) == "Could not fetch image data."
        # The loss is named whether the leave or the ended stream reached the read first, or
        # the camera had left before the read began.
        assert any("lost" in note or "device gone" in note for note in error.__notes__), error.__notes__
    else:
        raise AssertionError("a read whose camera was pulled answered a frame")
    lost_after(drv)


def unplug_live():
    # Catches a live loop that, once the camera is pulled, blames the buffer or answers "no
    # frame yet" for ever, and queries that answer values as if the camera were there.
    drv = opened(live=True)
    buffer = np.zeros(drv.get_mem_length(), np.uint8)
    drv.begin_live()
    live_frame(drv, buffer)
    ready_for_unplug()
    deadline = time.monotonic() + 60
    while True:
        assert time.monotonic() < deadline, "the loss never showed in the live loop"
        try:
            drv.get_live_frame(buffer)
        except ValueError as error:
            assert str(error) == "Camera lost.", error
            assert error.__notes__[0].startswith("SDK last error: "), error.__notes__
            break
        time.sleep(0.001)
    lost_after(drv)


def lost_after(drv):
    """The driver's queries and reads once its camera left: each names the loss."""
    deadline = time.monotonic() + 60
    while CAMERA_ID in KAVRINDriver.list_devices():  # the leave reaches the library
        assert time.monotonic() < deadline, "the pulled camera is still listed"
        time.sleep(0.01)
    for query in (lambda: drv.get_param(Control.CONTROL_GAIN), drv.get_status, drv.get_time_remaining,
                  lambda: drv.get_live_frame(bytearray(16))):
        try:
            query()
        except ValueError as error:
            assert str(error) == "Camera lost.", error
        else:
            raise AssertionError("a query of a pulled camera answered a value")
    try:  # a frame read keeps its own text, and names the loss
        drv.get_single_frame()
    except ValueError as error:
        assert str(error) == "Could not fetch image data.", error
        assert "Camera lost." in error.__notes__, error.__notes__
    else:
        raise AssertionError("a frame read of a pulled camera answered a frame")
    drv.close()


if __name__ == "__main__":
    parts = {"single": single, "live": live, "reopen": reopen, "cancel": cancel, "shared": shared,
             "unplug_single": unplug_single, "unplug_live": unplug_live}
    parts[sys.argv[1]]()
    print("module end to end:", sys.argv[1], "passed")
