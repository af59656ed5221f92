import ctypes
import importlib
import os

LIBUSB_SPEED_SUPER = 4
LIBUSB_ERROR_NO_DEVICE = -4


class DeviceDescriptor(ctypes.Structure):
    _fields_ = [
        ("bLength", ctypes.c_uint8), ("bDescriptorType", ctypes.c_uint8), ("bcdUSB", ctypes.c_uint16),
        ("bDeviceClass", ctypes.c_uint8), ("bDeviceSubClass", ctypes.c_uint8),
        ("bDeviceProtocol", ctypes.c_uint8), ("bMaxPacketSize0", ctypes.c_uint8),
        ("idVendor", ctypes.c_uint16), ("idProduct", ctypes.c_uint16), ("bcdDevice", ctypes.c_uint16),
        ("iManufacturer", ctypes.c_uint8), ("iProduct", ctypes.c_uint8), ("iSerialNumber", ctypes.c_uint8),
        ("bNumConfigurations", ctypes.c_uint8),
    ]


def test_simulator_module_imports():
    mod = importlib.import_module("tovix_kavrin.kavrindriver")
    assert mod.__file__.startswith(os.environ["KAVRIN_PY_SIM"])


def test_device_added_from_python_is_on_the_bus(sim):
    dev = sim.sim_add_device(0x1618, 0xC184, 2, 3, 7, LIBUSB_SPEED_SUPER)
    assert dev > 0
    assert sim.sim_device_count() == 1

    # The same device as libusb shows it to the SDK.
    ctx = ctypes.c_void_p()
    assert sim.libusb_init(ctypes.byref(ctx)) == 0
    devices = ctypes.POINTER(ctypes.c_void_p)()
    sim.libusb_get_device_list.restype = ctypes.c_ssize_t
    assert sim.libusb_get_device_list(ctx, ctypes.byref(devices)) == 1
    desc = DeviceDescriptor()
    assert sim.libusb_get_device_descriptor(ctypes.c_void_p(devices[0]), ctypes.byref(desc)) == 0
    assert (desc.idVendor, desc.idProduct) == (0x1618, 0xC184)
    assert sim.libusb_get_bus_number(ctypes.c_void_p(devices[0])) == 2
    assert sim.libusb_get_device_address(ctypes.c_void_p(devices[0])) == 7
    assert sim.libusb_get_device_speed(ctypes.c_void_p(devices[0])) == LIBUSB_SPEED_SUPER

    # A scripted answer comes back byte for byte, and the request is logged.
    handle = ctypes.c_void_p()
    assert sim.libusb_open(ctypes.c_void_p(devices[0]), ctypes.byref(handle)) == 0
    sim.libusb_free_device_list(devices, 1)
    answer = bytes([0x12, 0x34, 0x56])
    assert sim.sim_script_control(dev, 0xC0, 0xCA, -1, -1, 0, answer, len(answer), 1) == 0
    logged = sim.sim_log_count()
    buf = ctypes.create_string_buffer(16)
    control = sim.libusb_control_transfer
    control.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint16,
                        ctypes.c_char_p, ctypes.c_uint16, ctypes.c_uint]
    assert control(handle, 0xC0, 0xCA, 0, 0, buf, 16, 5000) == 3
    assert buf.raw[:3] == answer
    assert sim.sim_log_count() == logged + 1

    # After a leave the device is gone from the bus and its handle answers NO_DEVICE.
    assert sim.sim_leave(dev) == 0
    assert sim.sim_device_count() == 0
    assert control(handle, 0xC0, 0xCA, 0, 0, buf, 16, 5000) == LIBUSB_ERROR_NO_DEVICE
    sim.libusb_close(handle)
    sim.libusb_exit(ctx)
