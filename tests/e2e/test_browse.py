"""pixscope-open stepping through a folder or the files given: the stepping
keys, each picture read back pixel for pixel; the message that stands in a
file's place when it cannot be shown, read glyph by glyph; commands that come
back to the picture; the window's title."""

import os
import re
import subprocess
import time

import harness
from screens import BLACK, RED, WHITE, text_problem
from test_open import OpenTest, start_open
from texts import FAILURE_Y, PCX_MESSAGE
from xsession import find_window, x_env

SCREEN_CENTRE_X = 320
NAME_Y, REASON_Y, CLOSE_Y = 60, 72, 98
CLOSE_LINE = "Press a key to close"
COLUMNS = 80

# The mixed folder: (sample, its name there, shown or not). Natural order puts
# shot10 last; the text file is no picture and is not in the list.
FOLDER = (
    ("shot_320x200.raw", "shot2.raw"),
    ("shot_800x600.bmp", "Shot3.bmp"),
    ("shot_320x200.jpg", "shot4"),
    (None, "shot5.pcx"),                   # a bad file: a PCX head, then nothing
    ("shot_321x200.bmp", "shot6.bmp"),     # a size no pixscope screen fits: shown all the same
    ("shot_640x480.pcx", "shot10.pcx"),
)
BAD_PCX = bytes([10, 5, 1, 8]) + bytes(20)


def cut(text):
    return text if len(text) <= COLUMNS else text[:COLUMNS - 3] + "..."


def message_problem(screen, name, reason, lone):
    """None when the screen is the white 640x480 message for the file."""
    if screen is None or (screen.w, screen.h) != (640, 480):
        return "not a 640x480 screen"
    lines = [(NAME_Y, cut("Cannot show " + name), RED), (REASON_Y, cut(reason), RED)]
    if lone:
        lines.append((CLOSE_Y, CLOSE_LINE, BLACK))
    for y, text, colour in lines:
        problem = text_problem(screen, y, text, SCREEN_CENTRE_X, lambda c, k=colour: c == k)
        if problem:
            return problem
    inked = {y + i for y, _, _ in lines for i in range(8)}
    for y in range(screen.h):
        if y not in inked and any(screen.pixel(x, y) != WHITE for x in range(0, screen.w, 4)):
            return f"row {y} is not white"
    return None


def window_title(viewer):
    """_NET_WM_NAME and WM_NAME of the viewer's window, through xprop."""
    window = find_window(viewer.server)
    done = subprocess.run(["xprop", "-id", window, "_NET_WM_NAME", "WM_NAME"],
                          env=x_env(viewer.server), capture_output=True, text=True,
                          timeout=harness.TIMEOUT)
    return done.stdout


def wait_for_title(viewer, title):
    deadline = time.monotonic() + harness.TIMEOUT
    expected = (f'_NET_WM_NAME(UTF8_STRING) = "{title}"\n'
                f'WM_NAME(STRING) = "{title}"\n')
    while True:
        got = window_title(viewer) if find_window(viewer.server) else ""
        if got == expected:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"the window's title is {got!r}, not {title!r}")
        time.sleep(harness.POLL_INTERVAL)


class Browse(OpenTest):
    def make_folder(self):
        """The mixed folder in the working directory; the expected screen of
        each file of the list in its order (a name and None for a message)."""
        shown = []
        for sample, name in FOLDER:
            if sample is None:
                self.write_file(name, BAD_PCX)
                shown.append((name, None))
                continue
            image = self.sample(sample, name)
            shown.append((name, harness.render_image(image)))
        self.write_file("notes.txt", b"not a picture\n")
        return shown

    def expect(self, viewer, entry, place, count):
        name, expected = entry
        if expected is not None:
            harness.wait_for_screen(viewer, expected, f"{name} on screen")
            wait_for_title(viewer, f"{name} ({place}/{count}) - PIXSCOPE")
        else:
            harness.wait_for(viewer, lambda s: (s.w, s.h) == (640, 480) or "no message",
                             f"the message for {name}")
            wait_for_title(viewer, "PIXSCOPE")

    def test_every_stepping_key_in_both_directions(self):
        shown = self.make_folder()
        count = len(shown)
        viewer = start_open(self, ["shot2.raw"])
        self.expect(viewer, shown[0], 1, count)
        forward = ["Right", "Next", "space", "Right", "Next"]
        for place, key in enumerate(forward, start=2):
            harness.press(viewer, key)
            self.expect(viewer, shown[place - 1], place, count)
        harness.press(viewer, "Right")  # at the end: no wrap
        harness.stays(viewer, harness.render_image(self.sample("shot_640x480.pcx", "shot10.pcx")),
                      "the last picture after Right")
        backward = ["Left", "Prior", "BackSpace", "Left", "Prior"]
        for place, key in zip(range(count - 1, 0, -1), backward):
            harness.press(viewer, key)
            self.expect(viewer, shown[place - 1], place, count)
        harness.press(viewer, "End")
        self.expect(viewer, shown[-1], count, count)
        harness.press(viewer, "Home")
        self.expect(viewer, shown[0], 1, count)
        harness.press(viewer, "q")
        status, _, err = harness.wait_for_exit(viewer)
        self.assertEqual(status, 0)
        # Each file that could not be shown was told of, every time.
        self.assertIn("pixscope-open: shot5.pcx: ", err)

    def test_the_message_screen_glyph_by_glyph(self):
        shown = self.make_folder()
        viewer = start_open(self, ["shot6.bmp"])
        self.expect(viewer, shown[4], 5, len(shown))
        harness.press(viewer, "Left")
        viewer_err = None
        def bad_message(screen):
            nonlocal viewer_err
            with open(viewer.stderr_path) as f:
                viewer_err = f.read()
            found = re.search(r"pixscope-open: shot5\.pcx: (.*)\n", viewer_err)
            if not found:
                return "no message on standard error yet"
            return message_problem(screen, "shot5.pcx", found.group(1), False) or True
        harness.wait_for(viewer, bad_message, "the message for the bad file")

    def test_a_lone_bad_file_ends_with_1_after_a_key(self):
        self.write_file("only.pcx", BAD_PCX)
        os.mkdir(self.path("alone"))
        os.rename(self.path("only.pcx"), self.path("alone/only.pcx"))
        viewer = start_open(self, ["alone/only.pcx"])
        def lone(screen):
            with open(viewer.stderr_path) as f:
                found = re.search(r"^pixscope-open: alone/only\.pcx: (.*)\n$", f.read())
            if not found:
                return "no message on standard error yet"
            return message_problem(screen, "only.pcx", found.group(1), True) or True
        screen = harness.wait_for(viewer, lone, "the lone file's message")
        harness.stays(viewer, screen, "the message until a key")
        harness.press(viewer, "x")
        status, out, _ = harness.wait_for_exit(viewer)
        self.assertEqual((status, out), (1, ""))

    def test_numeric_order_and_several_files(self):
        names = ["pic1.raw", "pic10.raw", "pic9.raw", "Pic2.raw"]
        for name in names:
            self.sample("shot_320x200.raw", name)
        image = self.sample("shot_640x480.pcx", "other.pcx")
        viewer = start_open(self, ["pic10.raw"])
        wait_for_title(viewer, "pic10.raw (5/5) - PIXSCOPE")
        for place, name in ((1, "other.pcx"), (2, "pic1.raw"), (3, "Pic2.raw"), (4, "pic9.raw")):
            harness.press(viewer, "Home" if place == 1 else "Right")
            wait_for_title(viewer, f"{name} ({place}/5) - PIXSCOPE")
        harness.wait_for_size(viewer, 320, 200)
        # Several files: exactly those, in the order given.
        viewer = start_open(self, ["pic9.raw", "other.pcx", "pic1.raw"])
        wait_for_title(viewer, "pic9.raw (1/3) - PIXSCOPE")
        harness.press(viewer, "Right")
        harness.wait_for_screen(viewer, harness.render_image(image), "other.pcx on screen")
        wait_for_title(viewer, "other.pcx (2/3) - PIXSCOPE")
        harness.press(viewer, "End")
        wait_for_title(viewer, "pic1.raw (3/3) - PIXSCOPE")

    def test_a_held_key_steps_once(self):
        # At zoom 1 each window is its picture's size; a picture of the size
        # on screen is drawn in the same window, which must come out as a
        # new one would.
        samples = ("shot_320x200.raw", "shot_320x150.pcx", "shot_320x200.bmp", "shot_320x150.raw")
        images = [self.sample(sample, f"s{i}.img") for i, sample in enumerate(samples, start=1)]
        viewer = start_open(self, ["s1.img"])
        harness.wait_for_screen(viewer, harness.render_image(images[0]), "s1")
        harness.hold(viewer, "Right", duration=1.5)
        second = harness.render_image(images[1])
        harness.wait_for_screen(viewer, second, "s2 on screen")
        wait_for_title(viewer, "s2.img (2/4) - PIXSCOPE")
        harness.stays(viewer, second, "s2 while Right is held on")
        wait_for_title(viewer, "s2.img (2/4) - PIXSCOPE")
        harness.press(viewer, "Right")
        harness.wait_for_screen(viewer, harness.render_image(images[2]), "s3")

    def test_delete_comes_back(self):
        images = {}
        for i, sample in enumerate(("shot_320x200.raw", "shot_640x480.pcx", "shot_800x600.bmp"),
                                   start=1):
            images[i] = self.sample(sample, f"p{i}.img")
        viewer = start_open(self, ["p2.img"])
        harness.wait_for_screen(viewer, harness.render_image(images[2]), "p2 on screen")
        # Cancelled: the same picture and list.
        harness.press(viewer, "d")
        harness.cancel_selector(viewer)
        harness.wait_for_screen(viewer, harness.render_image(images[2]), "p2 back")
        wait_for_title(viewer, "p2.img (2/3) - PIXSCOPE")
        # Another file: the same picture, the list without it.
        harness.press(viewer, "d")
        harness.choose_file(viewer, "", erase=len("p2.img"))
        harness.wait_for_selector(viewer)
        harness.type_text(viewer, "p1.img")
        harness.press(viewer, "Return")
        harness.wait_for_screen(viewer, harness.render_image(images[2]), "p2 back after D")
        wait_for_title(viewer, "p2.img (1/2) - PIXSCOPE")
        self.assertFalse(os.path.exists(self.path("p1.img")))
        # The picture itself: the next one, then the one before at the end.
        harness.press(viewer, "d")
        harness.choose_file(viewer, "")
        harness.wait_for_screen(viewer, harness.render_image(images[3]), "p3 after D")
        wait_for_title(viewer, "p3.img (1/1) - PIXSCOPE")
        harness.press(viewer, "d")
        harness.choose_file(viewer, "")
        status, _, _ = harness.wait_for_exit(viewer)
        self.assertEqual(status, 0)

    def test_save_and_copy_come_back_in_the_pictures_folder(self):
        os.mkdir(self.path("pictures"))
        image = self.sample("shot_320x200.raw", os.path.join("pictures", "a.raw"))
        # Started in the test's folder, on a picture of another.
        viewer = start_open(self, [os.path.join("pictures", "a.raw")])
        expected = harness.render_image(image)
        harness.wait_for_screen(viewer, expected, "a.raw on screen")
        # J: the selector on the picture's name with .jpg, in its folder.
        harness.press(viewer, "j")
        harness.choose_file(viewer, "")
        harness.wait_for_screen(viewer, expected, "a.raw back after J")
        wait_for_title(viewer, "a.raw (2/2) - PIXSCOPE")  # a.jpg before it
        self.assertTrue(os.path.exists(self.path("pictures/a.jpg")))
        # C: the source is the picture; the destination in the folder.
        harness.press(viewer, "c")
        harness.choose_file(viewer, "")
        harness.choose_file(viewer, "b.raw")
        harness.wait_for_screen(viewer, expected, "a.raw back after C")
        wait_for_title(viewer, "a.raw (2/3) - PIXSCOPE")
        self.assertEqual(self.read_file("pictures/b.raw"), self.read_file("pictures/a.raw"))

    def test_a_failed_save_stays_in_red_until_a_key(self):
        image = self.sample("shot_320x200.raw", "a.raw")
        viewer = start_open(self, ["a.raw"])
        expected = harness.render_image(image)
        harness.wait_for_screen(viewer, expected, "a.raw on screen")
        harness.press(viewer, "p")
        harness.wait_for_selector(viewer, PCX_MESSAGE)
        harness.press(viewer, *["BackSpace"] * len("a.pcx"))
        harness.type_text(viewer, "nowhere/x.pcx")
        harness.press(viewer, "Return")
        line = f"could not save {self.path('nowhere/x.pcx')}: No such file or directory"
        screen = harness.wait_for(
            viewer, lambda s: text_problem(s, FAILURE_Y, cut(line), SCREEN_CENTRE_X,
                                           lambda c: c == RED) or True, "the failure line")
        harness.stays(viewer, screen, "the failure line until a key")
        harness.press(viewer, "x")
        harness.wait_for_screen(viewer, expected, "a.raw back after the failure")
        with open(viewer.stderr_path) as f:
            self.assertIn(f"pixscope-open: {line}\n", f.read())

    def test_a_file_changed_after_its_decode_ahead_is_shown_as_it_is_now(self):
        # While a.raw is on screen the next file, a JPEG, is decoded ahead;
        # then its bytes change, rewritten in place at the same length (only
        # its times tell) or replaced by a new file of the same name. Bytes
        # after a JPEG's end marker are not read, so both are padded to it.
        first = self.sample("shot_320x200.raw", "a.raw")
        with open(os.path.join(harness.SAMPLES, "shot_640x480.jpg"), "rb") as f:
            before = f.read()
        with open(os.path.join(harness.SAMPLES, "shot_640x480_grey.jpg"), "rb") as f:
            after = f.read()
        length = max(len(before), len(after)) + 16
        before, after = (data + bytes(length - len(data)) for data in (before, after))
        now = harness.render_image(self.sample("shot_640x480_grey.jpg", "unused.jpg"))
        os.remove(self.path("unused.jpg"))
        for how in ("in place", "replaced"):
            with self.subTest(how=how):
                self.write_file("b.jpg", before)
                viewer = start_open(self, ["a.raw"])
                shown = harness.render_image(first)
                harness.wait_for_screen(viewer, shown, "a.raw on screen")
                harness.stays(viewer, shown, "a.raw while b.jpg is decoded ahead")
                if how == "in place":
                    with open(self.path("b.jpg"), "r+b") as f:
                        f.write(after)
                else:
                    self.write_file("new.part", after)
                    os.rename(self.path("new.part"), self.path("b.jpg"))
                harness.press(viewer, "Right")
                harness.wait_for_screen(viewer, now, f"b.jpg as it is now ({how})")
                harness.stays(viewer, now, f"b.jpg as it is now ({how})")
