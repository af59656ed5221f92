"""The README's Python walk-through, run as written against the simulated camera.

The code blocks of the README's section "Using the SDK from Python" run in order in one
namespace, as a user types them into one interpreter. Each line whose comment starts with
"# ->" states what it prints; the test holds the lines to it, and the frames to the pixels the
camera sent."""
import ast
import pathlib
import re
import sys

import numpy as np

README = pathlib.Path(__file__).resolve().parents[4] / "README.md"
SECTION = "## Using the SDK from Python"
ENDLESS = 2**64 - 1  # the simulated camera's endless stream


def walk_through():
    """The section's Python blocks, in order."""
    text = README.read_text()
    start = text.index("\n" + SECTION + "\n")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    return re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)


def constant_args(code, method):
    """The constant arguments of every call of `method` in `code`."""
    calls = [n for n in ast.walk(ast.parse(code))
             if isinstance(n, ast.Call) and isinstance(n.func, ast.Attribute) and n.func.attr == method]
    return [tuple(ast.literal_eval(a) for a in call.args) for call in calls]


def test_the_readme_walk_through_runs_as_written(camera):
    # Catches a README whose Python walk-through no longer runs against the module (a method
    # renamed, an argument or a result changed), or whose stated outputs, frame shapes and
    # error notes differ from what the module gives.
    blocks = walk_through()
    assert len(blocks) >= 2, f"the README's '{SECTION}' lost its walk-through"
    # The generic simulated camera sends the window it is told (a real camera follows the
    # region the SDK sets): the one region and depth the walk-through asks for.
    regions = {r for b in blocks for r in constant_args(b, "set_resolution")}
    depths = {d for b in blocks for d in constant_args(b, "set_bits_mode")}
    assert len(regions) == 1 and len(depths) == 1, (regions, depths)
    (x, y, width, height), = regions
    (bits,), = depths
    camera.send(width, height, bits)

    printed = {}

    def record(*args, sep=" ", end="\n", file=None, flush=False):
        frame = sys._getframe(1)
        printed.setdefault((frame.f_code.co_filename, frame.f_lineno), []).append(sep.join(map(str, args)))

    namespace = {"__name__": "__main__", "print": record}
    try:
        for number, code in enumerate(blocks):
            if number > 0:
                camera.stream(ENDLESS)  # live video: the generic camera streams by itself
            exec(compile(code, f"README block {number}", "exec"), namespace)
            for lineno, line in enumerate(code.splitlines(), 1):
                if "# ->" in line:
                    stated = line.split("# ->", 1)[1].strip()
                    assert printed.get((f"README block {number}", lineno)) == [stated], (number, line)
    finally:
        camera.quiet()

    want = camera.expected(width, height, bits=bits)
    assert np.array_equal(namespace["frame"], want)  # the single frame: the camera's pixels
    assert np.array_equal(namespace["image"], want)  # the last live frame too
