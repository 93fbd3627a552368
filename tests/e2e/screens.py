"""Screens as the window shows them, and what the tests read from them.

Screens are what xwd gives back: width, height and three planes of 8-bit red,
green and blue. Text is compared glyph by glyph with Allegro's own 8x8 font,
as tests/support/dump_glyphs prints it.
"""

import dataclasses
import functools
import struct
import subprocess

from images import expand6
from settings import DUMP_GLYPHS, TIMEOUT

DESKTOP_SIZE = (640, 480)
SCREEN_CENTRE_X = 320

# The selector at its classic size, centred on the 640x480 desktop screen:
# the outline of its box (left, top, right, bottom), shadow excluded.
SELECTOR_BOX = (167, 145, 470, 332)
# The band of the selector's message line, inside the box, and where the
# selector centres the message in it: on the middle of the box's 304 pixels.
SELECTOR_MESSAGE_ROWS = (150, 162)
SELECTOR_MESSAGE_TOP = 153
SELECTOR_MESSAGE_CENTRE_X = (SELECTOR_BOX[0] + SELECTOR_BOX[2] + 1) // 2
# The band of the selector's path field.
SELECTOR_PATH_ROWS = (170, 184)

# Entries 0, 1 and 15 of the desktop palette.
WHITE = (255, 255, 255)
RED = (255, 0, 0)
BLACK = (0, 0, 0)
FONT_W = 8
FONT_H = 8


def screen_colour(entry):
    """The 8-bit colour that Allegro shows for a palette entry."""
    return tuple(expand6(c) for c in entry)


# --- screens --------------------------------------------------------------


@dataclasses.dataclass
class Screen:
    w: int
    h: int
    r: bytes
    g: bytes
    b: bytes

    def pixel(self, x, y):
        i = y * self.w + x
        return (self.r[i], self.g[i], self.b[i])


XWD_FIELDS = 25
ZPIXMAP = 2
XWD_COLOUR_SIZE = 12


def parse_xwd(data):
    """A ZPixmap XWD dump of 24 or 32 bits per pixel, with byte-sized masks."""
    header = struct.unpack_from(">%dI" % XWD_FIELDS, data)
    header_size, _, pixmap_format, _, w, h = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks, ncolours = header[14:17], header[19]
    if pixmap_format != ZPIXMAP or bits_per_pixel not in (24, 32):
        raise ValueError("xwd: only 24/32-bit ZPixmap dumps are read")
    step = bits_per_pixel // 8
    start = header_size + ncolours * XWD_COLOUR_SIZE
    rows = data[start : start + bytes_per_line * h]
    if bytes_per_line != w * step:
        rows = b"".join(rows[y * bytes_per_line : y * bytes_per_line + w * step] for y in range(h))
    if len(rows) != w * h * step:
        raise ValueError("xwd: dump cut short")
    planes = []
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            raise ValueError("xwd: colour masks must be whole bytes")
        index = shift // 8 if byte_order == 0 else step - 1 - shift // 8
        planes.append(rows[index::step])
    return Screen(w, h, *planes)


def render(w, h, pixels, pal, screen_w=None, screen_h=None):
    """The screen that shows w x h palette indices at the top left of a screen
    of the given size; the rest of the screen keeps colour 0."""
    screen_w, screen_h = screen_w or w, screen_h or h
    if (w, h) != (screen_w, screen_h):
        full = bytearray(screen_w * screen_h)
        for y in range(h):
            full[y * screen_w : y * screen_w + w] = pixels[y * w : (y + 1) * w]
        pixels = bytes(full)
    planes = []
    for c in range(3):
        table = bytes(expand6(entry[c]) for entry in pal)
        planes.append(pixels.translate(table))
    return Screen(screen_w, screen_h, *planes)


def render_image(image, screen_size=None, pal=None):
    sw, sh = screen_size or (image.w, image.h)
    return render(image.w, image.h, image.pixels, pal or image.pal, sw, sh)


def first_difference(actual, expected):
    """(x, y) of the first pixel, row by row, where two same-sized screens differ."""
    w = actual.w
    for y in range(actual.h):
        row = slice(y * w, (y + 1) * w)
        if any(a[row] != e[row] for a, e in zip((actual.r, actual.g, actual.b),
                                                  (expected.r, expected.g, expected.b))):
            x = next(x for x in range(w) if actual.pixel(x, y) != expected.pixel(x, y))
            return x, y
    return None


def difference(actual, expected):
    """None when two screens are equal, else a short description."""
    if actual is None:
        return "no window to read"
    if (actual.w, actual.h) != (expected.w, expected.h):
        return f"window is {actual.w}x{actual.h}, expected {expected.w}x{expected.h}"
    if (actual.r, actual.g, actual.b) == (expected.r, expected.g, expected.b):
        return None
    x, y = first_difference(actual, expected)
    n = actual.w * actual.h
    diff = 0
    for a, e in zip((actual.r, actual.g, actual.b), (expected.r, expected.g, expected.b)):
        diff |= int.from_bytes(a, "little") ^ int.from_bytes(e, "little")
    wrong = n - diff.to_bytes(n, "little").count(0)
    return (f"{wrong} pixels differ; first at ({x}, {y}): "
            f"{actual.pixel(x, y)} instead of {expected.pixel(x, y)}")


def write_ppm(path, screen):
    rgb = bytearray(3 * screen.w * screen.h)
    rgb[0::3], rgb[1::3], rgb[2::3] = screen.r, screen.g, screen.b
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (screen.w, screen.h) + rgb)


def ink_box(screen, x0, y0, x1, y1, background):
    """Bounding box (left, top, right, bottom; inclusive) of pixels in the
    rectangle that differ from the background, or None."""
    box = None
    for y in range(y0, y1):
        for x in range(x0, x1):
            if screen.pixel(x, y) != background:
                if box is None:
                    box = [x, y, x, y]
                box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    return box


def text_cells(n, cx=SCREEN_CENTRE_X):
    """The x range [left, right) of n characters of the 8-pixel font centred on cx."""
    return cx - n * FONT_W // 2, cx - n * FONT_W // 2 + n * FONT_W


@functools.lru_cache(maxsize=None)
def allegro_glyphs():
    """Allegro's own 8x8 font: character to its cell as 64 flags, row by
    row. dump_glyphs prints a code and eight rows of two hex digits per
    character, the leftmost pixel in the highest bit."""
    result = subprocess.run([DUMP_GLYPHS], capture_output=True, text=True, timeout=TIMEOUT)
    if result.returncode != 0 or not result.stdout:
        raise RuntimeError(f"{DUMP_GLYPHS or 'PIXSCOPE_DUMP_GLYPHS'} printed no glyphs: "
                           f"{result.stderr.strip()}")
    glyphs = {}
    for line in result.stdout.splitlines():
        code, *rows = line.split()
        glyphs[chr(int(code))] = tuple(bool(int(row, 16) >> (FONT_W - 1 - i) & 1)
                                       for row in rows for i in range(FONT_W))
    return glyphs


def glyph(screen, x, y, is_ink):
    """The 8x8 cell at (x, y) as a tuple of 64 flags, row by row; pixels
    outside the screen count as no ink."""
    return tuple(0 <= x + i < screen.w and 0 <= y + j < screen.h
                 and is_ink(screen.pixel(x + i, y + j))
                 for j in range(FONT_H) for i in range(FONT_W))


def misdrawn_characters(screen, left, y, text, is_ink):
    """The characters (index, character) of a line of text starting at
    (left, y) whose cells do not hold Allegro's glyph for them."""
    font = allegro_glyphs()
    return [(k, c) for k, c in enumerate(text)
            if glyph(screen, left + k * FONT_W, y, is_ink) != font[c]]


def text_problem(screen, y, text, cx, is_ink):
    """None when a line centred on cx is drawn as Allegro draws the text,
    else what differs."""
    wrong = misdrawn_characters(screen, text_cells(len(text), cx)[0], y, text, is_ink)
    if not wrong:
        return None
    shown = ", ".join(f"{c!r} at {k}" for k, c in wrong[:5])
    return f"{text!r} at y = {y} is not drawn as such ({len(wrong)} cells differ: {shown})"


def selector_visible(screen):
    """Whether the file selector's box is on a 640x480 screen: its outline is
    black all round, around a face that is not (a new window is black all
    over for a moment before anything is drawn on it)."""
    if screen is None or (screen.w, screen.h) != DESKTOP_SIZE:
        return False
    left, top, right, bottom = SELECTOR_BOX
    if screen.pixel(left + 1, top + 1) == BLACK:
        return False
    for x in range(left, right + 1):
        if screen.pixel(x, top) != BLACK or screen.pixel(x, bottom) != BLACK:
            return False
    for y in range(top, bottom + 1):
        if screen.pixel(left, y) != BLACK or screen.pixel(right, y) != BLACK:
            return False
    return True


def selector_message_problem(screen, message):
    """None when the selector's message line holds exactly the message, in
    black on white, where the selector centres it; else what is wrong."""
    left, _, right, _ = SELECTOR_BOX
    top = SELECTOR_MESSAGE_TOP
    x0, x1 = text_cells(len(message), SELECTOR_MESSAGE_CENTRE_X)
    for y in range(*SELECTOR_MESSAGE_ROWS):
        cells = (x0, x1) if top <= y < top + FONT_H else (x0, x0)
        if not (plain(screen, y, left + 2, cells[0], WHITE)
                and plain(screen, y, cells[1], right - 1, WHITE)):
            return f"the selector's message line has ink outside {message!r}"
    return text_problem(screen, top, message, SELECTOR_MESSAGE_CENTRE_X, lambda c: c == BLACK)


def plain(screen, y, x0, x1, colour):
    """Whether pixels x0..x1-1 of row y all have the colour."""
    if x1 <= x0:
        return True
    i0, i1 = y * screen.w + x0, y * screen.w + x1
    return all(plane[i0:i1] == bytes([c]) * (x1 - x0)
               for plane, c in zip((screen.r, screen.g, screen.b), colour))


def free_runs(screen, y):
    """The runs of row y that lie outside the selector box and its shadow."""
    left, top, right, bottom = SELECTOR_BOX
    if top <= y <= bottom + 1:
        return [(0, left), (right + 2, screen.w)]
    return [(0, screen.w)]


def check_desktop_lines(screen, background, lines):
    """Problems with a desktop screen: the background everywhere outside the
    selector except black text, glyph by glyph as Allegro draws it, in each
    line (y, text) centred on the screen. Returns a list of problems (empty:
    fine)."""
    problems = []
    for y in range(screen.h):
        band = next((len(text) for top, text in lines if top <= y < top + FONT_H), 0)
        cell_left, cell_right = text_cells(band) if band else (0, 0)
        for x0, x1 in free_runs(screen, y):
            inner0, inner1 = max(x0, cell_left), min(x1, cell_right)
            if inner1 <= inner0:
                inner0 = inner1 = x0
            if not (plain(screen, y, x0, inner0, background)
                    and plain(screen, y, inner1, x1, background)):
                problems.append(f"row {y} is not plain {background} outside the text")
        if len(problems) > 5:
            return problems
    is_ink = lambda c: c == BLACK
    for top, text in lines:
        left, right = text_cells(len(text))
        problem = text_problem(screen, top, text, SCREEN_CENTRE_X, is_ink)
        if problem is None and any(screen.pixel(x, y) not in (background, BLACK)
                                   for y in range(top, top + FONT_H) for x in range(left, right)):
            problem = f"{text!r} at y = {top} is not black on the background"
        if problem:
            problems.append(problem)
    return problems


def selector_path_text(screen):
    """The text of the selector's path field, read glyph by glyph in black up
    to the text cursor (a cell that is no glyph); trailing blanks dropped. The
    field shows the end of a path longer than itself."""
    font = allegro_glyphs()
    by_cell = {cell: c for c, cell in font.items() if c != " "}
    blank = font[" "]
    left, top, right, _ = SELECTOR_BOX
    best = ""
    for y in range(SELECTOR_PATH_ROWS[0], SELECTOR_PATH_ROWS[1] - FONT_H + 1):
        for x0 in range(left + 2, left + 2 + FONT_W * 2):
            text = []
            for x in range(x0, right - FONT_W, FONT_W):
                cell = glyph(screen, x, y, lambda c: c == BLACK)
                if cell == blank:
                    text.append(" ")
                elif cell in by_cell:
                    text.append(by_cell[cell])
                else:
                    break
            found = "".join(text).rstrip()
            if len(found) > len(best):
                best = found
    return best
