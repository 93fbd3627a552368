"""The line that a failed file command leaves on the next title screen, read
glyph by glyph against Allegro's own font (screens.text_problem), with the
rest of the screen exactly the title screen of every turn."""

import dataclasses

import harness
from screens import FONT_H, RED, SCREEN_CENTRE_X, WHITE, plain, text_cells, text_problem
from texts import FAILURE_Y, LOAD_MESSAGE, TITLE_LINES

SCREEN_COLUMNS = 80
CUT_MARK = "..."


def shown_text(line):
    """The line as the screen holds it: cut to 80 characters, the last three
    "..." when it is longer."""
    if len(line) <= SCREEN_COLUMNS:
        return line
    return line[: SCREEN_COLUMNS - len(CUT_MARK)] + CUT_MARK


def failure_band_problem(screen, line):
    """None when the failure line's rows hold exactly the line, centred, red
    glyph by glyph on white; else what is wrong."""
    text = shown_text(line)
    left, right = text_cells(len(text))
    for y in range(FAILURE_Y, FAILURE_Y + FONT_H):
        if not (plain(screen, y, 0, max(left, 0), WHITE) and plain(screen, y, right, screen.w, WHITE)):
            return f"row {y} has ink outside the failure line"
        if any(screen.pixel(x, y) not in (WHITE, RED) for x in range(left, right)):
            return f"row {y} of the failure line is not red on white"
    return text_problem(screen, FAILURE_Y, text, SCREEN_CENTRE_X, lambda c: c == RED)


def without_band(screen, y, h=FONT_H, colour=WHITE):
    """A copy of the screen with rows y..y+h-1 painted over."""
    planes = []
    for plane, c in zip((screen.r, screen.g, screen.b), colour):
        data = bytearray(plane)
        data[y * screen.w : (y + h) * screen.w] = bytes([c]) * (h * screen.w)
        planes.append(bytes(data))
    return dataclasses.replace(screen, r=planes[0], g=planes[1], b=planes[2])


def failure_title_problem(screen, line):
    """None for the title screen with its load selector and the failure line
    (without the program's name) under the title lines."""
    if (screen.w, screen.h) != (640, 480):
        return f"window is {screen.w}x{screen.h}"
    problem = failure_band_problem(screen, line)
    if problem:
        return "the failure line: " + problem
    return harness.desktop_problem(without_band(screen, FAILURE_Y), WHITE, TITLE_LINES,
                                   LOAD_MESSAGE)


def wait_for_failure_title(viewer, line):
    """Waits for the title screen that reports the failure, fully drawn."""
    harness.wait_for(viewer, lambda s: failure_title_problem(s, line) or True,
                     f"the title screen reporting {line!r}")
    screen = harness.wait_for_selector(viewer, "the load selector")
    problem = failure_title_problem(screen, line)
    if problem:
        raise AssertionError(problem)
    return screen


def wait_for_title_after(viewer, line=None):
    """The title screen after a command: reporting the line when the command
    failed, exactly as ever when it did not (line None)."""
    if line is None:
        return harness.wait_for_title(viewer)
    return wait_for_failure_title(viewer, line)


def stderr_so_far(viewer):
    """What a running viewer has written to standard error."""
    with open(viewer.stderr_path, "rb") as f:
        return f.read().decode(errors="replace")
