"""Programs that end while a daemon thread is inside a frame read, each run as a process of its
own (ending_program.py): their end is theirs."""
import os
import pathlib
import select
import signal
import subprocess
import sys
import time

import pytest

from ending_program import LAST, READY

PROGRAM = pathlib.Path(__file__).with_name("ending_program.py")
SIMULATOR = PROGRAM.parents[1]  # simulator.py
RUNS = 3  # runs of each program, side by side: a fault showed in most runs or every run
WITHIN_S = 120  # bound of every wait for a program (under the sanitizer they start slowly)


def started(how):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(SIMULATOR), env.get("PYTHONPATH")) if p)
    return subprocess.Popen([sys.executable, str(PROGRAM), how], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, text=True)


def wait_ready(program):
    """Waits until `program` prints READY (or ends): its thread reads frames by then."""
    deadline = time.monotonic() + WITHIN_S
    while time.monotonic() < deadline:
        if select.select([program.stdout], [], [], deadline - time.monotonic())[0]:
            return program.stdout.readline() == READY + "\n"
    return False


@pytest.mark.parametrize(
    "how, interrupted",
    [
        ("exposure", False),  # the main thread returns while the read waits for a long exposure
        ("frames", True),  # Ctrl-C while the thread reads short frames in a loop
        ("frames-atexit", True),  # the same, the camera closed by an atexit handler
    ],
)
def test_a_program_ends_as_it_says_while_a_daemon_thread_reads_a_frame(how, interrupted):
    # Catches a frame read whose helper thread is destroyed while it runs when the interpreter
    # ends the daemon thread waiting for it (pthread_exit unwinds the read's frames): the
    # process aborted ("terminate called without an active exception", status 134) and the
    # interpreter's end, with the output it had still to flush, never came.
    programs = [started(how) for _ in range(RUNS)]
    try:
        if interrupted:
            for program in programs:
                assert wait_ready(program), program.communicate(timeout=WITHIN_S)
                program.send_signal(signal.SIGINT)
        for program in programs:
            out, err = program.communicate(timeout=WITHIN_S)
            # An uncaught KeyboardInterrupt ends the interpreter by the signal itself.
            assert program.returncode == (-signal.SIGINT if interrupted else 0), err
            assert out.splitlines()[-1:] == [LAST], (out, err)
            assert "Fatal Python error" not in err and "terminate called" not in err, err
    finally:
        for program in programs:
            if program.poll() is None:
                program.kill()
                program.communicate()
