"""The line that a failed file command leaves on the next title screen, read
glyph by glyph: the expected pixels come from Allegro's own font, drawn by the
allegro_text helper (PIXSCOPE_TEXT_BIN), so every character of the line is
checked, not only those the title screen happens to show."""

import dataclasses
import functools
import os
import subprocess

import harness

TEXT_BIN = os.environ.get("PIXSCOPE_TEXT_BIN", "")

FAILURE_Y = 98
RED = (255, 0, 0)  # entry 1 of the desktop palette
SCREEN_COLUMNS = 80
CUT_MARK = "..."
PROGRAM_PREFIX = "pixscope: "


@functools.lru_cache(maxsize=None)
def allegro_text(text):
    """The rows of ink flags of a line as Allegro's font draws it."""
    result = subprocess.run([TEXT_BIN, text], capture_output=True, text=True,
                            timeout=harness.TIMEOUT)
    if result.returncode != 0:
        raise RuntimeError(f"allegro_text {text!r} failed: set PIXSCOPE_TEXT_BIN")
    lines = result.stdout.splitlines()
    w, h = (int(v) for v in lines[0].split())
    rows = lines[1 : 1 + h]
    if len(rows) != h or any(len(row) != w for row in rows):
        raise RuntimeError(f"allegro_text {text!r}: malformed output")
    return tuple(tuple(c == "#" for c in row) for row in rows)


def shown_text(line):
    """The line as the screen holds it: cut to 80 characters, the last three
    "..." when it is longer."""
    if len(line) <= SCREEN_COLUMNS:
        return line
    return line[: SCREEN_COLUMNS - len(CUT_MARK)] + CUT_MARK


def text_band_problem(screen, y, text, colour, background):
    """None when the rows of a line hold exactly the text centred on x = 320
    in the colour over the background; else the first character that is
    drawn wrong."""
    rows = allegro_text(text)
    left = 320 - len(rows[0]) // 2 if rows and rows[0] else 320
    for j, row in enumerate(rows):
        for x in range(screen.w):
            i = x - left
            ink = 0 <= i < len(row) and row[i]
            if screen.pixel(x, y + j) != (colour if ink else background):
                k = i // harness.FONT_W
                what = f"character {k} {text[k]!r}" if 0 <= k < len(text) else "outside the text"
                return f"row {y + j}, x {x}: {what} is not drawn as Allegro draws it"
    return None


def without_band(screen, y, h=harness.FONT_H, colour=harness.WHITE):
    """A copy of the screen with rows y..y+h-1 painted over."""
    planes = []
    for plane, c in zip((screen.r, screen.g, screen.b), colour):
        data = bytearray(plane)
        data[y * screen.w : (y + h) * screen.w] = bytes([c]) * (h * screen.w)
        planes.append(bytes(data))
    return dataclasses.replace(screen, r=planes[0], g=planes[1], b=planes[2])


def failure_title_problem(screen, line):
    """None for the title screen with its load selector and, under the title
    lines, the failure line in red (line without the program's name)."""
    problem = text_band_problem(screen, FAILURE_Y, shown_text(line), RED, harness.WHITE)
    if problem:
        return "the failure line: " + problem
    return harness.desktop_problem(without_band(screen, FAILURE_Y), harness.WHITE,
                                   harness.TITLE_TEXT, harness.LOAD_MESSAGE)


def wait_for_failure_title(viewer, line):
    """Waits for the title screen that reports the failure, fully drawn."""
    harness.wait_for(viewer, lambda s: failure_title_problem(s, line) or True,
                     f"the title screen reporting {line!r}")
    screen = harness.wait_for_selector(viewer, "the load selector")
    problem = failure_title_problem(screen, line)
    if problem:
        raise AssertionError(problem)
    return screen


def stderr_so_far(viewer):
    """What a running viewer has written to standard error."""
    with open(viewer.stderr_path, "rb") as f:
        return f.read().decode(errors="replace")


def wait_for_title_after(viewer, line=None):
    """The title screen after a command: reporting the line when the command
    failed, exactly as ever when it did not (line None)."""
    if line is None:
        return harness.wait_for_title(viewer)
    return wait_for_failure_title(viewer, line)
