"""Who the windows are to the desktop: WM_CLASS "pixscope", "Pixscope" (read
back with xprop) and our icon in WM_HINTS, its pixmap and mask (made once by
the viewer on a TrueColor screen, as Xvfb's is), read back pixel by pixel and compared with the installed icon of the
same size (decoded by netpbm's pngtopam). In the viewer's title screen, after
a mode change, and in pixscope-open's first window."""

import ctypes
import os
import re
import shutil
import subprocess
import unittest

import harness
from test_open import OpenTest, start_open
from x11 import Z_PIXMAP, Visual, XImage, XWMHints, load_library

ICON_DIR = os.environ.get("PIXSCOPE_ICON_DIR", "")
WINDOW_ICON_SIZE = 48
WM_CLASS = ("pixscope", "Pixscope")

ICON_PIXMAP_HINT = 1 << 2
ICON_MASK_HINT = 1 << 5
ALL_PLANES = 0xFFFFFFFF
OPAQUE_FROM = 128


def wm_class(viewer):
    """The window's WM_CLASS as xprop prints it: (instance, class)."""
    window = harness.find_window(viewer.server)
    done = subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=harness.x_env(viewer.server),
                          capture_output=True, text=True, timeout=harness.TIMEOUT)
    match = re.match(r'^WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"$', done.stdout.strip())
    if match is None:
        raise AssertionError(f"xprop WM_CLASS: {done.stdout!r} {done.stderr!r}")
    return match.groups()


def open_display(server):
    """libX11 through ctypes, with the calls that read hints and pixmaps, and
    a connection to the server."""
    x11 = load_library("X11")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XGetWMHints.restype = ctypes.POINTER(XWMHints)
    x11.XGetWMHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
        [ctypes.POINTER(ctypes.c_ulong)] + [ctypes.POINTER(ctypes.c_int)] * 2 + \
        [ctypes.POINTER(ctypes.c_uint)] * 4
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XDefaultVisual.restype = ctypes.POINTER(Visual)
    x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(server.display.encode())
    if not display:
        raise RuntimeError("cannot open the X display")
    return x11, display


def read_drawable(x11, display, drawable):
    """(width, height, depth, rows of pixel values) of a pixmap."""
    root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    if not x11.XGetGeometry(display, drawable, ctypes.byref(root), ctypes.byref(x),
                            ctypes.byref(y), ctypes.byref(w), ctypes.byref(h),
                            ctypes.byref(border), ctypes.byref(depth)):
        raise AssertionError(f"no drawable {drawable:#x}")
    image = x11.XGetImage(display, drawable, 0, 0, w.value, h.value, ALL_PLANES, Z_PIXMAP)
    if not image:
        raise AssertionError(f"cannot read the pixmap {drawable:#x}")
    try:
        rows = [[x11.XGetPixel(image, i, j) for i in range(w.value)] for j in range(h.value)]
    finally:
        x11.XDestroyImage(image)
    return w.value, h.value, depth.value, rows


def to_rgb(pixel, masks):
    rgb = []
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        rgb.append((pixel & mask) >> shift)
    return tuple(rgb)


def window_icon(viewer):
    """The icon of the window's WM_HINTS: (size, rgb rows, mask rows), the
    mask as 1 where the icon is drawn."""
    x11, display = open_display(viewer.server)
    try:
        hints = x11.XGetWMHints(display, int(harness.find_window(viewer.server)))
        if not hints:
            raise AssertionError("the window has no WM_HINTS")
        flags, pixmap, mask = hints.contents.flags, hints.contents.icon_pixmap, \
            hints.contents.icon_mask
        x11.XFree(hints)
        if not flags & ICON_PIXMAP_HINT or not flags & ICON_MASK_HINT:
            raise AssertionError(f"WM_HINTS has no icon pixmap and mask (flags {flags:#x})")
        w, h, depth, pixels = read_drawable(x11, display, pixmap)
        mw, mh, mdepth, mask_rows = read_drawable(x11, display, mask)
        # A pixmap has no visual of its own: its pixels are the screen's.
        visual = x11.XDefaultVisual(display, x11.XDefaultScreen(display)).contents
        masks = (visual.red_mask, visual.green_mask, visual.blue_mask)
        if (mw, mh, mdepth) != (w, h, 1):
            raise AssertionError(f"the icon mask is {mw}x{mh}x{mdepth}, the icon {w}x{h}")
        rgb = [[to_rgb(p, masks) for p in row] for row in pixels]
        return (w, h), rgb, mask_rows
    finally:
        x11.XCloseDisplay(display)


def installed_icon(size):
    """The installed icon of that size as RGBA rows, decoded by pngtopam."""
    path = os.path.join(ICON_DIR, f"{size}x{size}", "pixscope.png")
    done = subprocess.run(["pngtopam", "-alphapam", path], capture_output=True,
                          timeout=harness.TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"pngtopam {path}: {done.stderr!r}")
    header, _, body = done.stdout.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in header.splitlines()[1:])
    w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    if (w, h, fields[b"DEPTH"], fields[b"MAXVAL"]) != (size, size, b"4", b"255"):
        raise AssertionError(f"{path} is not {size}x{size} RGBA: {header!r}")
    return [[tuple(body[(y * w + x) * 4:(y * w + x) * 4 + 4]) for x in range(w)]
            for y in range(h)]


class IdentityCheck:
    @classmethod
    def setUpClass(cls):
        if not os.path.isdir(ICON_DIR) or shutil.which("pngtopam") is None:
            raise RuntimeError("needs pngtopam and PIXSCOPE_ICON_DIR (the built icons)")
        super().setUpClass()

    def assert_identity(self, viewer):
        self.assertEqual(wm_class(viewer), WM_CLASS)
        size, rgb, mask = window_icon(viewer)
        self.assertEqual(size, (WINDOW_ICON_SIZE, WINDOW_ICON_SIZE))
        expected = installed_icon(WINDOW_ICON_SIZE)
        wrong = [(x, y) for y in range(size[1]) for x in range(size[0])
                 if mask[y][x] != (expected[y][x][3] >= OPAQUE_FROM)
                 or (mask[y][x] and rgb[y][x] != expected[y][x][:3])]
        if wrong:
            self.fail(f"{len(wrong)} icon pixels differ from the installed icon, first at "
                      f"{wrong[0]}")
        self.assertGreater(sum(map(sum, mask)), size[0] * size[1] // 2, "the icon is mostly clear")


class ViewerWindow(IdentityCheck, harness.ViewerTest):
    def test_class_and_icon_in_the_title_screen_and_after_a_mode_change(self):
        image = self.sample("shot_320x200.pcx")
        viewer = self.start()
        harness.wait_for_title(viewer)
        self.assert_identity(viewer)
        harness.show(viewer, "shot_320x200.pcx", image)
        self.assert_identity(viewer)
        harness.hold(viewer, "Escape")
        harness.wait_for_title(viewer)
        self.assert_identity(viewer)


class OpenWindow(IdentityCheck, OpenTest):
    def test_class_and_icon_of_the_first_window(self):
        image = self.sample("shot_800x600.bmp")
        viewer = start_open(self, ["shot_800x600.bmp"])
        harness.wait_for_screen(viewer, harness.render_image(image), "the image on screen")
        self.assert_identity(viewer)


if __name__ == "__main__":
    unittest.main()
