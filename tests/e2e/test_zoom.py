"""pixscope-open at any size: the zoom it chooses on a large and a small
screen, + - 0 Z and A, sizes no pixscope screen fits, full screen with and
without a window manager, a save after a zoom, and what the window tells the
desktop. Every picture is read back pixel by pixel against the image scaled
here by the nearest-neighbour rule (images.zoom_image)."""

import ctypes
import socket
import struct
import subprocess
import time

import harness
from images import Image, full_screen_image, grey_palette, parse_bmp, write_bmp, zoom_image
from screens import XWD_COLOUR_SIZE, XWD_FIELDS, screen_colour, text_problem
from test_help import TEXT, overlay_image
from test_open import OpenTest, start_open
from x11 import CLIENT_MESSAGE, XEvent
import xsession
from xsession import find_window, open_x11, x_env

# Long enough for several of the viewer's reads of the full-screen state, even on a
# loaded machine.
FULLSCREEN_SEEN_S = 0.5

LARGE = "2560x1600x24"
SMALL = "800x600x24"
SUBSTRUCTURE_MASKS = (1 << 19) | (1 << 20)  # SubstructureNotify, SubstructureRedirect


def pattern_image(w, h):
    """A picture whose every pixel says where it is: a zoom that picks the
    wrong row or column shows."""
    pal = [((i * 7) % 64, (i * 13) % 64, (i * 29) % 64) for i in range(256)]
    pal[0] = (40, 40, 40)
    pal[201] = (1, 0, 2)  # the darkest, for the full screen's border
    pixels = bytes((x * 3 + y * 17 + (x * y) % 5) % 200 + 1 for y in range(h) for x in range(w))
    return Image(w, h, pixels, pal)


def zoomed_screen(image, w, h):
    return harness.render_image(zoom_image(image, w, h))


def xprop(viewer, *names):
    return subprocess.run(["xprop", "-id", find_window(viewer.server), *names],
                          env=x_env(viewer.server), capture_output=True, text=True,
                          timeout=harness.TIMEOUT).stdout


def wait_for_prop(viewer, name, wanted, what):
    deadline = time.monotonic() + harness.TIMEOUT
    while True:
        got = xprop(viewer, name) if find_window(viewer.server) else ""
        if wanted(got):
            return got
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: {got!r}")
        time.sleep(harness.POLL_INTERVAL)


def cover_and_uncover(server):
    """Maps a white window over the whole screen and takes it away again: the
    viewer's window must then draw what it uncovers (its Expose events)."""
    x11, display = open_x11(server)
    try:
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XWhitePixel.restype = ctypes.c_ulong
        x11.XWhitePixel.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        for name in ("XMapRaised", "XDestroyWindow"):
            getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        for name in ("XDisplayWidth", "XDisplayHeight"):
            getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
        white = x11.XWhitePixel(display, 0)
        w, h = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
        cover = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, w, h, 0,
                                        white, white)
        x11.XMapRaised(display, cover)
        x11.XSync(display, 0)
        time.sleep(harness.POLL_INTERVAL)
        x11.XDestroyWindow(display, cover)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


def raw_window(server):
    """The viewer's window as xwd dumps it, undecoded: (w, h, bytes a pixel,
    the rows' pixel bytes), or None while it cannot be read. For screens whose
    pixels the harness does not decode."""
    window = find_window(server)
    if window is None:
        return None
    dump = subprocess.run(["xwd", "-id", window, "-silent"], env=x_env(server),
                          capture_output=True, timeout=harness.TIMEOUT).stdout
    if len(dump) < XWD_FIELDS * 4:
        return None
    header = struct.unpack_from(">%dI" % XWD_FIELDS, dump)
    header_size, w, h = header[0], header[4], header[5]
    step, row_bytes, colours = header[11] // 8, header[12], header[19]
    start = header_size + colours * XWD_COLOUR_SIZE
    rows = b"".join(dump[start + y * row_bytes:start + y * row_bytes + w * step]
                    for y in range(h))
    return (w, h, step, rows) if len(rows) == w * h * step else None


def wait_for_raw_window(viewer, w, h, what):
    """The window's undecoded pixels once it is w x h and two reads agree."""
    deadline = time.monotonic() + harness.TIMEOUT
    last = None
    while time.monotonic() < deadline:
        got = raw_window(viewer.server)
        if got and got[:2] == (w, h) and got == last:
            return got
        last = got
        time.sleep(harness.POLL_INTERVAL)
    raise AssertionError(f"{what}: the window does not settle at {w}x{h}")


class ZoomTest(OpenTest):
    def picture(self, name, image):
        write_bmp(self.path(name), image)
        return image

    def start_on(self, name, *options):
        return start_open(self, [*options, name], zoom=None)

    def expect(self, viewer, image, w, h, what):
        harness.wait_for_screen(viewer, zoomed_screen(image, w, h), what)


class LargeScreen(ZoomTest):
    SCREEN = LARGE

    def test_default_zoom_of_each_size(self):
        # (sample, the window): the largest whole zoom up to 4 that fits.
        cases = (("shot_320x200.pcx", 1280, 800), ("shot_640x480.pcx", 1920, 1440),
                 ("shot_1024x768.raw", 2048, 1536), ("shot_321x200.bmp", 1284, 800))
        for sample, w, h in cases:
            with self.subTest(sample=sample):
                image = self.sample(sample)
                viewer = self.start_on(sample)
                self.expect(viewer, image, w, h, f"{sample} at its zoom")

    def test_zoom_keys_one_step_each(self):
        image = self.picture("p.bmp", pattern_image(320, 200))
        self.picture("q.bmp", pattern_image(320, 200))
        viewer = self.start_on("p.bmp")
        self.expect(viewer, image, 1280, 800, "x4")
        steps = (
            ("minus", 960, 600), ("KP_Subtract", 640, 400), ("equal", 960, 600),
            ("KP_Add", 1280, 800), ("shift+equal", 1600, 1000), ("0", 320, 200),
            ("minus", 160, 100), ("minus", 106, 66), ("z", 1280, 800), ("KP_0", 320, 200),
        )
        for key, w, h in steps:
            harness.press(viewer, key)
            self.expect(viewer, image, w, h, f"{w}x{h} after {key}")
        # The zoom carries to the next picture.
        harness.press(viewer, "Right")
        harness.wait_for(viewer, lambda s: (s.w, s.h) == (320, 200) or f"{s.w}x{s.h}",
                         "q.bmp at the zoom carried over")

    def test_a_window_grown_by_a_zoom_step_draws_what_is_uncovered(self):
        # A step within the room only resizes the window, and its Expose
        # events are held while the picture is drawn over it.
        image = self.picture("e.bmp", pattern_image(320, 200))
        viewer = self.start_on("e.bmp", "--zoom", "1")
        self.expect(viewer, image, 320, 200, "x1")
        harness.press(viewer, "KP_Add")
        self.expect(viewer, image, 640, 400, "x2")
        cover_and_uncover(viewer.server)
        self.expect(viewer, image, 640, 400, "x2 drawn again once uncovered")

    def test_plus_stops_at_the_largest_that_fits(self):
        image = self.sample("shot_1024x768.pcx")
        viewer = self.start_on("shot_1024x768.pcx")
        self.expect(viewer, image, 2048, 1536, "x2")
        harness.press(viewer, "shift+equal")
        harness.stays(viewer, zoomed_screen(image, 2048, 1536), "x2 after + (x3 does not fit)")

    def test_odd_sizes_are_shown(self):
        for w, h, zw, zh in ((127, 64, 508, 256), (1280, 1024, 1280, 1024)):
            with self.subTest(size=(w, h)):
                image = self.picture(f"odd{w}.bmp", pattern_image(w, h))
                viewer = self.start_on(f"odd{w}.bmp")
                self.expect(viewer, image, zw, zh, f"{w}x{h} shown")

    def test_the_4_to_3_shape_at_zoom_5(self):
        image = self.picture("v.bmp", pattern_image(320, 200))
        viewer = self.start_on("v.bmp", "--zoom", "5")
        self.expect(viewer, image, 1600, 1000, "x5")
        harness.press(viewer, "a")
        self.expect(viewer, image, 1600, 1200, "x5 at 4:3")
        harness.press(viewer, "a")
        self.expect(viewer, image, 1600, 1000, "x5 again")
        # --aspect starts with it; other sizes ignore it.
        viewer = self.start_on("v.bmp", "--aspect")
        self.expect(viewer, image, 1280, 960, "x4 at 4:3 from --aspect")
        wide = self.picture("w.bmp", pattern_image(321, 200))
        viewer = self.start_on("w.bmp", "--aspect")
        self.expect(viewer, wide, 1284, 800, "321x200 keeps its shape")

    def test_full_screen_without_a_window_manager(self):
        image = self.picture("f.bmp", pattern_image(640, 480))
        viewer = self.start_on("f.bmp")
        self.expect(viewer, image, 1920, 1440, "x3 in a window")
        harness.press(viewer, "f")
        harness.wait_for_screen(viewer, harness.render_image(full_screen_image(image, 3, 2560, 1600)),
                                "x3 centred full screen")
        harness.press(viewer, "minus")
        harness.wait_for_screen(viewer, harness.render_image(full_screen_image(image, 2, 2560, 1600)),
                                "x2 full screen")
        harness.press(viewer, "F11")
        self.expect(viewer, image, 1920, 1440, "back in the window at x3")

    def test_grey_and_colour_after_a_zoom_step_and_full_screen(self):
        # The window is drawn before the screen's own copy of the picture,
        # which G and R convert again: both must hold the zoom.
        image = self.picture("g.bmp", pattern_image(300, 200))
        grey = grey_palette(image.pal)
        viewer = self.start_on("g.bmp", "--zoom", "1")
        self.expect(viewer, image, 300, 200, "x1")
        harness.press(viewer, "KP_Add")
        self.expect(viewer, image, 600, 400, "x2")
        for key, pal, what in (("g", grey, "grey"), ("r", image.pal, "colour")):
            harness.hold(viewer, key)
            harness.wait_for_screen(viewer, harness.render_image(zoom_image(image, 600, 400),
                                                                 pal=pal), f"x2 in {what}")
        harness.press(viewer, "f")
        full = full_screen_image(image, 8, 2560, 1600)
        harness.wait_for_screen(viewer, harness.render_image(full),
                                "x8 full screen, a border each side")
        harness.hold(viewer, "g")
        harness.wait_for_screen(viewer, harness.render_image(full, pal=grey), "x8 full screen in grey")

    def test_help_is_drawn_at_one_to_one(self):
        image = self.picture("h.bmp", overlay_image(320, 200))
        viewer = self.start_on("h.bmp")
        self.expect(viewer, image, 1280, 800, "x4")
        harness.hold(viewer, "F1")
        ink = screen_colour(image.pal[TEXT])
        harness.wait_for(viewer, lambda s: text_problem(s, 0, "=*= PIXSCOPE Keys =*=", 640,
                                                        lambda c: c == ink) or True,
                         "the help's heading at 1:1 at the window's centre")

    def test_a_save_after_a_zoom_writes_the_image_at_one_to_one(self):
        image = self.picture("s.bmp", pattern_image(320, 200))
        viewer = self.start_on("s.bmp")
        self.expect(viewer, image, 1280, 800, "x4")
        harness.press(viewer, "shift+equal")
        self.expect(viewer, image, 1600, 1000, "x5")
        harness.hold(viewer, "b")
        harness.choose_file(viewer, "out.bmp", erase=self.save_erase("s.bmp", "b"))
        self.expect(viewer, image, 1600, 1000, "x5 again after the save")
        saved = parse_bmp(self.read_file("out.bmp"))
        self.assertEqual((saved.w, saved.h, saved.pixels, saved.pal),
                         (image.w, image.h, image.pixels, image.pal))

    def test_the_window_tells_its_icon_pid_and_machine(self):
        image = self.sample("shot_320x200.pcx")
        viewer = self.start_on("shot_320x200.pcx")
        self.expect(viewer, image, 1280, 800, "x4")
        harness.press(viewer, "minus")  # a new window: described again
        self.expect(viewer, image, 960, 600, "x3")
        self.assert_described(viewer)
        # pixscope's windows are described too.
        pixscope = self.start()
        harness.wait_for_title(pixscope)
        self.assert_described(pixscope)

    def assert_described(self, viewer):
        wait_for_prop(viewer, "_NET_WM_ICON", lambda t: "Icon (64 x 64)" in t, "_NET_WM_ICON")
        self.assertIn(f"_NET_WM_PID(CARDINAL) = {viewer.process.pid}\n",
                      xprop(viewer, "_NET_WM_PID"))
        self.assertIn(f'WM_CLIENT_MACHINE(STRING) = "{socket.gethostname()}"',
                      xprop(viewer, "WM_CLIENT_MACHINE"))


class SmallScreen(ZoomTest):
    SCREEN = SMALL

    def test_default_zoom_of_each_size(self):
        cases = (("shot_320x200.pcx", 640, 400), ("shot_640x480.pcx", 640, 480),
                 ("shot_1024x768.jpg", 512, 384))
        for sample, w, h in cases:
            with self.subTest(sample=sample):
                image = self.sample(sample)
                viewer = self.start_on(sample)
                self.expect(viewer, image, w, h, f"{sample} at its zoom")

    def test_sizes_past_the_screen_and_one_to_one(self):
        image = self.picture("big.bmp", pattern_image(1280, 1024))
        viewer = self.start_on("big.bmp")
        self.expect(viewer, image, 640, 512, "halved")
        harness.press(viewer, "0")  # 1:1 does not fit: it fits
        harness.stays(viewer, zoomed_screen(image, 640, 512), "still halved after 0")
        harness.press(viewer, "minus")
        self.expect(viewer, image, 426, 341, "a third")
        self.picture("odd.bmp", pattern_image(127, 64))
        viewer = self.start_on("odd.bmp")
        self.expect(viewer, pattern_image(127, 64), 508, 256, "127x64 at x4")


class SixteenBitScreen(ZoomTest):
    """A screen of 16-bit pixels, which the picture is not drawn into
    directly: it is converted by Allegro a row at a time, and the rows that
    repeat are copied."""
    SCREEN = "1280x1024x16"

    def test_a_zoom_step_repeats_the_pixels_of_one_to_one(self):
        self.picture("s.bmp", pattern_image(320, 200))
        viewer = self.start_on("s.bmp", "--zoom", "1")
        w, h, step, one = wait_for_raw_window(viewer, 320, 200, "1:1")
        self.assertEqual(step, 2)
        pixels = {one[i:i + 2] for i in range(0, len(one), 2)}
        self.assertGreater(len(pixels), 32, "the picture's colours at 1:1")
        harness.press(viewer, "KP_Add")
        _, _, _, two = wait_for_raw_window(viewer, 640, 400, "x2")
        wrong = [(x, y) for y in range(400) for x in range(640)
                 if two[(y * 640 + x) * 2:(y * 640 + x) * 2 + 2]
                 != one[((y // 2) * w + x // 2) * 2:((y // 2) * w + x // 2) * 2 + 2]]
        self.assertEqual(wrong[:5], [], f"{len(wrong)} pixels of x2 are not those of 1:1")


class WithWindowManager(ZoomTest):
    """openbox, which honours _NET_WM_STATE, on the test's screen."""
    SCREEN = "1280x1024x24"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], env=x_env(cls.server),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + harness.TIMEOUT
        while "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=x_env(cls.server),
                capture_output=True, text=True).stdout:
            if time.monotonic() > deadline or cls.wm.poll() is not None:
                raise RuntimeError("openbox did not start")
            time.sleep(harness.POLL_INTERVAL)

    @classmethod
    def tearDownClass(cls):
        cls.wm.terminate()
        cls.wm.wait(timeout=harness.TIMEOUT)
        super().tearDownClass()

    def full_screen_state(self, viewer, on):
        wait_for_prop(viewer, "_NET_WM_STATE",
                      lambda t: ("_NET_WM_STATE_FULLSCREEN" in t) == on and "_NET_WM_STATE" in t
                      or (not on and "not found" in t),
                      f"_NET_WM_STATE with full screen {'on' if on else 'off'}")

    def leave_as_the_window_manager(self, viewer):
        """What a pager or the window manager's menu sends: remove the state."""
        window = int(find_window(viewer.server))
        x11, display = open_x11(viewer.server)
        try:
            event = XEvent()
            event.xclient.type = CLIENT_MESSAGE
            event.xclient.window = window
            event.xclient.message_type = x11.XInternAtom(display, b"_NET_WM_STATE", 0)
            event.xclient.format = 32
            event.xclient.data[0] = 0  # remove
            event.xclient.data[1] = x11.XInternAtom(display, b"_NET_WM_STATE_FULLSCREEN", 0)
            event.xclient.data[3] = 2  # a pager
            x11.XDefaultRootWindow.restype = ctypes.c_ulong
            x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            root = x11.XDefaultRootWindow(display)
            x11.XSendEvent(display, root, 0, SUBSTRUCTURE_MASKS, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def test_full_screen_is_asked_after_every_mode_switch(self):
        image = self.picture("f.bmp", pattern_image(320, 200))
        self.picture("g.bmp", pattern_image(320, 200))
        viewer = self.start_on("f.bmp", "--fullscreen", "--zoom", "3")
        full = harness.render_image(full_screen_image(image, 4, 1280, 1024))
        harness.wait_for_screen(viewer, full, "x4 full screen from the start")
        self.full_screen_state(viewer, True)
        # A command screen leaves it; the picture comes back full screen.
        harness.hold(viewer, "b")
        harness.cancel_selector(viewer)
        harness.wait_for_screen(viewer, full, "full screen again after the save selector")
        self.full_screen_state(viewer, True)
        harness.press(viewer, "Right")
        harness.wait_for_screen(viewer, full, "the next picture full screen")
        self.full_screen_state(viewer, True)
        harness.press(viewer, "F11")
        self.expect(viewer, image, 960, 600, "in a window at x3 after F11")
        self.full_screen_state(viewer, False)

    def frame_geometry(self, viewer):
        """The window's frame on the screen: x, y, w, h."""
        out = subprocess.run(["xwininfo", "-id", find_window(viewer.server)],
                             env=x_env(viewer.server), capture_output=True, text=True,
                             timeout=harness.TIMEOUT).stdout
        fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        x, y, w, h = (int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                 "Width", "Height"))
        told = xprop(viewer, "_NET_FRAME_EXTENTS")
        left, right, top, bottom = ([int(v) for v in told.split("=")[1].split(",")]
                                    if "=" in told else (0, 0, 0, 0))
        return x - left, y - top, w + left + right, h + top + bottom

    def wait_for_frame(self, viewer, check, what):
        deadline = time.monotonic() + harness.TIMEOUT
        while not check(*self.frame_geometry(viewer)):
            if time.monotonic() > deadline:
                self.fail(f"{what}: the frame is at {self.frame_geometry(viewer)}")
            time.sleep(harness.POLL_INTERVAL)

    def test_a_window_that_grows_stays_on_the_screen(self):
        # A step of the zoom only resizes the window, which a window manager
        # leaves where it is: here it would run off the right and bottom.
        image = self.picture("g.bmp", pattern_image(320, 200))
        viewer = self.start_on("g.bmp", "--zoom", "1")
        self.expect(viewer, image, 320, 200, "x1")
        xsession.xdotool(viewer.server, "windowmove", find_window(viewer.server), "900", "780")
        self.wait_for_frame(viewer, lambda x, y, w, h: x >= 850 and y >= 700, "moved")
        harness.press(viewer, "KP_Add")
        self.expect(viewer, image, 640, 400, "x2")
        self.wait_for_frame(viewer, lambda x, y, w, h: x >= 0 and y >= 0 and x + w <= 1280
                            and y + h <= 1024, "x2 on the 1280x1024 screen")

    def test_leaving_by_the_window_managers_own_means(self):
        image = self.picture("f.bmp", pattern_image(320, 200))
        viewer = self.start_on("f.bmp", "--zoom", "3")
        self.expect(viewer, image, 960, 600, "x3 in a window")
        harness.press(viewer, "f")
        harness.wait_for_screen(viewer, harness.render_image(full_screen_image(image, 4, 1280,
                                                                               1024)),
                                "x4 full screen")
        self.full_screen_state(viewer, True)
        # The viewer reads the window manager's state every 100 ms, and only
        # a full screen it has seen held can be left; a user's own means come
        # later than that, a test's at once unless it waits.
        time.sleep(FULLSCREEN_SEEN_S)
        self.leave_as_the_window_manager(viewer)
        self.expect(viewer, image, 960, 600, "back in a window")


if __name__ == "__main__":
    import unittest
    unittest.main()
