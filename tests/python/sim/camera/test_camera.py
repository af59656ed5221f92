"""The driver with a camera on the simulated bus: discovery, opening, settings and frames."""
import contextlib
import ctypes
import faulthandler
import functools
import gc
import os
import signal
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

from simulator import OpenHook, bus
from tovix_kavrin.kavrindriver import Control, KAVRINDriver

FRAME_WITHIN_S = 10  # bound of every wait for a live frame
LONG_EXPOSURE_US = 1e10  # about 3 hours: far longer than the test clock lets pass during a test
SENSOR = (19776, 13124)  # the generic camera's sensor
READ_DIRECTLY = 0x2001  # the exposure start's answer: the frame is to be read at once
ENDLESS = 2**64 - 1  # the simulated camera's endless stream
# Under the address sanitizer every single frame's array (about 3 GB) costs seconds of
# shadow marking, and its allocator is not the C library's, whose heap count says nothing
# there: its loops are short and hold to the reference and traced-memory checks.
SANITIZED = os.environ.get("KAVRIN_PY_SANITIZED") == "1"
SINGLE_ROUNDS, LIVE_ROUNDS = (5, 50) if SANITIZED else (2000, 1000)
WARM_UP_ROUNDS = 1 if SANITIZED else 20  # runs before the first reading: first-call caches and pools
HEAP_SLACK = 1 << 20  # heap growth allowed over a loop: less than a kilobyte a round


def live_frames(drv, buffer, count):
    """Polls get_live_frame until `count` frames came (or the bound passed); their sizes."""
    sizes = []
    deadline = time.monotonic() + FRAME_WITHIN_S
    while len(sizes) < count and time.monotonic() < deadline:
        got = drv.get_live_frame(buffer)
        if got is None:
            time.sleep(0.001)
        else:
            sizes.append(got)
    return sizes


def test_list_devices_lists_the_camera_once_it_arrived(camera):
    # Catches a list that misses the camera, skips or cuts identifiers, or differs when asked
    # through an instance.
    assert camera.ids_before == []
    ids = KAVRINDriver.list_devices()
    assert camera.id in ids and all(isinstance(i, bytes) for i in ids)
    assert KAVRINDriver(b"").list_devices() == ids


def test_open_single_frame_then_live_with_queries(camera):
    # Catches an open that sets the stream mode after the initialisation or not at all, a
    # re-open after close that fails, and queries that answer the wrong shape or type.
    drv = KAVRINDriver(camera.id + b"\0not part of the identifier")
    for live in (False, True):
        drv.open(live=live)
        assert drv.is_control_available(Control.CAM_SINGLEFRAMEMODE)
        assert drv.is_control_available(Control.CAM_LIVEVIDEOMODE)
        assert not drv.is_control_available(Control.CONTROL_COOLER)
        chip = drv.get_chip_info()
        assert [type(v) for v in chip] == [float, float, int, int, float, float]
        assert chip[2:4] == SENSOR
        assert all(isinstance(v, int) for v in drv.get_effective_area() + drv.get_overscan_area())
        drv.set_param(Control.CONTROL_GAIN, 10)
        assert drv.get_param(Control.CONTROL_GAIN) == 10.0
        assert drv.get_param(Control.CONTROL_MAX_ID) == 4294967295.0  # the SDK's error value, unchecked
        assert drv.get_mem_length() >= SENSOR[0] * SENSOR[1] * 2 * 3  # three 16-bit channels
        assert 0 <= drv.get_status() <= 255
        drv.close()


@pytest.mark.parametrize(
    "region, binning, bits",
    [
        ((0, 0, 64, 48), 1, 16),
        ((8, 4, 16, 8), 1, 16),
        ((0, 0, 32, 24), 2, 16),
        ((6, 2, 10, 6), 2, 16),
        ((8, 4, 16, 8), 1, 8),
    ],
)
def test_single_frame_has_the_known_pixels_cropped_and_binned(camera, single, region, binning, bits):
    # Catches pixels in the camera's byte order, 8-bit samples packed two to an element, a region
    # or binning not applied, a shape other than (height, width), and an array that is not the
    # one of get_mem_length elements.
    x, y, width, height = region
    single.set_bits_mode(bits)
    single.set_bin_mode(binning, binning)
    single.set_resolution(x, y, width, height)
    # The camera sends the region's window at the sensor's resolution, from its own origin.
    camera.send(width * binning, height * binning, bits)
    want = camera.expected(width * binning, height * binning, binning, bits)
    assert single.expose_single_frame() == READ_DIRECTLY
    frame = single.get_single_frame()
    assert frame.dtype == np.uint16
    assert frame.base.shape == (single.get_mem_length(),)
    rows, cols = want.shape
    assert (rows, cols) == (height, width)
    assert frame.shape == (rows, cols)
    assert np.array_equal(frame, want)  # one sample an element, 8-bit ones widened
    assert not frame.base[rows * cols:rows * cols + 4096].any()  # zeros after the frame


def test_colour_single_frame_keeps_every_channel(camera, single):
    # Catches a frame of several channels cut to its first width x height samples or shaped as
    # one channel: the module's frame must be the SDK's, sample for sample.
    sdk = camera.sdk
    sdk.OpenKAVRIN.restype = ctypes.c_void_p
    sdk.OpenKAVRIN.argtypes = [ctypes.c_char_p]
    handle = sdk.OpenKAVRIN(camera.id)  # the camera is open: the driver's own handle
    sdk.SetKAVRINDebayerOnOff.argtypes = [ctypes.c_void_p, ctypes.c_bool]
    assert sdk.SetKAVRINDebayerOnOff(handle, True) == 0
    try:
        assert single.expose_single_frame() == READ_DIRECTLY
        frame = single.get_single_frame()
        assert frame.shape == (camera.height, camera.width, 3) and frame.dtype == np.uint16
        # The same frame through the C interface, into a buffer of the announced length.
        u32p = ctypes.POINTER(ctypes.c_uint32)
        for name, args in (("ExpKAVRINSingleFrame", []), ("GetKAVRINMemLength", []),
                           ("GetKAVRINSingleFrame", [u32p] * 4 + [ctypes.c_void_p])):
            getattr(sdk, name).argtypes = [ctypes.c_void_p] + args
            getattr(sdk, name).restype = ctypes.c_uint32
        assert sdk.ExpKAVRINSingleFrame(handle) == READ_DIRECTLY
        buffer = np.zeros(sdk.GetKAVRINMemLength(handle), np.uint8)
        sizes = [ctypes.c_uint32() for _ in range(4)]
        assert sdk.GetKAVRINSingleFrame(handle, *[ctypes.byref(v) for v in sizes], buffer.ctypes.data) == 0
        assert [v.value for v in sizes] == [camera.width, camera.height, 16, 3]
        samples = camera.width * camera.height * 3
        assert np.array_equal(frame.reshape(-1), buffer[:samples * 2].view(np.uint16))
        assert frame[1:-1, 1:-1].all()  # every channel of the inner pixels carries the camera's light
    finally:
        sdk.SetKAVRINDebayerOnOff(handle, False)


@pytest.mark.parametrize("depths", [(16, 8), (8, 16)])
def test_single_frames_follow_a_depth_switch_after_a_frame(camera, single, depths):
    # Catches single frames that time out once the depth changed after a frame in the same
    # opening (the reader kept assembling frames of the old size).
    for bits in depths:
        single.set_bits_mode(bits)
        camera.send(camera.width, camera.height, bits)
        assert single.expose_single_frame() == READ_DIRECTLY
        assert np.array_equal(single.get_single_frame(), camera.expected(bits=bits))


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize(
    "call, message, reason",
    [
        (lambda d: d.set_bin_mode(0, 0), "Could not set binning to 0x0.", "binning 0x0 is not offered by the camera"),
        (lambda d: d.set_bin_mode(100, 100), "Could not set binning to 100x100.",
         "binning 100x100 is not offered by the camera"),
        (lambda d: d.set_bits_mode(12), "Could not set bpp to 12.", "bit depth 12 is not offered by the camera"),
        (lambda d: d.set_bits_mode(4294967295), "Could not set bpp to 4294967295.",
         "bit depth 4294967295 is not offered by the camera"),
        (lambda d: d.set_param(Control.CONTROL_EXPOSURE, NAN), "Could not set parameter Control.CONTROL_EXPOSURE to nan.",
         "value of control 8 is not a finite number"),
        (lambda d: d.set_param(Control.CONTROL_EXPOSURE, INF), "Could not set parameter Control.CONTROL_EXPOSURE to inf.",
         "value of control 8 is not a finite number"),
        (lambda d: d.set_param(Control.CONTROL_EXPOSURE, -1),
         "Could not set parameter Control.CONTROL_EXPOSURE to -1.000000.",
         "value -1.000000 of control 8 is outside the camera's range 1.000000 to 3600000000.000000"),
    ],
)
def test_settings_the_camera_cannot_take_are_refused_with_the_reason(camera, single, call, message, reason):
    # Catches a setting outside the camera's announced capabilities or ranges that is taken,
    # an exception that does not say why, and a refusal that changes what the camera delivers.
    with pytest.raises(ValueError) as raised:
        call(single)
    assert str(raised.value) == message
    assert raised.value.__notes__ == ["SDK last error: " + reason]
    assert single.get_param(Control.CONTROL_EXPOSURE) == 1000.0
    assert single.expose_single_frame() == READ_DIRECTLY
    assert np.array_equal(single.get_single_frame(), camera.expected())


def test_ctrl_c_during_a_long_exposure_cancels_it(camera, single):
    # Catches a frame wait that Ctrl-C cannot end (KeyboardInterrupt only once the exposure
    # ended) and an interrupt that leaves the exposure running.
    single.set_param(Control.CONTROL_EXPOSURE, LONG_EXPOSURE_US)
    assert single.expose_single_frame() == READ_DIRECTLY
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.2, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            single.get_single_frame()
        raised = time.monotonic()
    finally:
        timer.cancel()
    # The wait looks for signals every 20 ms; the bound is generous for a loaded machine or a
    # sanitizer build and still far below the exposure, which a wait deaf to Ctrl-C would sit out.
    assert raised - sent[0] < 10.0
    assert single.get_time_remaining() == 0  # the exposure was cancelled, not left running
    single.set_param(Control.CONTROL_EXPOSURE, 1000)
    assert single.expose_single_frame() == READ_DIRECTLY
    assert np.array_equal(single.get_single_frame(), camera.expected())


def test_the_module_and_the_c_library_are_one_sdk(camera):
    # Catches a module that carries its own copy of the SDK: a second device table, never
    # started by the C library's callers, would list no camera there.
    sdk = camera.sdk
    ids = KAVRINDriver.list_devices()
    sdk.ScanKAVRIN.restype = ctypes.c_uint32
    count = sdk.ScanKAVRIN()
    listed = []
    for index in range(count):
        buffer = ctypes.create_string_buffer(32)
        if sdk.GetKAVRINId(index, buffer) == 0:
            listed.append(buffer.value)
    assert listed == ids and camera.id in listed
    with open("/proc/self/maps") as maps:
        sdk_maps = {line.split()[-1] for line in maps if "kavrin_simsdk" in line}
    assert sdk_maps == {os.path.realpath(os.environ["KAVRIN_SIM_SDK"])}


def test_live_frames_into_bytearray_and_numpy_buffers(camera, live, live_buffer):
    # Catches a live frame not written into the caller's buffer and a frame answered when
    # none is ready.
    length = live.get_mem_length()
    camera.quiet()  # not even the rest of a period that an earlier test's stream had begun
    live.begin_live()
    buffers = [live_buffer, np.zeros(length + 16, np.uint8)]
    assert live.get_live_frame(buffers[0]) is None  # nothing streamed yet
    want = camera.expected().reshape(-1)
    for buffer in buffers:
        camera.stream(2)  # a first period may only bring the readout in step
        assert live_frames(live, buffer, 1) == [(camera.width, camera.height, 16, 1)]
        got = np.frombuffer(buffer, np.uint8)[:want.size * 2].view(np.uint16)
        assert np.array_equal(got, want)


def test_live_buffers_too_small_read_only_or_of_the_wrong_shape_are_refused(camera, live, live_buffer):
    # Catches a buffer that the SDK would overrun or could not write into, also one that
    # passes a subclass's smaller get_mem_length.
    class Small(KAVRINDriver):
        def get_mem_length(self):
            return 16

    small = Small(camera.id)
    small.open(live=True)  # the camera is open: the same handle
    # Views of the one large buffer stand for buffers of its length: each made anew would
    # cost the sanitizer build seconds. The kind is refused before the length is looked at.
    whole = memoryview(live_buffer)
    assert len(whole) == live.get_mem_length()
    refusals = [
        (live, whole[:-1], ValueError, "Buffer too small for live frame."),
        (live, None, ValueError, "Buffer too small for live frame."),
        (small, bytearray(16), ValueError, "Buffer too small for live frame."),
        (live, whole.toreadonly(), BufferError, ""),
        (live, np.frombuffer(live_buffer, np.uint8).reshape(2, -1), ValueError, "dimensions"),
        (live, np.frombuffer(live_buffer, np.uint16), ValueError, "unsigned bytes"),
    ]
    for drv, buffer, error, text in refusals:
        with pytest.raises(error, match=text):
            drv.get_live_frame(buffer)


def test_cancel_from_another_thread_ends_a_long_exposure(single):
    # Catches a frame read that keeps the interpreter lock while it waits (the cancelling
    # thread could not run until the exposure ended), a cancelled read that answers a frame, and
    # one whose note lacks the read's reason (the read runs on a helper thread, whose last
    # error is not the caller's).
    single.set_param(Control.CONTROL_EXPOSURE, LONG_EXPOSURE_US)
    assert single.expose_single_frame() == READ_DIRECTLY
    outcome = []

    def read():
        try:
            outcome.append(single.get_single_frame())
        except ValueError as error:
            outcome.append((str(error), error.__notes__))

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(0.05)
    assert reader.is_alive() and single.get_time_remaining() > 0
    single.cancel_exposure()
    reader.join(FRAME_WITHIN_S)
    assert not reader.is_alive()
    assert outcome == [("Could not fetch image data.", ["SDK last error: single frame read cancelled"])]


class MallocInfo(ctypes.Structure):
    """The C library's struct mallinfo2."""
    _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                     "fsmblks", "uordblks", "fordblks", "keepcost")]


def heap_bytes():
    """The bytes the process's code holds allocated from the C library's heap (blocks in use,
    mapped ones included): what a leak of the module, the SDK or NumPy grows. Resident memory
    also counts the pages the allocator keeps for later and the stacks of threads that ended,
    which a loaded machine's timing grows by megabytes."""
    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = MallocInfo
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def memory_held(camera, action, times):
    """What `times` runs of `action` leave held, after WARM_UP_ROUNDS runs: the growth of the
    memory Python and NumPy trace, and of the heap, in bytes. Each reading follows a release
    of the simulated bus's request log, which the library's threads fill meanwhile."""
    for _ in range(WARM_UP_ROUNDS):
        action()
    gc.collect()
    tracemalloc.start()
    try:
        camera.clear_log()
        traced, heap = tracemalloc.get_traced_memory()[0], heap_bytes()
        for _ in range(times):
            action()
        gc.collect()
        camera.clear_log()
        return tracemalloc.get_traced_memory()[0] - traced, heap_bytes() - heap
    finally:
        tracemalloc.stop()


def test_frame_loops_hold_no_memory(camera, open_camera, live_buffer):
    # Catches a frame array, a result tuple or an exported buffer that is never released, and
    # memory the SDK keeps for each frame.
    single = open_camera(live=False)

    def single_frame():
        assert single.expose_single_frame() == READ_DIRECTLY
        frame = single.get_single_frame()
        references = (sys.getrefcount(frame), sys.getrefcount(frame.base))  # outside assert's own records
        assert references == (2, 2)
        camera.clear_log()

    traced, heap = memory_held(camera, single_frame, SINGLE_ROUNDS)
    assert traced < 64 * 1024
    assert SANITIZED or heap < HEAP_SLACK
    single.close()

    live = open_camera(live=True)
    camera.quiet()  # the single frames' stream sends no more: every frame below is counted
    live.begin_live()
    references = sys.getrefcount(live_buffer)
    camera.stream(1)  # may only bring the readout in step
    frames = [0]

    def live_frame():
        camera.stream(1)
        frames[0] += len(live_frames(live, live_buffer, 1))
        camera.clear_log()

    traced, heap = memory_held(camera, live_frame, LIVE_ROUNDS)
    assert traced < 64 * 1024
    assert SANITIZED or heap < HEAP_SLACK
    assert frames[0] == WARM_UP_ROUNDS + LIVE_ROUNDS  # every call of live_frame took a frame
    assert sys.getrefcount(live_buffer) == references  # no export left behind: it holds the buffer
    live.stop_live()
    live.close()


def wait_listed(camera, listed):
    """Waits until the library lists the camera (listed True) or no longer does (its leave
    handled)."""
    deadline = time.monotonic() + FRAME_WITHIN_S
    while (camera.id in KAVRINDriver.list_devices()) != listed:
        assert time.monotonic() < deadline, "the camera was never listed again" if listed else "its leave was never handled"
        time.sleep(0.01)


def assert_gone(drv, buffer, text):
    """The calls whose answer would pass for a value, or blame the buffer, name what became of
    the driver's camera (`text`): "Camera lost." or "Camera closed."."""
    calls = [
        lambda: drv.get_live_frame(buffer),
        lambda: drv.get_param(Control.CONTROL_GAIN),
        lambda: drv.get_status(),
        lambda: drv.get_time_remaining(),
    ]
    for call in calls:
        with pytest.raises(ValueError) as failure:
            call()
        assert str(failure.value) == text
    with pytest.raises(ValueError, match="^Could not fetch image data\\.$") as read:
        drv.get_single_frame()
    assert text in read.value.__notes__


def outcome(call):
    """What a call answers: its value, or the type, text and notes of what it raised."""
    try:
        value = call()
    except Exception as error:  # noqa: BLE001 - every failure is part of the answer
        return type(error), str(error), getattr(error, "__notes__", [])
    return ("array", value.shape) if isinstance(value, np.ndarray) else value


# Every call of a driver besides open and close; each reaches the camera when the driver holds
# its handle, and changes what it can.
DRIVER_CALLS = {
    "is_control_available": lambda d: d.is_control_available(Control.CAM_SINGLEFRAMEMODE),
    "get_effective_area": lambda d: d.get_effective_area(),
    "get_overscan_area": lambda d: d.get_overscan_area(),
    "get_chip_info": lambda d: d.get_chip_info(),
    "get_param": lambda d: d.get_param(Control.CONTROL_GAIN),
    "set_param": lambda d: d.set_param(Control.CONTROL_GAIN, 7),
    "set_temperature": lambda d: d.set_temperature(-5),
    "set_resolution": lambda d: d.set_resolution(0, 0, 32, 16),
    "set_bin_mode": lambda d: d.set_bin_mode(2, 2),
    "set_bits_mode": lambda d: d.set_bits_mode(8),
    "get_mem_length": lambda d: d.get_mem_length(),
    "expose_single_frame": lambda d: d.expose_single_frame(),
    "get_single_frame": lambda d: d.get_single_frame(),
    "cancel_exposure": lambda d: d.cancel_exposure(),
    "begin_live": lambda d: d.begin_live(),
    "get_live_frame": lambda d: d.get_live_frame(bytearray(16)),
    "stop_live": lambda d: d.stop_live(),
    "get_time_remaining": lambda d: d.get_time_remaining(),
    "get_status": lambda d: d.get_status(),
}


def assert_answers_as_never_opened(camera, drv, ident=None):
    """`drv` answers every call as a driver of its camera (or of `ident`) that was never opened."""
    never = KAVRINDriver(camera.id if ident is None else ident)
    for name, call in DRIVER_CALLS.items():
        assert outcome(lambda: call(drv)) == outcome(lambda: call(never)), name


def assert_serves(camera, drv, gain):
    """`drv` has the camera open, with its gain and the tests' window: it takes a frame."""
    assert drv.get_param(Control.CONTROL_GAIN) == gain
    assert drv.expose_single_frame() == READ_DIRECTLY
    assert np.array_equal(drv.get_single_frame(), camera.expected())


def test_a_closed_driver_answers_as_one_never_opened_beside_the_next_driver_of_its_camera(camera, open_camera):
    # Catches a close that keeps the handle: the next open of the camera is often given the
    # same value again (the libusb handle's block, reused by the allocator), and then the
    # closed driver's calls read and change the new driver's camera and its second close closes
    # it under the new driver.
    closed = open_camera(live=False)
    closed.close()
    other = open_camera(live=False)
    other.set_param(Control.CONTROL_GAIN, 30)
    assert_answers_as_never_opened(camera, closed)
    closed.close()
    assert_serves(camera, other, 30)
    other.close()


def test_drivers_of_one_camera_share_it_and_the_others_close_is_named(camera, open_camera, live_buffer):
    # Catches a driver whose camera another driver closed naming a loss, or answering values,
    # and one that keeps the shared handle, so that it drives the camera once it is opened anew
    # (often under that very value) and closes it under its new driver.
    first = open_camera(live=True)
    second = KAVRINDriver(camera.id)
    second.open(live=True)  # the camera that is open already
    second.set_param(Control.CONTROL_GAIN, 12)
    assert first.get_param(Control.CONTROL_GAIN) == 12  # one camera
    first.close()
    assert_gone(second, live_buffer, "Camera closed.")

    third = open_camera(live=False)
    third.set_param(Control.CONTROL_GAIN, 30)
    assert_gone(second, live_buffer, "Camera closed.")
    with pytest.raises(ValueError, match="^Could not set parameter"):
        second.set_param(Control.CONTROL_GAIN, 7)
    second.close()
    assert_serves(camera, third, 30)
    third.close()

    second.open(live=True)  # its own open: the camera again
    assert second.get_param(Control.CONTROL_GAIN) == 30
    second.close()


def live_driver_whose_camera_left(camera, open_camera):
    # A driver streaming live whose camera has left and is no longer listed.
    drv = open_camera(live=True)
    drv.begin_live()
    camera.leave()
    wait_listed(camera, False)
    return drv


def test_a_driver_whose_camera_left_and_came_back_names_the_loss(camera, open_camera, live_buffer):
    # Catches the calls of a driver whose camera left and came back (listed again, closed)
    # blaming the caller's buffer, answering values, or failing a frame read without naming the
    # loss: its handle died with the camera that left.
    drv = live_driver_whose_camera_left(camera, open_camera)
    camera.arrive()
    wait_listed(camera, True)
    assert_gone(drv, live_buffer, "Camera lost.")

    again = KAVRINDriver(camera.id)  # the camera itself serves a driver that opens it anew
    again.open(live=True)
    assert again.get_param(Control.CONTROL_GAIN) >= 0
    again.close()


def test_a_driver_whose_camera_left_stays_lost_through_a_failed_reopen(camera, open_camera, live_buffer):
    # Catches a failed open that stores the SDK's empty answer: the driver then took itself for
    # one never opened, blamed the caller's buffer and answered the SDK's error values, where
    # its camera is lost until an open of its own succeeds.
    drv = live_driver_whose_camera_left(camera, open_camera)
    with pytest.raises(ValueError, match="^Could not open camera\\.$"):
        drv.open(live=True)
    assert_gone(drv, live_buffer, "Camera lost.")
    camera.arrive()
    wait_listed(camera, True)
    assert_gone(drv, live_buffer, "Camera lost.")
    drv.open(live=True)
    assert drv.get_param(Control.CONTROL_GAIN) >= 0
    drv.close()


def test_a_driver_whose_camera_the_c_library_closed_leaves_the_next_driver_alone(camera, open_camera, live_buffer):
    # Catches a driver that keeps a handle its camera's connection no longer has (closed
    # through the C library here, which the module shares): the next open of the camera is
    # often given that value again, and the old driver then read and changed the new driver's
    # camera and closed it under it.
    sdk = camera.sdk
    sdk.OpenKAVRIN.restype = ctypes.c_void_p
    sdk.OpenKAVRIN.argtypes = [ctypes.c_char_p]
    sdk.CloseKAVRIN.argtypes = [ctypes.c_void_p]
    old = open_camera(live=False)
    assert sdk.CloseKAVRIN(sdk.OpenKAVRIN(camera.id)) == 0  # the open camera's own handle
    new = open_camera(live=False)
    new.set_param(Control.CONTROL_GAIN, 30)
    assert_gone(old, live_buffer, "Camera lost.")  # not open any more, yet not closed by a driver
    with pytest.raises(ValueError, match="^Could not set parameter"):
        old.set_param(Control.CONTROL_GAIN, 7)
    old.close()
    assert_serves(camera, new, 30)
    new.close()


@pytest.fixture
def held_listener(camera):
    """held_listener(): the library's hot-plug thread stops in the next arrival of the camera
    (inside the device-in callback, after the arrival's scan) until release() is called; the
    events that come meanwhile wait, in their order."""
    holding, release = threading.Event(), threading.Event()

    @ctypes.CFUNCTYPE(None, ctypes.c_char_p)
    def device_in(_):
        if not holding.is_set():
            holding.set()
            release.wait(FRAME_WITHIN_S)

    camera.sdk.RegisterPnpEventIn(device_in)

    def held():
        camera.arrive()
        assert holding.wait(FRAME_WITHIN_S), "the camera's arrival was never handled"

    yield held, release.set
    release.set()
    camera.sdk.RegisterPnpEventIn(None)


def test_a_driver_asked_before_its_cameras_leave_is_handled_names_the_loss_from_then_on(
        camera, open_camera, live_buffer, held_listener):
    # Catches a driver that takes its camera for open or closed once the library has handled
    # its departure, and one that drives the camera once it is back and open under a new driver.
    hold, release = held_listener
    camera.leave()
    wait_listed(camera, False)
    hold()  # the camera is back, and the hot-plug thread waits
    drv = open_camera(live=True)
    drv.set_param(Control.CONTROL_GAIN, 12)
    length = drv.get_mem_length()
    camera.leave()  # its departure waits behind the arrival
    assert camera.id in KAVRINDriver.list_devices()  # still listed as open: the library does not know yet
    assert drv.get_param(Control.CONTROL_GAIN) == 12 and drv.get_mem_length() == length
    release()
    wait_listed(camera, False)
    assert_gone(drv, live_buffer, "Camera lost.")

    camera.arrive()
    wait_listed(camera, True)
    new = open_camera(live=False)
    new.set_param(Control.CONTROL_GAIN, 30)
    assert_gone(drv, live_buffer, "Camera lost.")
    drv.close()
    assert_serves(camera, new, 30)
    new.close()


# ---- Calls that overlap across threads ------------------------------------------------------

CLOSED, OPEN = 2, 3  # GetCameraStatusFromID: the camera found and closed, or open
OVERLAP_ROUNDS = 50  # rounds of opens at the same moment: a fault showed in a quarter of them or more
CLOSE_ROUNDS = 20  # rounds of a close beside a call: a fault showed in most of them
OPENS_BESIDE_CLOSES = 100  # opens beside another driver's opens and closes: a fault showed in about half
# Rounds of a lost driver's settings beside a new open: a fault showed in a fifth to three
# quarters of them. The sanitizer's allocator hands out no freed block again soon, so its
# rounds only check the calls' memory.
LOST_ROUNDS = 5 if SANITIZED else 30
OVERLAP_WITHIN_S = 30  # bound of every wait for another thread and of the calls that could hang


def camera_status(camera):
    status = camera.sdk.GetCameraStatusFromID
    status.argtypes, status.restype = [ctypes.c_char_p], ctypes.c_uint32
    return status(camera.id)


def run_together(actions):
    """Runs each action on a thread of its own, all started at the same moment (a barrier);
    their outcomes, in order."""
    barrier = threading.Barrier(len(actions))
    results = [None] * len(actions)

    def run(i):
        barrier.wait(OVERLAP_WITHIN_S)
        results[i] = outcome(actions[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(actions))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(OVERLAP_WITHIN_S)
        assert not thread.is_alive(), "a call never returned"
    return results


def test_drivers_that_open_one_closed_camera_at_the_same_moment_all_hold_it(camera):
    # Catches an open that decides from a status read before its connect whether the camera was
    # connected anew: two opens that both saw it closed got one handle, and the second to record
    # it let go of the first one's handle as of a lost camera, whose calls then said "Camera
    # lost." and whose close closed nothing.
    for _ in range(OVERLAP_ROUNDS):
        assert camera_status(camera) == CLOSED
        drivers = [KAVRINDriver(camera.id) for _ in range(4)]
        opened = run_together([drv.open for drv in drivers])
        held = [drv for drv, result in zip(drivers, opened) if result is None]
        assert held, opened
        for drv in held:
            assert isinstance(drv.get_param(Control.CONTROL_GAIN), float)
        assert run_together([drv.close for drv in drivers]) == [None] * len(drivers)
        assert camera_status(camera) == CLOSED


def test_a_close_beside_an_open_of_its_camera_leaves_the_opened_driver_closed_not_lost(camera):
    # Catches a close that takes no turn with the opens of its camera: an open that shared the
    # camera as the close ended it recorded the dead handle, and its calls then said "Camera
    # lost." where the camera was closed.
    for _ in range(OVERLAP_ROUNDS):
        closing, opening = KAVRINDriver(camera.id), KAVRINDriver(camera.id)
        closing.open()
        closed, opened = run_together([closing.close, opening.open])
        assert closed is None
        if opened is None:  # the camera open already and closed after, or connected anew
            after = outcome(lambda: opening.get_param(Control.CONTROL_GAIN))
            assert isinstance(after, float) or raised(after) == (ValueError, "Camera closed."), after
        else:  # closed while it was set up
            assert raised(opened) == (ValueError, "Camera closed."), opened
        opening.close()
        assert camera_status(camera) == CLOSED


def test_an_open_beside_another_drivers_opens_and_closes_fails_only_for_the_close(camera):
    # Catches an open whose connection another driver's close ended between its connect and
    # its set-up: it failed with that step's text ("Could not initialize camera.", "Could not
    # set single frame mode.", "Camera does not support single frames."), as if the camera
    # refused, where the camera was closed.
    cycling, opening = KAVRINDriver(camera.id), KAVRINDriver(camera.id)
    stop, cycled = threading.Event(), []

    def cycle():
        while not stop.is_set():
            cycled.append(outcome(cycling.open))
            cycled.append(outcome(cycling.close))

    thread = threading.Thread(target=cycle)
    thread.start()
    try:
        opened = [outcome(opening.open) for _ in range(OPENS_BESIDE_CLOSES)]
    finally:
        stop.set()
        thread.join(OVERLAP_WITHIN_S)
    assert not thread.is_alive(), "a call never returned"
    assert all(result is None for result in cycled), cycled
    assert {raised(result) for result in opened} <= {None, (ValueError, "Camera closed.")}, opened
    assert None in opened and len(cycled) > 2
    opening.close()
    assert camera_status(camera) == CLOSED


def test_a_lost_driver_never_reaches_its_camera_opened_again_by_another_driver(camera):
    # Catches a driver whose camera left that still sends its settings under the departed
    # camera's handle value: the next open of the camera that came back is often given that
    # value, and between that open's connect and its record the lost driver's gain landed on
    # the new driver's camera.
    for _ in range(LOST_ROUNDS):
        lost = KAVRINDriver(camera.id)
        lost.open()
        setting, stop, sets = threading.Event(), threading.Event(), []

        def set_gain():
            setting.wait(OVERLAP_WITHIN_S)
            while not stop.is_set():
                sets.append(outcome(lambda: lost.set_param(Control.CONTROL_GAIN, 77)))

        # Started before the camera leaves: a thread's start takes memory, often the block
        # that the departed camera's handle had, which the next connection is given otherwise.
        thread = threading.Thread(target=set_gain)
        thread.start()
        try:
            camera.leave()
            wait_listed(camera, False)
            camera.arrive()
            wait_listed(camera, True)
            setting.set()
            new = KAVRINDriver(camera.id)
            new.open()
            gains = [new.get_param(Control.CONTROL_GAIN)]
            opened = len(sets)
            deadline = time.monotonic() + OVERLAP_WITHIN_S
            while len(sets) < opened + 2:  # sets after the open too
                assert time.monotonic() < deadline, "the lost driver's settings stopped"
                time.sleep(0.001)
        finally:
            setting.set()
            stop.set()
            thread.join(OVERLAP_WITHIN_S)
        gains.append(new.get_param(Control.CONTROL_GAIN))
        assert 77 not in gains
        assert sets and all(raised(result) == (ValueError, "Could not set parameter Control.CONTROL_GAIN to 77.000000.")
                            and "Camera lost." in result[2] for result in sets), sets
        new.close()
        lost.close()


def names_the_close(result):
    """Whether an outcome (see outcome()) is the failure of a call whose camera a close took:
    "Camera closed.", or a frame read's own text with that note."""
    if raised(result) == (ValueError, "Camera closed."):
        return True
    return raised(result) == (ValueError, "Could not fetch image data.") and "Camera closed." in result[2]


def raised(result):
    """The type and text of an outcome that is a failure, else None."""
    failed = isinstance(result, tuple) and len(result) == 3 and isinstance(result[0], type)
    return result[:2] if failed else None


# The calls a thread makes over and over while another thread closes: whether the drivers open
# for live frames (whose close, which stops the readout, takes longest), what the thread does
# before each call (not counted), and the call.
POLLS = {
    "get_status": (True, lambda d: None, lambda d, buffer: d.get_status()),
    "get_live_frame": (True, lambda d: None, lambda d, buffer: d.get_live_frame(buffer)),
    "get_single_frame": (False, lambda d: d.expose_single_frame(), lambda d, buffer: d.get_single_frame()),
}


@pytest.mark.parametrize("polled", ["closed", "sharing"])
@pytest.mark.parametrize("poll", POLLS)
def test_a_close_beside_a_call_in_flight_is_named_a_close(camera, open_camera, live_buffer, poll, polled):
    # Catches a close that lets go of the interpreter lock before it marks what it does: a call
    # of the driver, or of one sharing the camera, that found the handle refused meanwhile took
    # the close for a loss ("Camera lost.", now and then a blamed buffer), and the closed
    # driver and the sharing one said "Camera lost." from then on.
    live, before, call = POLLS[poll]
    never = raised(outcome(lambda: call(KAVRINDriver(camera.id), live_buffer)))
    switch = sys.getswitchinterval()
    # The poller's look at the phase and the call it then makes are one step for the other
    # threads, which run only while a call lets go of the interpreter lock (or the poller
    # sleeps): a call counted before the close began copied the handle before the close did
    # anything.
    sys.setswitchinterval(OVERLAP_WITHIN_S)
    try:
        for _ in range(CLOSE_ROUNDS):
            closed = open_camera(live=live)
            sharing = KAVRINDriver(camera.id)
            sharing.open(live=live)  # the camera open already: its handle
            target = closed if polled == "closed" else sharing
            if live:
                closed.begin_live()
                camera.stream(ENDLESS)
            else:
                closed.set_param(Control.CONTROL_EXPOSURE, LONG_EXPOSURE_US)  # a read waits
            phase, calls, polling = [0], [], threading.Event()  # 0 before close(), 1 in it, 2 after

            def poller():
                deadline = time.monotonic() + OVERLAP_WITHIN_S
                while time.monotonic() < deadline:
                    before(target)
                    began = phase[0]
                    polling.set()
                    calls.append((began, outcome(lambda: call(target, live_buffer))))
                    if began == 2:
                        return
                    if began == 1:
                        time.sleep(0.001)  # a call that fails at once keeps the interpreter lock

            thread = threading.Thread(target=poller)
            thread.start()
            assert polling.wait(OVERLAP_WITHIN_S)
            time.sleep(0.01)  # by then a single frame's read waits for its exposure
            phase[0] = 1
            closed.close()
            phase[0] = 2
            thread.join(OVERLAP_WITHIN_S)
            assert not thread.is_alive(), "a call never returned"
            camera.quiet()

            assert calls[-1][0] == 2, "the poller made no call after the close"
            for began, result in calls:
                in_flight = raised(result) is None or names_the_close(result)
                after = raised(result) == never if target is closed else names_the_close(result)
                assert (in_flight, in_flight or after, after)[began], (began, result)
            # Afterwards the closed driver holds nothing of the camera, and the other one names
            # the close.
            assert camera_status(camera) == CLOSED
            assert_answers_as_never_opened(camera, closed)
            assert_gone(sharing, live_buffer, "Camera closed.")
            sharing.close()
    finally:
        sys.setswitchinterval(switch)
        camera.quiet()


@pytest.fixture
def held_open(camera):
    """held_open(): the next libusb open (a closed camera's connect) waits where it begins, on
    the thread that makes it, until release() is called; held_open() waits until an open has
    come there and answers that thread's identity. The hook goes with the test."""
    first, holding, release, by = threading.Lock(), threading.Event(), threading.Event(), []

    @OpenHook
    def hook(_device):
        if first.acquire(blocking=False):
            by.append(threading.get_ident())
            holding.set()
            release.wait(OVERLAP_WITHIN_S)

    assert bus.sim_on_open(hook) == 0

    def held():
        assert holding.wait(OVERLAP_WITHIN_S), "no open reached the bus"
        return by[0]

    yield held, release.set
    release.set()
    bus.sim_on_open(OpenHook())  # none


@pytest.fixture
def closed_after(camera):
    """The camera is closed when the test ends, also after a failure that left it open with no
    driver holding it (through the C library, which the module shares), so that the failure
    stays the test's own and the tests after it find the camera as they expect."""
    yield
    if camera_status(camera) == OPEN:
        sdk = camera.sdk
        sdk.OpenKAVRIN.restype = ctypes.c_void_p
        sdk.OpenKAVRIN.argtypes = [ctypes.c_char_p]
        sdk.CloseKAVRIN.argtypes = [ctypes.c_void_p]
        sdk.CloseKAVRIN(sdk.OpenKAVRIN(camera.id))  # the open camera's own handle


def test_an_open_that_finds_no_camera_says_so(camera):
    # Catches an open without a camera that failed one step later with that step's own text
    # ("Camera does not support single frames."), which reads as a missing capability, and one
    # whose note gave no reason ("SDK last error: (none recorded)").
    mistyped = camera.id[:-1] + b"?"  # no camera holds it
    drv = KAVRINDriver(mistyped)
    for live in (False, True):
        with pytest.raises(ValueError) as failure:
            drv.open(live=live)
        assert str(failure.value) == "Could not open camera."
        assert failure.value.__notes__ == ["SDK last error: no camera has the identifier " + mistyped.decode()]


REFUSED = "Driver is open: close() it before initialising it again."  # __init__ refused


def refused_init(drv, ident):
    """The text of the ValueError drv.__init__(ident) raised, or None when it was taken."""
    try:
        drv.__init__(ident)
    except ValueError as error:
        return str(error)
    return None


def test_init_on_an_open_driver_is_refused_and_the_driver_keeps_its_camera(camera, open_camera):
    # Catches an __init__ that gives an open driver another identifier, or its own again,
    # without closing the camera: the camera stayed open with no driver holding it, and the
    # driver named it lost.
    drv = open_camera(live=False)
    drv.set_param(Control.CONTROL_GAIN, 12)
    for ident in (b"another camera", camera.id):
        assert refused_init(drv, ident) == REFUSED
    assert_serves(camera, drv, 12)
    drv.close()
    assert camera_status(camera) == CLOSED
    drv.__init__(camera.id)  # a closed driver is initialised again
    drv.open()
    assert drv.get_param(Control.CONTROL_GAIN) == 12
    drv.close()


@pytest.mark.parametrize("ident", [b"another camera", None], ids=["another identifier", "its own identifier"])
def test_init_during_an_open_on_another_thread_is_refused(camera, closed_after, held_open, ident):
    # Catches an __init__ that gives a driver another identifier while its open runs on another
    # thread: the open connected the camera named before, and the driver's close then looked for
    # the new one, closed nothing and left the camera open with no driver holding it.
    hold, release = held_open
    drv, opened = KAVRINDriver(camera.id), []
    opener = threading.Thread(target=lambda: opened.append(outcome(drv.open)))
    opener.start()
    try:
        assert hold() == opener.ident  # the open waits where it connects the camera
        assert refused_init(drv, camera.id if ident is None else ident) == REFUSED
        assert not opened
    finally:
        release()
        opener.join(OVERLAP_WITHIN_S)
    assert not opener.is_alive(), "the open never returned"
    assert opened == [None]
    assert isinstance(drv.get_param(Control.CONTROL_GAIN), float)
    drv.close()
    assert camera_status(camera) == CLOSED


def test_init_while_a_close_waits_for_its_cameras_turn_is_refused(camera, closed_after, held_open):
    # Catches an __init__ taken while a close() of the driver waits for its camera's turn (here
    # behind another driver's open of the camera): the driver could then be opened on the camera
    # it names now, and the close, once its turn came, closed that camera under the turn of the
    # one it was asked for, beside that camera's own opens and closes.
    hold, release = held_open
    holder, drv = KAVRINDriver(camera.id), KAVRINDriver(camera.id)
    ended = {}
    opener = threading.Thread(target=lambda: ended.update(open=outcome(holder.open)))
    closer = threading.Thread(target=lambda: ended.update(close=outcome(drv.close)))
    opener.start()
    try:
        assert hold() == opener.ident  # the holder's open has the camera's turn, connecting it
        closer.start()
        # Taken until the close has begun (with the driver's own identifier, it changes nothing):
        # a close lets go of the interpreter lock first where it waits for its camera's turn.
        deadline = time.monotonic() + OVERLAP_WITHIN_S
        while refused_init(drv, camera.id) is None:
            assert time.monotonic() < deadline, "__init__ was taken all the while the close waited"
            time.sleep(0.001)
        assert refused_init(drv, b"another camera") == REFUSED
        assert ended == {}  # the close still waits for the turn
    finally:
        release()
        opener.join(OVERLAP_WITHIN_S)
        closer.join(OVERLAP_WITHIN_S)
    assert not opener.is_alive() and not closer.is_alive(), "a call never returned"
    assert ended == {"open": None, "close": None}
    # The close found no camera held by its driver and closed none: the holder's stays open.
    assert camera_status(camera) == OPEN
    holder.set_param(Control.CONTROL_GAIN, 12)
    assert_answers_as_never_opened(camera, drv)
    drv.open()  # its identifier is the camera's still: the camera open already
    assert drv.get_param(Control.CONTROL_GAIN) == 12
    drv.close()
    assert camera_status(camera) == CLOSED
    with pytest.raises(ValueError, match="^Camera closed\\.$"):
        holder.get_param(Control.CONTROL_GAIN)


class NoTruthValue:
    """A value whose truth value cannot be told."""

    def __bool__(self):
        raise RuntimeError("no truth value")


@pytest.mark.parametrize("live, error", [(NoTruthValue(), RuntimeError), (np.array([1, 2]), ValueError)],
                         ids=["__bool__ raises", "array of two elements"])
def test_an_open_whose_mode_has_no_truth_value_reaches_no_camera(camera, live, error):
    # Catches an open that judges `live` only after it connected the camera: it raised with the
    # camera open and its handle held, so that the driver answered calls for a camera its caller
    # was told was not opened.
    drv = KAVRINDriver(camera.id)
    camera.clear_log()
    with pytest.raises(error):
        drv.open(live=live)
    assert bus.sim_log_count() == 0  # no request reached the camera
    assert camera_status(camera) == CLOSED
    assert_answers_as_never_opened(camera, drv)


@pytest.mark.parametrize("became", ["Camera lost.", "Camera closed."])
def test_a_driver_initialised_again_starts_as_a_new_one(camera, open_camera, live_buffer, became):
    # Catches an __init__ that keeps what became of the driver's camera: initialised again after
    # its camera left or a driver sharing it closed it, the driver answered "Camera lost." or
    # "Camera closed." for a camera it never opened.
    if became == "Camera lost.":
        drv = live_driver_whose_camera_left(camera, open_camera)
    else:
        sharing = open_camera(live=True)
        drv = KAVRINDriver(camera.id)
        drv.open(live=True)  # the camera open already
        sharing.close()
    try:
        assert_gone(drv, live_buffer, became)
        for ident in (camera.id[:-1] + b"?", camera.id):  # another camera (none), then its own
            drv.__init__(ident)
            assert_answers_as_never_opened(camera, drv, ident)
    finally:
        if became == "Camera lost.":
            camera.arrive()
            wait_listed(camera, True)
    drv.open()
    assert isinstance(drv.get_param(Control.CONTROL_GAIN), float)
    drv.close()
    assert camera_status(camera) == CLOSED


# Failures of one thread's setting beside another thread's calls of the same camera: a last
# error shared by the threads gave about one in twenty-five of them another note.
NOTE_ROUNDS = 300 if SANITIZED else 3000


def test_a_failing_calls_note_is_its_own_reason_beside_another_threads_calls(single):
    # Catches a last error kept once for the process: the driver forgets the SDK's text before
    # each call and reads it after a failure, and another thread's call in between erased it
    # ("(none recorded)") or put its own reason there.
    binning = ["SDK last error: binning 0x0 is not offered by the camera"]
    depth = ["SDK last error: bit depth 12 is not offered by the camera"]
    done, notes, other_notes = threading.Event(), [], []

    def fail_binning():
        try:
            for _ in range(NOTE_ROUNDS):
                try:
                    single.set_bin_mode(0, 0)
                except ValueError as error:
                    notes.append(error.__notes__)
        finally:
            done.set()

    def other_calls():
        while not done.is_set():
            assert isinstance(single.get_param(Control.CONTROL_GAIN), float)
            try:
                single.set_bits_mode(12)
            except ValueError as error:
                other_notes.append(error.__notes__)

    assert run_together([fail_binning, other_calls]) == [None, None]
    assert len(notes) == NOTE_ROUNDS and other_notes
    assert [n for n in notes if n != binning] == []
    assert [n for n in other_notes if n != depth] == []


def test_a_signal_handlers_exception_through_a_frame_read_carries_only_its_own_note(camera, single):
    # Catches a frame read that adds its reason ("SDK last error: single frame read cancelled")
    # to whatever exception ends it: a signal handler's exception, raised by a failing call of
    # its own, came out of the read with that call's note and the read's.
    class SignalledInRead(KAVRINDriver):
        # The read asks for its length before it waits: the signal comes there, from C (no
        # Python code runs after it until the wait looks for signals), and the answer 0 stands
        # for no length of its own (the SDK's is taken).
        get_mem_length = functools.partial(getattr(ctypes.CDLL(None), "raise"), int(signal.SIGUSR1))

    mistyped = camera.id[:-1] + b"?"

    def handler(signum, frame):
        KAVRINDriver(mistyped).open()  # fails: no camera holds that identifier

    reader = SignalledInRead(camera.id)
    reader.open()  # the camera is open already: the single driver's handle
    reader.set_param(Control.CONTROL_EXPOSURE, LONG_EXPOSURE_US)
    assert reader.expose_single_frame() == READ_DIRECTLY
    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        with pytest.raises(ValueError) as failure:
            reader.get_single_frame()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert str(failure.value) == "Could not open camera."
    assert failure.value.__notes__ == ["SDK last error: no camera has the identifier " + mistyped.decode()]
    assert single.get_time_remaining() == 0  # the read's exposure was cancelled


@pytest.fixture
def time_limit(capfd):
    """time_limit(seconds): a block that ends the process, with every thread's traceback on its
    standard error, when it takes longer. A loop that keeps the interpreter lock would hold up
    any bound kept by another Python thread."""

    @contextlib.contextmanager
    def limited(seconds):
        with capfd.disabled():
            stderr = os.dup(2)  # the process's own, past the capture that ends with the process
        faulthandler.dump_traceback_later(seconds, exit=True, file=stderr)
        try:
            yield
        finally:
            faulthandler.cancel_dump_traceback_later()
            os.close(stderr)

    return limited


def test_a_driver_dropped_while_open_leaves_the_next_drivers_of_its_camera_whole(camera, open_camera, live_buffer,
                                                                                   time_limit):
    # Catches a driver freed while still linked among the drivers that hold a handle: the next
    # open or close that walks them reads freed memory (a crash, or a loop without end).
    dropped = open_camera(live=False)
    del dropped  # freed at once: the next drivers are likely to take its memory
    with time_limit(OVERLAP_WITHIN_S):
        first, second = KAVRINDriver(camera.id), KAVRINDriver(camera.id)
        first.open()  # the camera open already: the dropped driver's handle
        second.open()
        first.close()
        assert_gone(second, live_buffer, "Camera closed.")
        second.close()
        second.open()  # connected anew
        second.close()
    assert camera_status(camera) == CLOSED
