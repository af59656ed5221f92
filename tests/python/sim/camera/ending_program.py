"""A program that ends while a daemon thread of its own is inside get_single_frame(), which the
tests run as a process of its own: `ending_program.py HOW`.

  exposure       the thread waits for a long exposure; the main thread returns
  frames         the thread reads short frames in a loop; the program runs until Ctrl-C
  frames-atexit  the same, with the driver's close() registered with atexit (the thread
                 reads on after it, each read failing at once)

Standard output is a pipe, so what the program prints stays in its buffer until the interpreter
flushes it at its end. The program prints READY (flushed) once its thread's first read
returned, and LAST (not flushed) as the last thing it does."""
import atexit
import sys
import threading
import time

from simulator import plug_camera
from tovix_kavrin.kavrindriver import Control, KAVRINDriver, set_log_level

READY, LAST = "reading frames", "the program's last line"
LONG_EXPOSURE_US = 1e10  # about 3 hours: far longer than the test clock lets pass meanwhile
WINDOW = (0, 0, 64, 48)
WITHIN_S = 60  # bound of the waits for the thread


def main(how):
    set_log_level(0)  # standard error keeps what the program's end says
    helper, device, ident, _ = plug_camera()
    drv = KAVRINDriver(ident)
    drv.open()
    drv.set_bits_mode(16)
    drv.set_resolution(*WINDOW)
    assert helper.pycam_send(device, WINDOW[2], WINDOW[3], 16) == 0
    drv.set_param(Control.CONTROL_EXPOSURE, LONG_EXPOSURE_US if how == "exposure" else 1000)
    if how == "frames-atexit":
        atexit.register(drv.close)
    reading, read_once = threading.Event(), threading.Event()

    def read():
        while True:
            drv.expose_single_frame()
            reading.set()
            try:
                drv.get_single_frame()
            except ValueError:
                pass  # closed at exit
            read_once.set()

    threading.Thread(target=read, daemon=True).start()
    assert reading.wait(WITHIN_S)
    if how == "exposure":
        time.sleep(0.1)  # the read waits for the exposure by then
        assert not read_once.is_set()
        print(LAST)
        return
    assert read_once.wait(WITHIN_S)
    try:
        print(READY, flush=True)  # Ctrl-C may come as soon as it is out
        while True:
            time.sleep(0.01)
    finally:
        print(LAST)


if __name__ == "__main__":
    main(sys.argv[1])
