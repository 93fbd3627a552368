"""Drives the real pixscope binary in an Xvfb of its own and reads the window back.

Everything here is Python's standard library plus the X tools xdotool and xwd
(and libX11 through ctypes, for the window manager's close message). The
binary and the sample images come from the environment that CTest sets:
PIXSCOPE_BIN and PIXSCOPE_SAMPLES_DIR.

Images are plain records: width, height, one palette index per pixel (bytes,
row by row) and a palette of 256 (r, g, b) entries of 6 bits each, as Allegro
keeps them. Screens are what xwd gives back: width, height and three planes of
8-bit red, green and blue.
"""

import ctypes
import ctypes.util
import dataclasses
import os
import select
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("PIXSCOPE_BIN", "")
SAMPLES = os.environ.get("PIXSCOPE_SAMPLES_DIR", "")
ARTIFACTS = os.environ.get("PIXSCOPE_E2E_ARTIFACTS", "")

# Generous but bounded: the sanitizer build starts slowly on a busy machine.
TIMEOUT = float(os.environ.get("PIXSCOPE_E2E_TIMEOUT", "30"))
POLL_INTERVAL = 0.05
# The view loop reads held keys, so a key is held about this long.
KEY_HOLD = 0.15
# How long a screen must stay as it is to count as "nothing happened".
QUIET_TIME = 0.6

WINDOW_TITLE = "PIXSCOPE"
DESKTOP_SIZE = (640, 480)
PAL_SIZE = 256

# The selector at its classic size, centred on the 640x480 desktop screen:
# the outline of its box (left, top, right, bottom), shadow excluded.
SELECTOR_BOX = (167, 145, 470, 332)
# The band of the selector's message line, inside the box.
SELECTOR_MESSAGE_ROWS = (150, 162)

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
FONT_W = 8
FONT_H = 8

# Every key the tests press.
TEST_KEYS = ("F1", "Escape", "g", "r", "j", "b", "p", "d", "c")

TOOLS = ("Xvfb", "xdotool", "xwd", "djpeg", "cjpeg", "bmptopnm", "pcxtoppm")


# --- palettes -------------------------------------------------------------


def expand6(v):
    """The 8-bit screen value that Allegro shows for a 6-bit component."""
    return (v << 2) | (v >> 4)


def grey_palette(pal):
    """The viewer's grey form of a palette: each term rounded on its own."""
    out = []
    for r, g, b in pal:
        grey = int(0.299 * r + 0.5) + int(0.587 * g + 0.5) + int(0.114 * b + 0.5)
        out.append((grey, grey, grey))
    return out


def screen_colour(entry):
    return tuple(expand6(c) for c in entry)


# --- images ---------------------------------------------------------------


@dataclasses.dataclass
class Image:
    w: int
    h: int
    pixels: bytes  # one palette index per pixel, rows top to bottom
    pal: list  # 256 (r, g, b) tuples of 6-bit components


def shift_to_6bit(v):
    """How Allegro's PCX and BMP readers (and the RAW reader) scale a sample."""
    return v >> 2


def scale_to_6bit(v):
    """How the JPEG reader scales a colour-map sample."""
    return v * 63 // 255


def palette_from_8bit(data, stride, order, to_6bit=shift_to_6bit):
    """Entries of 8-bit components (as PCX and BMP store them) in 6 bits."""
    pal = []
    for i in range(PAL_SIZE):
        entry = data[i * stride : i * stride + 3]
        if len(entry) < 3:
            entry = b"\0\0\0"
        rgb = [entry[order.index(c)] for c in "rgb"]
        pal.append(tuple(to_6bit(v) for v in rgb))
    return pal


def read_pcx(path):
    """An 8-bit, one-plane, RLE PCX with its 256-entry palette at the end."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 128 + 769 or data[0] != 10 or data[3] != 8 or data[65] != 1:
        raise ValueError(f"{path}: not an 8-bit one-plane PCX")
    xmin, ymin, xmax, ymax = struct.unpack_from("<4H", data, 4)
    bytes_per_line = struct.unpack_from("<H", data, 66)[0]
    w, h = xmax - xmin + 1, ymax - ymin + 1
    body, end = bytearray(), len(data) - 769
    i = 128
    while len(body) < bytes_per_line * h and i < end:
        c = data[i]
        i += 1
        if c >= 0xC0:
            body += bytes([data[i]]) * (c & 0x3F)
            i += 1
        else:
            body.append(c)
    if data[end] != 0x0C or len(body) < bytes_per_line * h:
        raise ValueError(f"{path}: PCX data or palette cut short")
    pixels = b"".join(
        bytes(body[y * bytes_per_line : y * bytes_per_line + w]) for y in range(h)
    )
    return Image(w, h, pixels, palette_from_8bit(data[end + 1 :], 3, "rgb"))


def read_bmp(path, to_6bit=shift_to_6bit):
    """An uncompressed 8-bit Windows BMP (bottom-up or top-down)."""
    with open(path, "rb") as f:
        data = f.read()
    return parse_bmp(data, path, to_6bit)


def parse_bmp(data, path="BMP data", to_6bit=shift_to_6bit):
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    info_size, w, h, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    used = struct.unpack_from("<I", data, 46)[0] or PAL_SIZE
    if bits != 8 or compression != 0:
        raise ValueError(f"{path}: not an uncompressed 8-bit BMP")
    top_down = h < 0
    h = abs(h)
    pal_data = data[14 + info_size : 14 + info_size + 4 * used]
    stride = (w + 3) & ~3
    rows = [data[offset + y * stride : offset + y * stride + w] for y in range(h)]
    if not top_down:
        rows.reverse()
    return Image(w, h, b"".join(rows), palette_from_8bit(pal_data, 4, "bgr", to_6bit))


def read_raw(path):
    """A RAW screenshot: "mhwanh" header, 8-bit palette entries, pixel rows."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:6].lower() != b"mhwanh":
        raise ValueError(f"{path}: not a RAW screenshot")
    w, h, count = struct.unpack_from(">3h", data, 8)
    pal = palette_from_8bit(data[32 : 32 + 3 * count], 3, "rgb")
    start = 32 + 3 * count
    return Image(w, h, data[start : start + w * h], pal)


def write_bmp(path, image):
    """An uncompressed 8-bit BMP of an image, bottom-up, 256 palette entries."""
    stride = (image.w + 3) & ~3
    offset = 14 + 40 + 4 * PAL_SIZE
    size = offset + stride * image.h
    out = bytearray(b"BM" + struct.pack("<IHHI", size, 0, 0, offset))
    out += struct.pack("<IiiHHIIiiII", 40, image.w, image.h, 1, 8, 0, stride * image.h,
                       2835, 2835, PAL_SIZE, 0)
    for r, g, b in image.pal:
        out += bytes([b << 2, g << 2, r << 2, 0])
    for y in reversed(range(image.h)):
        row = image.pixels[y * image.w : (y + 1) * image.w]
        out += row + b"\0" * (stride - image.w)
    with open(path, "wb") as f:
        f.write(out)


def write_raw(path, image, magic=b"mhwanh"):
    out = bytearray(magic + struct.pack(">4h", 4, image.w, image.h, PAL_SIZE) + b"\0" * 18)
    for entry in image.pal:
        out += bytes(c << 2 for c in entry)
    out += image.pixels
    with open(path, "wb") as f:
        f.write(out)


DJPEG_WARNED = 2  # djpeg's status when libjpeg warned (a file cut short)


def read_jpeg_as_shown(path):
    """What the viewer must show for a JPEG, by libjpeg's own tool: a colour
    file quantized to 256 colours with dithering as djpeg does it (colour map
    samples scaled by v * 63 / 255), a grey file as its grey levels over a grey
    ramp."""
    result = subprocess.run(["djpeg", "-pnm", path], capture_output=True, timeout=TIMEOUT)
    if result.returncode not in (0, DJPEG_WARNED) or not result.stdout:
        raise ValueError(f"djpeg cannot read {path}")
    if result.stdout[:2] == b"P5":
        w, h, rgb = read_ppm(result.stdout)
        return Image(w, h, rgb[0::3], [(scale_to_6bit(i),) * 3 for i in range(PAL_SIZE)])
    result = subprocess.run(["djpeg", "-colors", "256", "-bmp", path], capture_output=True,
                            timeout=TIMEOUT)
    return parse_bmp(result.stdout, path, scale_to_6bit)


def read_image(path):
    readers = {".pcx": read_pcx, ".bmp": read_bmp, ".raw": read_raw, ".jpg": read_jpeg_as_shown}
    return readers[os.path.splitext(path)[1].lower()](path)


def read_ppm(data):
    """A binary PPM or PGM (maxval 255) from netpbm or djpeg: (w, h, rgb bytes)."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] not in (b"P5", b"P6") or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM or PGM")
    w, h = int(fields[1]), int(fields[2])
    if fields[0] == b"P5":  # grey: netpbm writes a PGM when every colour is grey
        grey = data[pos + 1 : pos + 1 + w * h]
        rgb = bytearray(3 * w * h)
        rgb[0::3] = rgb[1::3] = rgb[2::3] = grey
        return w, h, bytes(rgb)
    return w, h, data[pos + 1 : pos + 1 + 3 * w * h]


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


def text_cells(n, cx=320):
    """The x range [left, right) of n characters of the 8-pixel font centred on cx."""
    return cx - n * FONT_W // 2, cx - n * FONT_W // 2 + n * FONT_W


def glyph(screen, x, y, is_ink):
    """The 8x8 cell at (x, y) as a tuple of 64 flags, row by row; pixels
    outside the screen count as no ink."""
    return tuple(0 <= x + i < screen.w and 0 <= y + j < screen.h
                 and is_ink(screen.pixel(x + i, y + j))
                 for j in range(FONT_H) for i in range(FONT_W))


def learn_glyphs(screen, lines, is_ink, glyphs=None):
    """Adds the glyphs of known text on a screen to a dictionary, character
    to cell. lines: (y, text) centred on x = 320. The same character must look
    the same everywhere."""
    glyphs = {} if glyphs is None else glyphs
    for y, text in lines:
        left = text_cells(len(text))[0]
        for k, c in enumerate(text):
            cell = glyph(screen, left + k * FONT_W, y, is_ink)
            if glyphs.setdefault(c, cell) != cell:
                raise AssertionError(f"{c!r} drawn two ways")
    return glyphs


def misdrawn_characters(screen, y, text, cx, is_ink, glyphs):
    """The characters of a centred line whose cells do not hold the glyph
    learnt for them (characters not learnt are not checked)."""
    left = text_cells(len(text), cx)[0]
    return [(k, c) for k, c in enumerate(text)
            if c in glyphs and glyph(screen, left + k * FONT_W, y, is_ink) != glyphs[c]]


def selector_visible(screen):
    """Whether the file selector's box is on a 640x480 screen: its outline is
    black all round."""
    if screen is None or (screen.w, screen.h) != DESKTOP_SIZE:
        return False
    left, top, right, bottom = SELECTOR_BOX
    for x in range(left, right + 1):
        if screen.pixel(x, top) != BLACK or screen.pixel(x, bottom) != BLACK:
            return False
    for y in range(top, bottom + 1):
        if screen.pixel(left, y) != BLACK or screen.pixel(right, y) != BLACK:
            return False
    return True


def selector_message_width(screen):
    """How many 8-pixel characters wide the selector's message is."""
    left, _, right, _ = SELECTOR_BOX
    box = ink_box(screen, left + 2, SELECTOR_MESSAGE_ROWS[0], right - 1, SELECTOR_MESSAGE_ROWS[1],
                  WHITE)
    if box is None:
        return 0
    return (box[2] - box[0] + FONT_W) // FONT_W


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
    selector except black text in each line's band, within its centred cells.
    lines: (y, number of characters). Returns a list of problems (empty: fine)."""
    problems = []
    for y in range(screen.h):
        band = next((n for top, n in lines if top <= y < top + FONT_H), 0)
        cell_left, cell_right = text_cells(band) if band else (0, 0)
        for x0, x1 in free_runs(screen, y):
            inner0, inner1 = max(x0, cell_left), min(x1, cell_right)
            if inner1 <= inner0:
                inner0 = inner1 = x0
            if not (plain(screen, y, x0, inner0, background)
                    and plain(screen, y, inner1, x1, background)):
                problems.append(f"row {y} is not plain {background} outside the text")
            elif any(screen.pixel(x, y) not in (background, BLACK) for x in range(inner0, inner1)):
                problems.append(f"row {y} has text that is not black")
        if len(problems) > 5:
            return problems
    for top, n in lines:
        left, right = text_cells(n)
        if ink_box(screen, left, top, right, top + FONT_H, background) is None:
            problems.append(f"no text in the line at y = {top}")
    return problems


# --- the X server -----------------------------------------------------------


@dataclasses.dataclass
class XServer:
    process: subprocess.Popen
    display: str


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def start_xserver():
    """An Xvfb on a free display, 24-bit, no TCP; the display found through
    -displayfd, so that parallel tests never pick the same one. -noreset:
    otherwise the server resets whenever its last client leaves (between two
    viewers) and refuses connections for a moment."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + TIMEOUT
    try:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise RuntimeError("Xvfb did not report its display in time")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended without reporting a display")
            number += chunk
    except BaseException:
        process.kill()
        process.wait()
        raise
    finally:
        os.close(read_end)
    server = XServer(process, ":" + number.decode().strip())
    # Keep the pointer away from every window the viewer makes.
    xdotool(server, "mousemove", *POINTER_PARK)
    return server


def stop_xserver(server):
    server.process.terminate()
    try:
        server.process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        server.process.kill()
        server.process.wait()


def x_env(server):
    env = dict(os.environ)
    env["DISPLAY"] = server.display
    return env


def xdotool(server, *args, check=True):
    result = subprocess.run(["xdotool", *args], env=x_env(server), capture_output=True,
                            text=True, timeout=TIMEOUT)
    if check and result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
    return result


# --- the viewer -------------------------------------------------------------


@dataclasses.dataclass
class Viewer:
    server: XServer
    cwd: str
    process: subprocess.Popen
    stdout_path: str
    stderr_path: str
    result: tuple = None  # (status, stdout, stderr) once it has ended


def start_viewer(server, cwd, env=None):
    """pixscope with its working directory in cwd; its output goes to files."""
    out_path = os.path.join(tempfile.mkdtemp(prefix="pixscope-out-"), "stdout")
    err_path = os.path.join(os.path.dirname(out_path), "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen([BIN], cwd=cwd, env=env or x_env(server), stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
    return Viewer(server, cwd, process, out_path, err_path)


def viewer_running(viewer):
    return viewer.process.poll() is None


def wait_for_exit(viewer, timeout=None):
    """(status, stdout, stderr) of the ended viewer."""
    if viewer.result is None:
        try:
            status = viewer.process.wait(timeout=timeout or TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("pixscope did not end in time") from None
        with open(viewer.stdout_path, "rb") as f:
            out = f.read().decode(errors="replace")
        with open(viewer.stderr_path, "rb") as f:
            err = f.read().decode(errors="replace")
        shutil.rmtree(os.path.dirname(viewer.stdout_path), ignore_errors=True)
        viewer.result = (status, out, err)
    return viewer.result


def kill_viewer(viewer):
    if viewer_running(viewer):
        viewer.process.kill()
    viewer.process.wait()
    shutil.rmtree(os.path.dirname(viewer.stdout_path), ignore_errors=True)


def find_window(viewer):
    """The viewer's top-level window, or None while there is none."""
    result = xdotool(viewer.server, "search", "--name", f"^{WINDOW_TITLE}$", check=False)
    ids = result.stdout.split()
    return ids[0] if ids else None


def capture(viewer):
    """The window's contents as a Screen, or None while it cannot be read."""
    window = find_window(viewer)
    if window is None:
        return None
    result = subprocess.run(["xwd", "-id", window, "-silent"], env=x_env(viewer.server),
                            capture_output=True, timeout=TIMEOUT)
    if result.returncode != 0 or not result.stdout:
        return None
    try:
        return parse_xwd(result.stdout)
    except (ValueError, struct.error):
        return None  # caught in the middle of a resize


def save_artifact(name, screen):
    if ARTIFACTS and screen is not None:
        os.makedirs(ARTIFACTS, exist_ok=True)
        write_ppm(os.path.join(ARTIFACTS, name + ".ppm"), screen)


def wait_for(viewer, check, what, timeout=None):
    """Polls the window until check(screen) is true; returns that screen.
    check may also return a string, which counts as false and says why."""
    deadline = time.monotonic() + (timeout or TIMEOUT)
    last, why = None, "no window"
    while True:
        screen = capture(viewer)
        verdict = check(screen) if screen is not None else "no window"
        if verdict is True:
            return screen
        last = screen if screen is not None else last
        why = verdict if isinstance(verdict, str) else why
        if not viewer_running(viewer):
            status, out, err = wait_for_exit(viewer)
            raise AssertionError(f"waiting for {what}: pixscope ended with status {status}; "
                                 f"stdout {out!r}, stderr {err[-500:]!r}")
        if time.monotonic() > deadline:
            save_artifact(what.replace(" ", "_"), last)
            raise AssertionError(f"timed out waiting for {what}: {why}")
        time.sleep(POLL_INTERVAL)


def wait_for_screen(viewer, expected, what):
    """Polls until the window shows exactly the expected screen."""
    def check(screen):
        problem = difference(screen, expected)
        return True if problem is None else problem
    return wait_for(viewer, check, what)


def wait_for_size(viewer, w, h):
    return wait_for(viewer, lambda s: (s.w, s.h) == (w, h) or f"window is {s.w}x{s.h}",
                    f"a {w}x{h} window")


def stays(viewer, expected, what, duration=QUIET_TIME):
    """Asserts that the window keeps showing the expected screen for a while."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        problem = difference(capture(viewer), expected)
        if problem:
            raise AssertionError(f"{what}: {problem}")
        time.sleep(POLL_INTERVAL)


def wait_for_selector(viewer, what="the file selector"):
    """Waits until a file selector is fully drawn: its box is on screen and
    the screen has stopped changing. Keys typed before that are dropped."""
    deadline = time.monotonic() + TIMEOUT
    first = wait_for(viewer, lambda s: selector_visible(s) or "no selector box", what)
    while True:
        time.sleep(POLL_INTERVAL)
        again = wait_for(viewer, lambda s: selector_visible(s) or "no selector box", what)
        if difference(again, first) is None:
            return again
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} does not stop changing")
        first = again


def focus(viewer):
    """Gives the window the keyboard focus. There is no window manager, and
    every mode change loses the focus, so this runs before any key."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        window = find_window(viewer)
        if window and xdotool(viewer.server, "windowfocus", "--sync", window,
                              check=False).returncode == 0:
            return window
        if time.monotonic() > deadline or not viewer_running(viewer):
            raise AssertionError("cannot focus the viewer's window")
        time.sleep(POLL_INTERVAL)


def hold(viewer, *keys, duration=KEY_HOLD):
    """Presses keys together, holds them, and releases them together."""
    focus(viewer)
    xdotool(viewer.server, "keydown", "--delay", "0", *keys)
    time.sleep(duration)
    xdotool(viewer.server, "keyup", "--delay", "0", *keys)


def hold_in_one_pass(viewer, *keys):
    """Makes the view loop see keys held in the same pass: they go down while
    F1 is held (the loop tests nothing else then), and F1 is released last.
    Releasing F1 toggles the help overlay first."""
    focus(viewer)
    xdotool(viewer.server, "keydown", "F1")
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keydown", "--delay", "0", *keys)
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keyup", "F1")
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keyup", "--delay", "0", *keys)


def hold_until_f1(viewer, *keys):
    """Holds keys, then F1 as well; the keys are released while F1 is held
    (the loop tests nothing else then) and F1 last. So the last pass that saw
    the keys saw them all together: none is seen without the others. Releasing
    F1 toggles the help overlay."""
    focus(viewer)
    xdotool(viewer.server, "keydown", "--delay", "0", *keys)
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keydown", "F1")
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keyup", "--delay", "0", *keys)
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keyup", "F1")


def type_text(viewer, text):
    focus(viewer)
    xdotool(viewer.server, "type", "--delay", "20", text)


def press(viewer, *keys):
    focus(viewer)
    xdotool(viewer.server, "key", "--delay", "20", *keys)


def choose_file(viewer, name, erase=0):
    """In a selector once it is drawn: erases characters at the end of the
    name field, types name and confirms with Enter."""
    wait_for_selector(viewer)
    if erase:
        press(viewer, *["BackSpace"] * erase)
    if name:
        type_text(viewer, name)
    press(viewer, "Return")


SELECTOR_OK = (270, 312)  # the middle of the selector's OK button
POINTER_PARK = ("1270", "1010")  # outside every window the viewer makes


def click_ok(viewer):
    """Clicks the selector's OK button (once it is drawn) and parks the
    pointer outside the window again."""
    wait_for_selector(viewer)
    window = focus(viewer)
    x, y = SELECTOR_OK
    xdotool(viewer.server, "mousemove", "--window", window, str(x), str(y))
    xdotool(viewer.server, "mousedown", "1")
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "mouseup", "1")
    xdotool(viewer.server, "mousemove", *POINTER_PARK)


def cancel_selector(viewer):
    wait_for_selector(viewer)
    press(viewer, "Escape")


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33


def open_x11(viewer):
    """libX11 through ctypes, and a connection to the viewer's server."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetAtomName.restype = ctypes.c_void_p
    x11.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                    ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                    ctypes.POINTER(ctypes.c_int)]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(viewer.server.display.encode())
    if not display:
        raise RuntimeError("cannot open the X display")
    return x11, display


def window_protocols(viewer):
    """The names of the window's WM_PROTOCOLS (what it asks a window manager
    to send it)."""
    x11, display = open_x11(viewer)
    try:
        atoms, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_int()
        if not x11.XGetWMProtocols(display, int(find_window(viewer)), ctypes.byref(atoms),
                                   ctypes.byref(count)):
            return []
        names = []
        for i in range(count.value):
            name = x11.XGetAtomName(display, atoms[i])
            names.append(ctypes.string_at(name).decode())
            x11.XFree(name)
        x11.XFree(atoms)
        return names
    finally:
        x11.XCloseDisplay(display)


def press_close_button(viewer):
    """Sends the window what a window manager sends when its close button is
    pressed: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
    window = int(find_window(viewer))
    x11, display = open_x11(viewer)
    try:
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


# --- the title screen -----------------------------------------------------------

TITLE_TEXT = ((50, "PIXSCOPE v1.00"), (62, "--------------"),
              (74, "Press 'F1' while viewing an image to get a list of key commands"))
TITLE_LINES = tuple((y, len(text)) for y, text in TITLE_TEXT)
LOAD_MESSAGE = "Load a screenshot"


def desktop_problem(screen, background, lines, message):
    """None for a 640x480 desktop screen of that background with black
    centred lines (y, text) and a selector showing the message."""
    if not selector_visible(screen):
        return "no selector on a 640x480 screen"
    problems = check_desktop_lines(screen, background, [(y, len(text)) for y, text in lines])
    if problems:
        return "not the expected screen: " + "; ".join(problems)
    if selector_message_width(screen) != len(message):
        return f"the selector's message is {selector_message_width(screen)} characters wide, " \
               f"not {len(message)} ({message!r})"
    return None


def wait_for_desktop(viewer, background, lines, message):
    """Waits for a command's desktop screen with its selector fully drawn."""
    wait_for(viewer, lambda s: desktop_problem(s, background, lines, message) or True,
             f"the selector {message!r}")
    return wait_for_selector(viewer, message)


def wait_for_title(viewer):
    """Waits for the title screen with the load selector, fully drawn."""
    return wait_for_desktop(viewer, WHITE, TITLE_TEXT, LOAD_MESSAGE)


def load(viewer, name):
    """From the title screen: loads a file of the working directory."""
    wait_for_title(viewer)
    choose_file(viewer, name)


def show(viewer, name, image, screen_size=None):
    """Loads a file and waits until the window shows the image; returns the
    expected screen."""
    load(viewer, name)
    expected = render_image(image, screen_size)
    wait_for_size(viewer, expected.w, expected.h)
    focus(viewer)
    wait_for_screen(viewer, expected, f"{name} on screen")
    return expected


# --- test cases ---------------------------------------------------------------


class ViewerTest(unittest.TestCase):
    """One Xvfb for the class; each test gets a fresh working directory and
    runs the viewer there."""

    @classmethod
    def setUpClass(cls):
        missing = missing_tools()
        if missing:
            raise RuntimeError("end-to-end tests need " + ", ".join(missing))
        if not os.access(BIN, os.X_OK) or not os.path.isdir(SAMPLES):
            raise RuntimeError("set PIXSCOPE_BIN and PIXSCOPE_SAMPLES_DIR")
        cls.server = start_xserver()

    @classmethod
    def tearDownClass(cls):
        stop_xserver(cls.server)

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="pixscope-e2e-"))
        self.dir = self.root  # the viewer's working directory
        self.viewers = []

    def tearDown(self):
        for viewer in self.viewers:
            kill_viewer(viewer)
        # A test that failed while holding keys must not leave them held for
        # the next one on this server.
        xdotool(self.server, "keyup", *TEST_KEYS, check=False)
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def sample(self, name, as_name=None):
        """Copies a sample image into the working directory; returns it read."""
        shutil.copyfile(os.path.join(SAMPLES, name), self.path(as_name or name))
        return read_image(os.path.join(SAMPLES, name))

    def write_file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read_file(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assert_bytes(self, name, expected):
        """The file holds exactly these bytes (reported briefly if not)."""
        got = self.read_file(name)
        if got != expected:
            self.fail(f"{name}: {len(got)} bytes, not the {len(expected)} bytes expected"
                      f" (starts {got[:8]!r})")

    def start(self, env=None):
        """Starts the viewer; one from earlier in the test is ended first, so
        that the server only ever holds one PIXSCOPE window."""
        for earlier in self.viewers:
            kill_viewer(earlier)
        deadline = time.monotonic() + TIMEOUT
        while self.viewers and find_window(self.viewers[-1]) is not None:
            if time.monotonic() > deadline:
                raise AssertionError("the window of an ended viewer stays")
            time.sleep(POLL_INTERVAL)
        viewer = start_viewer(self.server, self.dir, env)
        self.viewers.append(viewer)
        return viewer

    def assert_exit(self, viewer, status, stdout="", stderr_empty=False):
        got_status, out, err = wait_for_exit(viewer)
        self.assertEqual((got_status, out), (status, stdout), f"stderr: {err[-1000:]}")
        if stderr_empty:
            self.assertEqual(err, "")
        return err
