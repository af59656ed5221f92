"""The Python example as a user meets it on a computer without a camera."""
import os
import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples" / "single_frame.py"


def test_the_example_says_only_its_answer(tmp_path):
    # Catches an example that leaves the SDK's start-up log lines on standard error before its
    # answer: quieted before the start, only the quieting call's own line is there.
    env = dict(os.environ, PYTHONPATH=os.environ["KAVRIN_PY_PROD"], HOME=str(tmp_path))
    run = subprocess.run([sys.executable, str(EXAMPLE), "20000", "frame.pgm"], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stdout) == (1, "")
    *log, answer = run.stderr.splitlines()
    assert answer == "No camera attached."
    assert len(log) == 1 and "SetKAVRINLogLevel" in log[0], log
    assert not (tmp_path / "frame.pgm").exists()
