"""The driver class and set_log_level without a camera: conversions, refusals and the fixed
error texts of calls on a driver that was never opened (the SDK refuses its empty handle)."""
import copy
import ctypes
import inspect
import os
import pickle
import tracemalloc
import types

import numpy as np
import pytest

from tovix_kavrin import kavrindriver
from tovix_kavrin.kavrindriver import Control, KAVRINDriver, set_log_level

U32_ERROR = 4294967295


class Number:
    """An object with an integer and a float conversion only."""

    def __init__(self, v):
        self.v = v

    def __int__(self):
        return int(self.v)

    def __float__(self):
        return float(self.v)


@pytest.fixture
def drv():
    return KAVRINDriver(b"KAVNONE-0")


@pytest.fixture
def level_passes(capfd):
    """Sets a level through the module and tells whether an SDK line of level 4 then passes."""
    sdk = ctypes.CDLL(kavrindriver.__file__)  # the module exports the C interface too
    sdk.OutputKAVRINDebug.argtypes = [ctypes.c_char_p]
    sdk.EnableKAVRINMessage.argtypes = [ctypes.c_bool]
    sdk.EnableKAVRINMessage(True)

    def passes(level):
        set_log_level(level)
        capfd.readouterr()
        sdk.OutputKAVRINDebug(b"level probe")
        return "level probe" in capfd.readouterr().err

    yield passes
    set_log_level(4)


def test_set_log_level_passes_the_low_eight_bits(level_passes):
    # Catches a level that is clamped, parsed from text or rounded instead of truncated.
    for level, passes in [(3, False), (260, True), (259, False), (255, True), (4.9, True), (3.9, False),
                          (Number(4), True), (True, False)]:
        assert level_passes(level) is passes, level
    for bad, error in [(-1, OverflowError), (4294967296, OverflowError), ("4", TypeError), (None, TypeError)]:
        with pytest.raises(error):
            set_log_level(bad)
    assert set_log_level(log_level=4) is None
    with pytest.raises(TypeError):
        set_log_level()
    with pytest.raises(TypeError):
        set_log_level(4, log_level=4)


@pytest.mark.parametrize("cam_id", ["KAVNONE-0", bytearray(b"KAVNONE-0"), None, type("B", (bytes,), {})(b"x")])
def test_constructor_takes_exactly_bytes(cam_id):
    # Catches an identifier accepted from a str, a buffer or a bytes subclass.
    with pytest.raises(TypeError):
        KAVRINDriver(cam_id)


def test_constructor_bounds_the_identifier():
    # Catches an identifier that overruns the 32-byte field: 31 bytes fit, 32 are refused,
    # and the bytes after a NUL do not count.
    KAVRINDriver(b"x" * 31)
    KAVRINDriver(cam_id=b"x" * 31 + b"\0" + b"y" * 100)
    with pytest.raises(ValueError):
        KAVRINDriver(b"x" * 32)
    with pytest.raises(TypeError):
        KAVRINDriver()


def test_fields_are_hidden_and_no_attribute_can_be_added(drv):
    # Catches an instance dictionary or exposed fields.
    with pytest.raises(AttributeError):
        drv.cam_id
    with pytest.raises(AttributeError):
        drv._device
    with pytest.raises(AttributeError):
        drv.extra = 1


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda d: d.get_effective_area(), "Could not fetch effective area."),
        (lambda d: d.get_overscan_area(), "Could not fetch overscan area."),
        (lambda d: d.get_chip_info(), "Could not fetch chip info."),
        (lambda d: d.set_param(Control.CONTROL_GAIN, 30), "Could not set parameter Control.CONTROL_GAIN to 30.000000."),
        (lambda d: d.set_param(types.SimpleNamespace(value=(1030,)), -0.25),
         "Could not set parameter namespace(value=(1030,)) to -0.250000."),
        (lambda d: d.set_temperature(-10), "Could not set temperature to -10.000000 \u00b0C"),
        (lambda d: d.set_resolution(0, 0, 1920, 1080), "Could not set resolution to 1920x1080 at 0,0."),
        (lambda d: d.set_resolution(x=2.9, y=Number(1), width=1920.5, height=1080),
         "Could not set resolution to 1920x1080 at 2,1."),
        (lambda d: d.set_bin_mode(2, 3), "Could not set binning to 2x3."),
        (lambda d: d.set_bits_mode(16), "Could not set bpp to 16."),
        (lambda d: d.set_bits_mode(4294967295), "Could not set bpp to 4294967295."),
        (lambda d: d.cancel_exposure(), "Could not cancel exposure."),
        (lambda d: d.begin_live(), "Could not start live mode."),
        (lambda d: d.open(), "Could not open camera."),
        (lambda d: d.open(live=1), "Could not open camera."),
        (lambda d: d.get_live_frame(None), "Buffer too small for live frame."),
        (lambda d: d.get_live_frame(bytearray(1024)), "Buffer too small for live frame."),
    ],
)
def test_failing_calls_raise_their_fixed_text(drv, call, text):
    # Catches a wrong or missing message, an SDK failure that passes unnoticed, and an
    # exception that does not carry the SDK's reason.
    with pytest.raises(ValueError) as failure:
        call(drv)
    assert str(failure.value) == text
    notes = getattr(failure.value, "__notes__", [])
    # No camera is listed under the driver's identifier: the SDK names that as the open's reason.
    reason = "SDK last error: no camera has the identifier " if text == "Could not open camera." else "SDK last error: "
    assert len(notes) == 1 and notes[0].startswith(reason)


def test_the_note_is_the_reason_of_the_failing_call_and_the_c_library_reads_it_too(drv):
    # Catches a note that repeats an earlier call's error, and a module with an SDK of its
    # own beside the C library (two last errors, two device tables, two libusb contexts).
    sdk = ctypes.CDLL(os.environ["KAVRIN_LIB"])
    sdk.GetKAVRINLastError.restype = ctypes.c_char_p
    sdk.PutLastErrorInfo.argtypes = [ctypes.c_char_p]
    sdk.PutLastErrorInfo(b"an earlier failure")
    with pytest.raises(ValueError) as failure:
        drv.set_param(Control.CONTROL_GAIN, 30)
    assert failure.value.__notes__ == ["SDK last error: handle to index error"]
    assert sdk.GetKAVRINLastError() == b"handle to index error"
    with open("/proc/self/maps") as maps:
        mapped = {line.split()[-1] for line in maps if "libkavrin" in line}
    assert mapped == {os.path.realpath(os.environ["KAVRIN_LIB"])}


def test_signatures_show_the_annotations():
    # Catches the control, value and temperature parameters without their annotations, and
    # methods that no longer take their arguments by keyword.
    shown = {
        "is_control_available": "(self, /, control: 'Control')",
        "get_param": "(self, /, param: 'Control')",
        "set_param": "(self, /, param: 'Control', value: 'float')",
        "set_temperature": "(self, /, temperature: 'float')",
    }
    for name, signature in shown.items():
        assert str(inspect.signature(getattr(KAVRINDriver, name))) == signature
    drv = KAVRINDriver(b"KAVNONE-0")
    assert drv.is_control_available(control=Control.CAM_COLOR) is False
    assert drv.get_param(param=Control.CONTROL_GAIN) == 4294967295.0
    with pytest.raises(ValueError, match="Could not set parameter Control.CONTROL_GAIN to 1.500000."):
        drv.set_param(value=1.5, param=Control.CONTROL_GAIN)
    with pytest.raises(TypeError):
        drv.set_param(Control.CONTROL_GAIN)


def test_unchecked_results_and_calls_that_succeed_on_an_unknown_handle(drv):
    # Catches raising where the SDK's error value is the answer, and a failing close or
    # live stop of a driver that was never opened.
    assert drv.get_mem_length() == U32_ERROR
    assert drv.get_param(Control.CONTROL_GAIN) == 4294967295.0
    assert drv.is_control_available(Control.CONTROL_GAIN) is False
    assert drv.expose_single_frame() == U32_ERROR
    assert drv.get_time_remaining() == U32_ERROR
    assert drv.get_status() == 0
    assert drv.close() is None
    assert drv.stop_live() is None


@pytest.mark.parametrize(
    "call, error",
    [
        # Unsigned 32-bit arguments: range and integer conversion, never text.
        (lambda d: d.set_bin_mode(-1, 1), OverflowError),
        (lambda d: d.set_bin_mode(1, 4294967296), OverflowError),
        (lambda d: d.set_bits_mode("16"), TypeError),
        (lambda d: d.set_resolution(0, None, 1, 1), TypeError),
        # Real arguments: the value is converted before the control.
        (lambda d: d.set_temperature("5"), TypeError),
        (lambda d: d.set_param(object(), "x"), TypeError),
        # Controls: anything with value[0] in range; text only where int() is applied first.
        (lambda d: d.set_param(object(), 1.0), AttributeError),
        (lambda d: d.get_param(types.SimpleNamespace(value=6)), TypeError),
        (lambda d: d.get_param(types.SimpleNamespace(value=("6",))), TypeError),
        (lambda d: d.get_param(types.SimpleNamespace(value=(2 ** 32,))), OverflowError),
        (lambda d: d.is_control_available(types.SimpleNamespace(value=(-1,))), OverflowError),
        (lambda d: d.is_control_available(types.SimpleNamespace(value=("six",))), ValueError),
        # Argument lists: count, unknown keyword, given twice.
        (lambda d: d.close(1), TypeError),
        (lambda d: d.set_bin_mode(1), TypeError),
        (lambda d: d.open(live=True, mode=1), TypeError),
        (lambda d: d.set_bin_mode(1, 2, x=1), TypeError),
        (lambda d: d.get_live_frame(), TypeError),
    ],
)
def test_refused_arguments(drv, call, error):
    # Catches a conversion that parses text, wraps instead of refusing, or takes arguments in
    # another order than given.
    with pytest.raises(error):
        call(drv)


def test_numeric_text_is_taken_only_as_the_control_of_is_control_available(drv):
    # Catches int() applied where it must not be, or missing where it must be.
    assert drv.is_control_available(types.SimpleNamespace(value=("6",))) is False
    assert drv.is_control_available(control=types.SimpleNamespace(value=[6.7])) is False


def test_open_evaluates_live_after_opening(drv):
    # Catches an exception of the truth test that is swallowed or comes before the open.
    class Bad:
        def __bool__(self):
            raise RuntimeError("no truth")

    with pytest.raises(RuntimeError, match="no truth"):
        drv.open(Bad())


@pytest.mark.parametrize(
    "buffer, error",
    [
        (b"\0" * 64, BufferError),
        (memoryview(bytearray(64)).toreadonly(), BufferError),
        (np.zeros((8, 8), np.uint8), ValueError),
        (np.zeros(64, np.int8), ValueError),
        (np.zeros(64, np.uint16), ValueError),
        (np.zeros(128, np.uint8)[::2], ValueError),
        ([0] * 64, TypeError),
    ],
)
def test_live_buffers_of_the_wrong_kind_are_refused_before_anything_else(drv, buffer, error):
    # Catches a buffer that is read-only, of another shape, item or stride taken as bytes.
    with pytest.raises(error):
        drv.get_live_frame(buffer)


def test_a_subclass_cannot_shrink_the_live_buffer_check():
    # Catches a live buffer checked only against an overridden get_mem_length: the SDK would
    # write its frame past the buffer's end.
    class Small(KAVRINDriver):
        def get_mem_length(self):
            return 4

    small = Small(b"KAVNONE-0")
    with pytest.raises(ValueError, match="Buffer too small for live frame."):
        small.get_live_frame(bytearray(4))


def test_pickling_and_copying_are_refused(drv):
    # Catches a driver copied with its handle, or rebuilt from a pickle.
    for action in (pickle.dumps, copy.copy, copy.deepcopy, lambda d: d.__setstate__(None)):
        with pytest.raises(TypeError):
            action(drv)



def test_single_frame_of_a_driver_not_open_fails_without_allocating(drv):
    # Catches an array sized by the SDK's error value (4294967295 elements, 8 GB) for a read
    # that cannot succeed.
    tracemalloc.start()
    try:
        with pytest.raises(ValueError, match=r"^Could not fetch image data\.$"):
            drv.get_single_frame()
        assert tracemalloc.get_traced_memory()[1] < 1024 * 1024
    finally:
        tracemalloc.stop()
