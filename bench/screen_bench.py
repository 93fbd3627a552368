#!/usr/bin/env python3
"""On-screen speed of the viewer, side by side with feh, in an Xvfb of its own.

    screen_bench.py --pixscope PATH [--allegro-idle PATH] [--feh PATH]
                    [--runs N] [--presses N]

Every figure is taken from the window's pixels: the window is read back with
XShmGetImage in a tight loop, and a time is the moment the first frame on
which the expected pixels are all there had been read (so it includes the
read, never less than the truth). Key events go in through XTest, timed from
just before they are sent; a start is timed from just before the process is
spawned. The runs of both programs alternate in one process, so that both see
the same machine at the same moment.

Figures (median of the runs, PIXSCOPE against feh, and the ratio):
  - start to title screen: spawn to the three title lines on screen;
  - Return in the load selector to the picture fully on screen, RAW, BMP,
    JPEG, at 1024x768 and 320x200; for feh, its whole start to the picture
    (feh cannot read our RAW files; it gets the same pixels as a PPM);
  - idle CPU while a picture is shown, and while the load selector waits
    (all threads of the process, from /proc/PID/task/*/schedstat); beside
    them, with --allegro-idle, the same for a program that only starts
    Allegro's services and a window of that size, and sleeps or (for the
    selector's row) shows Allegro's file selector: the floor that Allegro's
    threads and dialog loop set;
  - G to the grey palette on screen, over every press and the worst of each
    run's presses (R brings the colours back between presses);
  - 50 ms holds of G, R and F1: how many were seen on screen.

Python 3's standard library, libX11, libXext and libXtst through ctypes,
Xvfb, feh and libjpeg's cjpeg and djpeg. A benchmark, run by hand (see
README); never a test.
"""

import argparse
import ctypes
import dataclasses
import glob
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# The X11 records are the end-to-end tests' own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from images import grey_palette  # noqa: E402
from xsession import XVFB_SCREEN, start_xvfb  # noqa: E402
from x11 import (CLIENT_MESSAGE, Z_PIXMAP, XEvent, XImage, XShmSegmentInfo,  # noqa: E402
                 XWindowAttributes, load_library)

SIZES = ((1024, 768), (320, 200))
FORMATS = ("RAW", "BMP", "JPEG")
DESKTOP = (640, 480)
POINTER_PARK = (1270, 1010)  # outside every window of both programs
PIXSCOPE_TITLE = b"PIXSCOPE"
FEH_TITLE = b"FEHBENCH"
ALLEGRO_IDLE_TITLE = b"ALLEGRO IDLE"
JPEG_QUALITY = "90"

TIMEOUT = 15.0  # for any one thing to appear on screen
SETTLE = 0.5  # before an idle measurement starts
IDLE_WINDOW = 1.5  # seconds of each idle measurement
STABLE_GAP = 0.3  # a selector is drawn when two reads this far apart agree
TYPE_GAP = 0.012  # between the key events that type a name
KEY_TAP = 0.02  # how long a typed key is held
HOLD = 0.05  # the held-key figure's hold
HOLD_SEEN_WITHIN = 1.0  # a hold not on screen by then was missed
HOLDS_PER_RUN = 5  # of each of G, R and F1

# The title band: rows above the selector box that hold only the three lines.
TITLE_ROWS = 100
TITLE_LINES_Y = (50, 62, 74)
FONT_H = 8

PAL_SIZE = 256


# --- libX11 through ctypes ----------------------------------------------------

IS_VIEWABLE = 2
ALL_PLANES_BUT_PAD = 0x00FFFFFF  # the pad byte of each pixel reads as zero
REVERT_TO_PARENT = 2
CURRENT_TIME = 0
IPC_PRIVATE = 0
IPC_CREAT = 0o1000
IPC_RMID = 0
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def x_libraries():
    """libX11, libXext, libXtst and libc with the signatures used here."""
    x11, xext, xtst, libc = (load_library(n) for n in ("X11", "Xext", "Xtst", "c"))
    vp, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    sigs = {
        (x11, "XOpenDisplay"): (vp, [ctypes.c_char_p]),
        (x11, "XCloseDisplay"): (i, [vp]),
        (x11, "XDefaultRootWindow"): (ul, [vp]),
        (x11, "XDefaultScreen"): (i, [vp]),
        (x11, "XDefaultVisual"): (vp, [vp, i]),
        (x11, "XDefaultDepth"): (i, [vp, i]),
        (x11, "XQueryTree"): (i, [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                                  ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ctypes.c_uint)]),
        (x11, "XFetchName"): (i, [vp, ul, ctypes.POINTER(ctypes.c_char_p)]),
        (x11, "XGetWindowAttributes"): (i, [vp, ul, ctypes.POINTER(XWindowAttributes)]),
        (x11, "XFree"): (i, [vp]),
        (x11, "XFlush"): (i, [vp]),
        (x11, "XSync"): (i, [vp, i]),
        (x11, "XSetInputFocus"): (i, [vp, ul, i, ul]),
        (x11, "XGetInputFocus"): (i, [vp, ctypes.POINTER(ul), ctypes.POINTER(i)]),
        (x11, "XStringToKeysym"): (ul, [ctypes.c_char_p]),
        (x11, "XKeysymToKeycode"): (ctypes.c_ubyte, [vp, ul]),
        (x11, "XInternAtom"): (ul, [vp, ctypes.c_char_p, i]),
        (x11, "XSendEvent"): (i, [vp, ul, i, ctypes.c_long, ctypes.POINTER(XEvent)]),
        (x11, "XSetErrorHandler"): (vp, [ERROR_HANDLER]),
        (xext, "XShmQueryExtension"): (i, [vp]),
        (xext, "XShmCreateImage"): (ctypes.POINTER(XImage), [vp, vp, ctypes.c_uint, i, vp,
                                                             ctypes.POINTER(XShmSegmentInfo),
                                                             ctypes.c_uint, ctypes.c_uint]),
        (xext, "XShmAttach"): (i, [vp, ctypes.POINTER(XShmSegmentInfo)]),
        (xext, "XShmDetach"): (i, [vp, ctypes.POINTER(XShmSegmentInfo)]),
        (xext, "XShmGetImage"): (i, [vp, ul, ctypes.POINTER(XImage), i, i, ul]),
        (xtst, "XTestFakeKeyEvent"): (i, [vp, ctypes.c_uint, i, ul]),
        (xtst, "XTestFakeMotionEvent"): (i, [vp, i, i, i, ul]),
        (libc, "shmget"): (i, [i, ctypes.c_size_t, i]),
        (libc, "shmat"): (vp, [i, vp, i]),
        (libc, "shmdt"): (i, [vp]),
        (libc, "shmctl"): (i, [i, i, vp]),
        (libc, "memcmp"): (i, [vp, ctypes.c_char_p, ctypes.c_size_t]),
    }
    for (lib, name), (restype, argtypes) in sigs.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes
    return x11, xext, xtst, libc


@dataclasses.dataclass
class XConnection:
    x11: object
    xext: object
    xtst: object
    libc: object
    display: int
    root: int
    visual: int
    depth: int
    shm: XShmSegmentInfo
    images: dict  # (w, h) -> XImage over the shared segment
    reads: list  # [count, seconds] of window reads while waiting for a frame
    error_handler: object
    errors: list  # X errors since the last check


def open_x(name):
    """A connection to the server, with one shared-memory segment as large as
    the screen for every read of a window."""
    x11, xext, xtst, libc = x_libraries()
    errors = []

    def on_error(_display, _event):
        errors.append(1)  # a window that went away between finding and reading
        return 0

    handler = ERROR_HANDLER(on_error)
    x11.XSetErrorHandler(handler)
    display = x11.XOpenDisplay(name.encode())
    if not display:
        raise RuntimeError(f"cannot open the X display {name}")
    if not xext.XShmQueryExtension(display):
        raise RuntimeError("the X server has no MIT-SHM")
    screen = x11.XDefaultScreen(display)
    sw, sh = (int(v) for v in XVFB_SCREEN.split("x")[:2])
    shm = XShmSegmentInfo()
    shm.shmid = libc.shmget(IPC_PRIVATE, sw * sh * 4, IPC_CREAT | 0o600)
    if shm.shmid < 0:
        raise RuntimeError("shmget failed")
    shm.shmaddr = libc.shmat(shm.shmid, None, 0)
    shm.readOnly = 0
    if not xext.XShmAttach(display, ctypes.byref(shm)):
        raise RuntimeError("XShmAttach failed")
    x11.XSync(display, 0)
    libc.shmctl(shm.shmid, IPC_RMID, None)  # gone once both sides detach
    return XConnection(x11, xext, xtst, libc, display, x11.XDefaultRootWindow(display),
                       x11.XDefaultVisual(display, screen), x11.XDefaultDepth(display, screen),
                       shm, {}, [0, 0.0], handler, errors)


def close_x(conn):
    conn.xext.XShmDetach(conn.display, ctypes.byref(conn.shm))
    conn.x11.XCloseDisplay(conn.display)
    conn.libc.shmdt(conn.shm.shmaddr)


def child_windows(conn, window):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not conn.x11.XQueryTree(conn.display, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
        return []
    found = [children[k] for k in range(count.value)]
    if children:
        conn.x11.XFree(children)
    return found


# A reparenting window manager (openbox) holds each client in a frame of its
# own, a level or two below the root.
FRAME_LEVELS = 3


def find_window(conn, title):
    """(window, width, height) of the viewable client window of that title,
    or None."""
    found = None
    level = child_windows(conn, conn.root)
    for _ in range(FRAME_LEVELS):
        below = []
        for window in level:
            name = ctypes.c_char_p()
            if not conn.x11.XFetchName(conn.display, window, ctypes.byref(name)):
                below.extend(child_windows(conn, window))
                continue
            matches = name.value == title
            conn.x11.XFree(name)
            attributes = XWindowAttributes()
            if matches and conn.x11.XGetWindowAttributes(conn.display, window,
                                                         ctypes.byref(attributes)):
                if attributes.map_state == IS_VIEWABLE:
                    found = (window, attributes.width, attributes.height)
        if found or not below:
            return found
        level = below
    return found


def shm_image(conn, w, h):
    image = conn.images.get((w, h))
    if image is None:
        image = conn.xext.XShmCreateImage(conn.display, conn.visual, conn.depth, Z_PIXMAP, None,
                                          ctypes.byref(conn.shm), w, h)
        if not image:
            raise RuntimeError("XShmCreateImage failed")
        image.contents.data = conn.shm.shmaddr
        c = image.contents
        if (c.bits_per_pixel, c.bytes_per_line, c.red_mask, c.green_mask, c.blue_mask) != (
                32, w * 4, 0xFF0000, 0xFF00, 0xFF):
            raise RuntimeError("the screen must be 24-bit TrueColor, 32 bits a pixel")
        conn.images[(w, h)] = image
    return image


def read_window(conn, title, w, h):
    """Reads the window of that title into the shared segment; False when it
    is not there at that size (yet)."""
    found = find_window(conn, title)
    if found is None or found[1:] != (w, h):
        return False
    del conn.errors[:]
    ok = conn.xext.XShmGetImage(conn.display, found[0], shm_image(conn, w, h), 0, 0,
                                ALL_PLANES_BUT_PAD)
    return bool(ok) and not conn.errors


def frame_bytes(conn, count):
    return ctypes.string_at(conn.shm.shmaddr, count)


def frame_starts_with(conn, expected):
    return conn.libc.memcmp(conn.shm.shmaddr, expected, len(expected)) == 0


def keycode(conn, name):
    code = conn.x11.XKeysymToKeycode(conn.display, conn.x11.XStringToKeysym(name.encode()))
    if not code:
        raise RuntimeError(f"no key for {name}")
    return code


def send_key(conn, name, down):
    conn.xtst.XTestFakeKeyEvent(conn.display, keycode(conn, name), 1 if down else 0, 0)
    conn.x11.XFlush(conn.display)


def park_pointer(conn):
    conn.xtst.XTestFakeMotionEvent(conn.display, -1, *POINTER_PARK, 0)
    conn.x11.XSync(conn.display, 0)


FOCUS_SETTLE = 0.02


def focused_window(conn):
    window, revert = ctypes.c_ulong(), ctypes.c_int()
    conn.x11.XGetInputFocus(conn.display, ctypes.byref(window), ctypes.byref(revert))
    return window.value


def focus_window(conn, title):
    """Gives the window of that title the keyboard focus (the viewer's mode
    switches lose it), until it holds it: a window manager that has just
    taken a new window on may still move the focus itself."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        found = find_window(conn, title)
        if found:
            del conn.errors[:]
            conn.x11.XSetInputFocus(conn.display, found[0], REVERT_TO_PARENT, CURRENT_TIME)
            conn.x11.XSync(conn.display, 0)
            if not conn.errors and focused_window(conn) == found[0]:
                time.sleep(FOCUS_SETTLE)
                if focused_window(conn) == found[0]:
                    return
        if time.monotonic() > deadline:
            raise RuntimeError(f"cannot focus the window {title.decode()}")
        time.sleep(0.005)


def press_close_button(conn, title):
    """What a window manager sends when the close button is pressed."""
    found = find_window(conn, title)
    if found is None:
        return
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = found[0]
    event.xclient.message_type = conn.x11.XInternAtom(conn.display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = conn.x11.XInternAtom(conn.display, b"WM_DELETE_WINDOW", 0)
    conn.x11.XSendEvent(conn.display, found[0], 0, 0, ctypes.byref(event))
    conn.x11.XFlush(conn.display)


# --- waiting for pixels ---------------------------------------------------------


class NotOnScreen(Exception):
    pass


def wait_for_frame(conn, title, w, h, expected, what, due=(), process=None):
    """Reads the window until its first len(expected) bytes are the expected
    ones; returns the time that frame had been read. due: (time, action)
    pairs run when their time has come while waiting (key releases)."""
    due = sorted(due, key=lambda d: d[0])
    deadline = time.monotonic() + TIMEOUT
    while True:
        while due and time.monotonic() >= due[0][0]:
            due.pop(0)[1]()
        before = time.monotonic()
        ok = read_window(conn, title, w, h) and frame_starts_with(conn, expected)
        seen = time.monotonic()
        conn.reads[0] += 1
        conn.reads[1] += seen - before
        if ok:
            for _, action in due:
                action()
            return seen
        if process is not None and process.poll() is not None:
            raise NotOnScreen(f"{what}: the program ended with status {process.returncode}")
        if time.monotonic() > deadline:
            raise NotOnScreen(f"{what}: not on screen within {TIMEOUT:.0f} s")


def wait_for_stable(conn, title, w, h, what):
    """The window's frame once two reads STABLE_GAP apart agree."""
    deadline = time.monotonic() + TIMEOUT
    last = None
    while time.monotonic() < deadline:
        if read_window(conn, title, w, h):
            frame = frame_bytes(conn, w * h * 4)
            if frame == last:
                return frame
            last = frame
        time.sleep(STABLE_GAP)
    raise NotOnScreen(f"{what}: the window does not settle")


# --- pictures -------------------------------------------------------------------


def expand6(v):
    """The 8-bit screen value that Allegro shows for a 6-bit component."""
    return (v << 2) | (v >> 4)


def frame_of(w, h, pixels, pal8):
    """What XShmGetImage gives back for a window showing these palette
    indices through these 8-bit (r, g, b) entries: B, G, R, 0 per pixel."""
    out = bytearray(w * h * 4)
    for plane, c in ((0, 2), (1, 1), (2, 0)):
        out[plane::4] = pixels.translate(bytes(entry[c] for entry in pal8))
    return bytes(out)


def frame_of_rgb(w, h, rgb):
    out = bytearray(w * h * 4)
    out[0::4], out[1::4], out[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]
    return bytes(out)


def bench_palette():
    """256 entries of 6-bit components: a 6x7x6 colour cube and four greys."""
    pal = [(r * 63 // 5, g * 63 // 6, b * 63 // 5) for r in range(6) for g in range(7)
           for b in range(6)]
    pal += [(v, v, v) for v in (8, 24, 40, 56)]
    return pal


def bench_pixels(w, h):
    """A screenshot-like picture: smooth colour ramps, some noise, a few flat
    boxes and lines, so that JPEG coding has real work."""
    rng = random.Random(w * 7919 + h)
    rows = []
    for y in range(h):
        g = y * 7 // h
        row = bytearray(w)
        for x in range(w):
            r = x * 6 // w
            b = ((x + y) // 16) % 6
            if rng.random() < 0.05:
                b = rng.randrange(6)
            row[x] = r * 42 + g * 6 + b
        rows.append(row)
    for k in range(6):
        x0, y0 = rng.randrange(w - w // 6), rng.randrange(h - h // 6)
        colour = 252 + k % 4
        for y in range(y0, y0 + h // 8):
            rows[y][x0 : x0 + w // 8] = bytes([colour]) * (w // 8)
    for y in range(0, h, 37):
        rows[y][:] = bytes([k % 256 for k in range(w)])
    return b"".join(bytes(r) for r in rows)


def write_raw(path, w, h, pixels, pal):
    out = bytearray(b"mhwanh" + struct.pack(">4h", 4, w, h, PAL_SIZE) + b"\0" * 18)
    for entry in pal:
        out += bytes(c << 2 for c in entry)
    with open(path, "wb") as f:
        f.write(out + pixels)


def write_bmp(path, w, h, pixels, pal):
    stride = (w + 3) & ~3
    offset = 14 + 40 + 4 * PAL_SIZE
    out = bytearray(b"BM" + struct.pack("<IHHI", offset + stride * h, 0, 0, offset))
    out += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, stride * h, 2835, 2835, PAL_SIZE, 0)
    for r, g, b in pal:
        out += bytes([b << 2, g << 2, r << 2, 0])
    for y in reversed(range(h)):
        out += pixels[y * w : (y + 1) * w] + b"\0" * (stride - w)
    with open(path, "wb") as f:
        f.write(out)


def rgb_of(pixels, pal8):
    rgb = bytearray(len(pixels) * 3)
    for c in range(3):
        rgb[c::3] = pixels.translate(bytes(entry[c] for entry in pal8))
    return bytes(rgb)


def write_ppm(path, w, h, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)


def read_ppm(data):
    """w, h and the samples of a binary PPM as djpeg writes it."""
    fields = data.split(maxsplit=4)
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit PPM")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[len(data) - w * h * 3 :]


def read_bmp8(data):
    """Indices (top row first) and 8-bit palette of djpeg's 8-bit BMP."""
    offset = struct.unpack_from("<I", data, 10)[0]
    info_size, w, h = struct.unpack_from("<Iii", data, 14)
    used = struct.unpack_from("<I", data, 46)[0] or PAL_SIZE
    pal_data = data[14 + info_size : 14 + info_size + 4 * used]
    pal8 = [(pal_data[4 * i + 2], pal_data[4 * i + 1], pal_data[4 * i]) for i in range(used)]
    pal8 += [(0, 0, 0)] * (PAL_SIZE - used)
    stride = (w + 3) & ~3
    rows = [data[offset + y * stride : offset + y * stride + w] for y in range(abs(h))]
    if h > 0:
        rows.reverse()
    return b"".join(rows), pal8


@dataclasses.dataclass
class PictureSet:
    """One size's files, and the frames each program must show for them."""
    w: int
    h: int
    folder: str
    files: dict  # format -> file name for PIXSCOPE
    feh_files: dict  # format -> path for feh
    pixscope_frames: dict  # format -> expected frame
    feh_frames: dict
    grey_frame: bytes  # the RAW picture in its grey palette, as PIXSCOPE shows it


def make_pictures(root, w, h):
    folder = os.path.join(root, f"{w}x{h}")
    os.makedirs(folder)
    pal = bench_palette()
    pixels = bench_pixels(w, h)
    on_screen = [tuple(expand6(c) for c in e) for e in pal]  # how Allegro shows 6 bits
    in_file = [tuple(c << 2 for c in e) for e in pal]  # what the files hold
    write_raw(os.path.join(folder, "pic.raw"), w, h, pixels, pal)
    write_bmp(os.path.join(folder, "pic.bmp"), w, h, pixels, pal)
    rgb = rgb_of(pixels, in_file)
    feh_dir = os.path.join(root, f"feh{w}x{h}")
    os.makedirs(feh_dir)
    ppm = os.path.join(feh_dir, "pic.ppm")
    write_ppm(ppm, w, h, rgb)
    jpg = os.path.join(folder, "pic.jpg")
    subprocess.run(["cjpeg", "-quality", JPEG_QUALITY, "-outfile", jpg, ppm], check=True)
    # imlib2, feh's loader, decodes without libjpeg's fancy upsampling.
    decoded = subprocess.run(["djpeg", "-nosmooth", "-pnm", jpg], check=True,
                             capture_output=True).stdout
    quantized = subprocess.run(["djpeg", "-colors", "256", "-bmp", jpg], check=True,
                               capture_output=True).stdout
    q_pixels, q_pal8 = read_bmp8(quantized)
    # The JPEG reader scales the colour map by v * 63 / 255.
    q_screen = [tuple(expand6(c * 63 // 255) for c in e) for e in q_pal8]
    picture = frame_of(w, h, pixels, on_screen)
    return PictureSet(
        w, h, folder,
        files={"RAW": "pic.raw", "BMP": "pic.bmp", "JPEG": "pic.jpg"},
        feh_files={"RAW": ppm, "BMP": os.path.join(folder, "pic.bmp"), "JPEG": jpg},
        pixscope_frames={"RAW": picture, "BMP": picture,
                         "JPEG": frame_of(w, h, q_pixels, q_screen)},
        feh_frames={"RAW": frame_of_rgb(w, h, rgb), "BMP": frame_of_rgb(w, h, rgb),
                    "JPEG": frame_of_rgb(w, h, read_ppm(decoded)[2])},
        grey_frame=frame_of(w, h, pixels, [tuple(expand6(c) for c in e)
                                           for e in grey_palette(pal)]))


# --- processes --------------------------------------------------------------------


def end_process(process, grace=5.0):
    if process.poll() is None:
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def cpu_ns(pid):
    """CPU time of every thread of a process so far, in nanoseconds."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total


def idle_cpu(pid):
    """Per cent of a core used over IDLE_WINDOW, after SETTLE."""
    time.sleep(SETTLE)
    start_cpu, start = cpu_ns(pid), time.monotonic()
    time.sleep(IDLE_WINDOW)
    return 100.0 * (cpu_ns(pid) - start_cpu) / ((time.monotonic() - start) * 1e9)


def ms(seconds):
    return seconds * 1000.0


@dataclasses.dataclass
class Bench:
    conn: XConnection
    env: dict
    pixscope: str
    feh: str
    presses: int
    allegro_idle: str = None
    title_band: bytes = None  # the title screen's rows above the selector
    selectors: dict = dataclasses.field(default_factory=dict)  # folder -> stable frame
    results: dict = dataclasses.field(default_factory=dict)  # figure -> {who: [values]}

    def record(self, figure, who, value):
        self.results.setdefault(figure, {}).setdefault(who, []).append(value)


def check_title_band(band):
    """The title band holds only white and black, with black in each of the
    three lines' rows and nowhere else."""
    w = DESKTOP[0]
    for y in range(TITLE_ROWS):
        row = memoryview(band[y * w * 4 : (y + 1) * w * 4]).cast("I").tolist()
        black = row.count(0)
        in_line = any(top <= y < top + FONT_H for top in TITLE_LINES_Y)
        if row.count(0xFFFFFF) + black != w or (black and not in_line):
            raise RuntimeError(f"the title screen's row {y} is not white with black text")
    for top in TITLE_LINES_Y:
        if 0 not in memoryview(band[top * w * 4 : (top + FONT_H) * w * 4]).cast("I").tolist():
            raise RuntimeError(f"no title line at y = {top}")


def type_name(conn, name):
    names = {".": "period"}
    for c in name:
        send_key(conn, names.get(c, c), True)
        time.sleep(KEY_TAP)
        send_key(conn, names.get(c, c), False)
        time.sleep(TYPE_GAP)


def calibrate(bench, pictures):
    """One PIXSCOPE start per folder, untimed: the title band and each
    folder's load selector as they are drawn when settled."""
    for p in pictures:
        process = subprocess.Popen([bench.pixscope], cwd=p.folder, env=bench.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            frame = wait_for_stable(bench.conn, PIXSCOPE_TITLE, *DESKTOP, "the load selector")
            band = frame[: DESKTOP[0] * TITLE_ROWS * 4]
            check_title_band(band)
            if bench.title_band not in (None, band):
                raise RuntimeError("the title screen differs between two starts")
            bench.title_band = band
            bench.selectors[p.folder] = frame
        finally:
            press_close_button(bench.conn, PIXSCOPE_TITLE)
            end_process(process)


def pixscope_run(bench, p, fmt, with_keys):
    """One PIXSCOPE start in the folder: start to title, Return to picture,
    and with_keys the idle figures, the G presses and the holds."""
    conn = bench.conn
    size = f"{p.w}x{p.h}"
    start = time.monotonic()
    process = subprocess.Popen([bench.pixscope], cwd=p.folder, env=bench.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        title = wait_for_frame(conn, PIXSCOPE_TITLE, *DESKTOP, bench.title_band,
                               "the title screen", process=process)
        bench.record("start to title screen", "pixscope", ms(title - start))
        wait_for_frame(conn, PIXSCOPE_TITLE, *DESKTOP, bench.selectors[p.folder],
                       "the load selector", process=process)
        if with_keys:
            bench.record("idle CPU, load selector waits", "pixscope", idle_cpu(process.pid))
        focus_window(conn, PIXSCOPE_TITLE)
        type_name(conn, p.files[fmt])
        time.sleep(0.1)
        pressed = time.monotonic()
        send_key(conn, "Return", True)
        shown = wait_for_frame(conn, PIXSCOPE_TITLE, p.w, p.h, p.pixscope_frames[fmt],
                               f"{fmt} {size} picture", process=process,
                               due=[(pressed + KEY_TAP, lambda: send_key(conn, "Return", False))])
        bench.record(f"Return to picture, {fmt} {size}", "pixscope", ms(shown - pressed))
        if with_keys:
            bench.record("idle CPU, picture shown", "pixscope", idle_cpu(process.pid))
            focus_window(conn, PIXSCOPE_TITLE)
            palette_presses(bench, p)
            held_keys(bench, p)
    finally:
        press_close_button(conn, PIXSCOPE_TITLE)
        end_process(process)


def palette_presses(bench, p):
    """G until grey is on screen, then R until the colours are back."""
    conn = bench.conn
    picture = p.pixscope_frames["RAW"]
    rng = random.Random(len(bench.results.get("G to grey on screen", {}).get("pixscope", [])))
    worst = 0.0
    for _ in range(bench.presses):
        time.sleep(rng.uniform(0.02, 0.06))  # no fixed phase to the viewer's timer
        pressed = time.monotonic()
        send_key(conn, "g", True)
        seen = wait_for_frame(conn, PIXSCOPE_TITLE, p.w, p.h, p.grey_frame, "G")
        send_key(conn, "g", False)
        bench.record("G to grey on screen", "pixscope", ms(seen - pressed))
        worst = max(worst, ms(seen - pressed))
        send_key(conn, "r", True)
        wait_for_frame(conn, PIXSCOPE_TITLE, p.w, p.h, picture, "R")
        send_key(conn, "r", False)
    bench.record(f"G to grey, worst of {bench.presses}", "pixscope", worst)


def seen_within(conn, p, check, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if read_window(conn, PIXSCOPE_TITLE, p.w, p.h) and check():
            return True
    return False


def held_keys(bench, p):
    """50 ms holds of G, R and F1, each seen or not: G grey, R the colours
    back, F1 the help drawn over the picture and taken away again."""
    conn = bench.conn
    picture = p.pixscope_frames["RAW"]
    is_grey = lambda: frame_starts_with(conn, p.grey_frame)
    is_picture = lambda: frame_starts_with(conn, picture)
    seen = 0
    for _ in range(HOLDS_PER_RUN):
        for name, check in (("g", is_grey), ("r", is_picture), ("F1", lambda: not is_picture()),
                            ("F1", is_picture)):
            send_key(conn, name, True)
            time.sleep(HOLD)
            send_key(conn, name, False)
            if seen_within(conn, p, check, HOLD_SEEN_WITHIN):
                seen += 1
                continue
            # A missed hold leaves the screen out of step with the next one.
            send_key(conn, name, True)
            ok = seen_within(conn, p, check, TIMEOUT)
            send_key(conn, name, False)
            if not ok:
                raise NotOnScreen(f"{name} has no effect on screen")
    bench.record("50 ms holds of G, R, F1 seen", "pixscope", seen / (HOLDS_PER_RUN * 4))


def allegro_idle_run(bench, w, h, selector, figure):
    """Allegro alone with a window of that size, at rest: its idle CPU."""
    process = subprocess.Popen([bench.allegro_idle, str(w), str(h), str(int(selector))],
                               env=bench.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_for_stable(bench.conn, ALLEGRO_IDLE_TITLE, w, h, "Allegro's window")
        bench.record(figure, "allegro", idle_cpu(process.pid))
    finally:
        process.kill()
        process.wait()


def feh_run(bench, p, fmt, with_idle):
    size = f"{p.w}x{p.h}"
    start = time.monotonic()
    process = subprocess.Popen([bench.feh, "--title", FEH_TITLE.decode(), p.feh_files[fmt]],
                               env=bench.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        shown = wait_for_frame(bench.conn, FEH_TITLE, p.w, p.h, p.feh_frames[fmt],
                               f"feh's {fmt} {size} picture", process=process)
        bench.record(f"Return to picture, {fmt} {size}", "feh", ms(shown - start))
        if with_idle:
            bench.record("idle CPU, picture shown", "feh", idle_cpu(process.pid))
    finally:
        process.send_signal(signal.SIGTERM)
        end_process(process)


# --- the report ---------------------------------------------------------------------

GOALS = {
    "start to title screen": "<= 94 ms",
    "Return to picture, RAW 1024x768": "<= 1.3 x feh",
    "Return to picture, BMP 1024x768": "<= 1.3 x feh",
    "Return to picture, JPEG 1024x768": "<= 1.6 x feh",
    "idle CPU, picture shown": "<= 2.0 %",
    "idle CPU, load selector waits": "<= 2.0 %",
    "G to grey, worst of": "<= 17 ms",
    "50 ms holds of G, R, F1 seen": "all",
}


def goal_of(figure):
    return next((g for k, g in GOALS.items() if figure.startswith(k)), "")


def unit_of(figure):
    if figure.startswith("idle CPU"):
        return "%"
    if figure.startswith("50 ms holds"):
        return "seen"
    return "ms"


def fmt_value(values, unit):
    if not values:
        return "-"
    if unit == "seen":
        return f"{100 * statistics.mean(values):.0f}%"
    m = statistics.median(values)
    return f"{m:.2f}" if unit == "%" else f"{m:.1f}"


def figure_order(figure):
    """Start, pictures (large first), idle, palette, holds."""
    for rank, start in enumerate(("start", "Return to picture, RAW 1024", "Return to picture, BMP 1024",
                                  "Return to picture, JPEG 1024", "Return to picture, RAW 320",
                                  "Return to picture, BMP 320", "Return to picture, JPEG 320",
                                  "idle CPU, picture", "idle CPU, load", "G to grey on",
                                  "G to grey, worst", "50 ms")):
        if figure.startswith(start):
            return rank
    return len(figure)


def report(bench, runs):
    count, seconds = bench.conn.reads
    print(f"\nmedians of {runs} runs (G: of every press, and of each run's worst);"
          " min..max in brackets;")
    print(f"the window was read every {ms(seconds / max(count, 1)):.2f} ms on average\n")
    header = (f"{'figure':34} {'unit':4} {'PIXSCOPE':>18} {'feh':>18} {'ratio':>6} "
              f"{'Allegro alone':>16}  goal")
    print(header)
    print("-" * len(header))
    for figure in sorted(bench.results, key=figure_order):
        by = bench.results[figure]
        unit = unit_of(figure)
        ours, theirs = by.get("pixscope", []), by.get("feh", [])
        cells = []
        for values in (ours, theirs, by.get("allegro", [])):
            text = fmt_value(values, unit)
            if values and unit != "seen":
                text += f" [{min(values):.1f}..{max(values):.1f}]"
            cells.append(text)
        ratio = "-"
        if ours and theirs and unit != "seen" and statistics.median(theirs) > 0:
            ratio = f"{statistics.median(ours) / statistics.median(theirs):.2f}"
        print(f"{figure:34} {unit:4} {cells[0]:>18} {cells[1]:>18} {ratio:>6} {cells[2]:>16}  "
              f"{goal_of(figure)}")
    print("\nfeh's pictures are its whole start to picture; its RAW row shows a PPM of the "
          "same pixels.\nAllegro alone: only Allegro's services and a window of that size, "
          "asleep or in Allegro's\nfile selector; the floor of the idle figures.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pixscope", required=True, help="the viewer binary")
    parser.add_argument("--feh", default=shutil.which("feh") or "feh")
    parser.add_argument("--allegro-idle", help="bench/allegro_idle, for the idle floor")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--presses", type=int, default=20, help="G presses in each run")
    args = parser.parse_args()
    for tool in ("Xvfb", "cjpeg", "djpeg", args.feh):
        if shutil.which(tool) is None:
            sys.exit(f"screen_bench: {tool} is needed")
    root = tempfile.mkdtemp(prefix="pixscope-screen-bench-")
    xvfb, display = start_xvfb(TIMEOUT)
    conn = None
    try:
        pictures = [make_pictures(root, w, h) for w, h in SIZES]
        env = dict(os.environ, DISPLAY=display, HOME=root, XDG_CONFIG_HOME=root)
        conn = open_x(display)
        park_pointer(conn)
        bench = Bench(conn, env, os.path.abspath(args.pixscope), args.feh, args.presses,
                      args.allegro_idle and os.path.abspath(args.allegro_idle))
        calibrate(bench, pictures)
        for run in range(args.runs):
            print(f"run {run + 1} of {args.runs}", file=sys.stderr, flush=True)
            for p in pictures:
                for fmt in FORMATS:
                    keys = (p.w, p.h) == SIZES[0] and fmt == "RAW"
                    pixscope_run(bench, p, fmt, keys)
                    feh_run(bench, p, fmt, keys)
            if bench.allegro_idle:
                w, h = SIZES[0]
                allegro_idle_run(bench, w, h, False, "idle CPU, picture shown")
                allegro_idle_run(bench, *DESKTOP, True, "idle CPU, load selector waits")
        report(bench, args.runs)
    finally:
        if conn is not None:
            close_x(conn)
        xvfb.terminate()
        end_process(xvfb)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
