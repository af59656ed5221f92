"""One single frame from the first camera, written as a 16-bit PGM file, then a short live loop.

    /usr/bin/python3 single_frame.py EXPOSURE_US OUTPUT.pgm [--region X Y WIDTH HEIGHT]
                                     [--live-frames N]

Opens the first camera the SDK lists in single-frame mode at 16 bits (on the region given, else
the camera's own), exposes one frame for EXPOSURE_US microseconds and writes it as a binary PGM
(P5, maxval 65535, samples most significant byte first). Then it opens the camera again in live
mode with the same settings, reads N live frames (default 50) and prints how many came, at what
rate, and how many the stream dropped. The module does not number the frames, so the drops are
estimated from the gaps between arrivals: a gap of about k typical frame intervals stands for
k - 1 frames that never reached the loop.
"""
import argparse
import sys
import time

import numpy as np

from tovix_kavrin.kavrindriver import Control, KAVRINDriver, set_log_level

LIVE_WAIT_S = 10.0  # how long the live loop waits for a frame, beyond the exposure


def configure(cam, args):
    """Depth, region and exposure: the same for both openings. A camera without 16-bit frames
    refuses the depth with a ValueError that names the reason."""
    cam.set_bits_mode(16)
    if args.region:
        cam.set_resolution(*args.region)
    cam.set_param(Control.CONTROL_EXPOSURE, args.exposure_us)


def write_pgm(path, frame):
    """A (height, width) array of samples as a P5 file of 16-bit big-endian samples."""
    height, width = frame.shape
    with open(path, "wb") as out:
        out.write(b"P5\n%d %d\n65535\n" % (width, height))
        out.write(frame.astype(">u2").tobytes())


def single_frame(cam_id, args):
    cam = KAVRINDriver(cam_id)
    cam.open()
    try:
        configure(cam, args)
        cam.expose_single_frame()
        frame = cam.get_single_frame()  # uint16, (height, width); (height, width, 3) in colour
    finally:
        cam.close()
    if frame.ndim != 2:
        sys.exit(f"a frame of shape {frame.shape} does not fit a grey PGM")
    write_pgm(args.output, frame)
    print(f"{args.output}: {frame.shape[1]}x{frame.shape[0]}, exposure {args.exposure_us:.0f} us")


def live_loop(cam_id, args):
    cam = KAVRINDriver(cam_id)
    cam.open(live=True)
    try:
        configure(cam, args)
        buffer = np.zeros(cam.get_mem_length(), np.uint8)  # one buffer for every frame
        cam.begin_live()
        arrivals = []
        bound = LIVE_WAIT_S + args.exposure_us / 1e6
        last = time.monotonic()
        while len(arrivals) < args.live_frames:
            got = cam.get_live_frame(buffer)  # never waits: None while no frame is complete
            now = time.monotonic()
            if got is None:
                if now - last > bound:
                    sys.exit(f"no live frame within {bound:.0f} s")
                time.sleep(0.001)
                continue
            width, height, bits, channels = got
            arrivals.append(now)
            last = now
        cam.stop_live()
    finally:
        cam.close()
    gaps = np.diff(arrivals)
    dropped = 0
    if len(gaps) >= 2:
        typical = np.median(gaps)
        if typical > 0:
            dropped = int(np.maximum(np.rint(gaps / typical) - 1, 0).sum())
    seconds = arrivals[-1] - arrivals[0] if len(arrivals) > 1 else 0.0
    rate = (len(arrivals) - 1) / seconds if seconds > 0 else 0.0
    print(f"live: {len(arrivals)} frames of {width}x{height} at {bits} bits, {rate:.1f} frames/s, "
          f"{dropped} dropped (estimated from the gaps)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("exposure_us", type=float, help="exposure in microseconds")
    parser.add_argument("output", help="the PGM file to write")
    parser.add_argument("--region", type=int, nargs=4, metavar=("X", "Y", "WIDTH", "HEIGHT"))
    parser.add_argument("--live-frames", type=int, default=50, metavar="N")
    args = parser.parse_args()
    if not args.exposure_us > 0 or args.live_frames < 1:
        parser.error("the exposure and the number of live frames must be above 0")

    # The SDK echoes its log lines to standard error unless told otherwise: quieted before it
    # starts, it says nothing beyond this call's own line.
    set_log_level(0)
    ids = KAVRINDriver.list_devices()  # starts the SDK and finds the cameras
    if not ids:
        sys.exit("No camera attached.")
    single_frame(ids[0], args)
    live_loop(ids[0], args)


if __name__ == "__main__":
    main()
