"""pixscope-open: the viewer started on a file. It shows the file with no
title screen before it, read by its content whatever its name. A lone file
that cannot be shown leaves its message on screen until a key, and on
standard error with the reason, and ends with status 1; usage errors end it
with status 2 before any window opens. test_browse steps through lists."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import harness
from images import Image

OPEN_BIN = os.environ.get("PIXSCOPE_OPEN_BIN", "")
DATA_DIR = os.environ.get("PIXSCOPE_DATA_DIR", "")

from images import zoom_image
from texts import DAMAGED_STDERR, OPEN_PROGRAM_STDERR

USAGE_LINE = "usage: pixscope-open [OPTION...] FILE...  (or --help, --version)\n"


def start_open(test, args, env=None, zoom="1"):
    """pixscope-open with these arguments in the test's working directory,
    kept with the test's viewers (so it is ended, and checked, as they are).
    Any viewer from earlier in the test is ended first. The tests of the
    browsing run at zoom 1, where the window is the picture itself;
    test_zoom starts it with zoom=None, at the zoom it chooses."""
    problems = test.finish_viewers()
    if problems:
        raise AssertionError("; ".join(problems))
    deadline = time.monotonic() + harness.TIMEOUT
    while harness.find_window(test.server) is not None:
        if time.monotonic() > deadline:
            raise AssertionError("the window of an ended viewer stays")
        time.sleep(harness.POLL_INTERVAL)
    out_dir = tempfile.mkdtemp(prefix="pixscope-open-out-")
    out_path, err_path = os.path.join(out_dir, "stdout"), os.path.join(out_dir, "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        zoom_args = ["--zoom", zoom] if zoom else []
        process = subprocess.Popen([OPEN_BIN, *zoom_args, *args], cwd=test.dir,
                                   env=env or harness.x_env(test.server),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    viewer = harness.Viewer(test.server, test.dir, process, out_path, err_path)
    test.viewers.append(viewer)
    return viewer


def watch_until_shown(viewer, expected, what):
    """Polls the window from its first appearance until it shows exactly the
    expected screen; returns every other screen seen on the way."""
    seen = []

    def check(screen):
        problem = harness.difference(screen, expected)
        if problem is None:
            return True
        seen.append(screen)
        return problem
    harness.wait_for(viewer, check, what)
    return seen


class OpenTest(harness.ViewerTest):
    @classmethod
    def setUpClass(cls):
        if not os.access(OPEN_BIN, os.X_OK):
            raise RuntimeError("set PIXSCOPE_OPEN_BIN to the pixscope-open binary")
        super().setUpClass()


class FirstTurn(OpenTest):
    # (sample, name it is opened by, its screen): a name without an extension
    # and names whose extension is another format's, or none's, are read by
    # their content.
    CASES = (
        ("shot_320x200.raw", "shot_320x200.raw", (320, 200)),
        ("shot_320x200.raw", "screenshot", (320, 200)),
        ("shot_640x480.pcx", "shot.bmp", (640, 480)),
        ("shot_320x200.pcx", "shot.gif", (320, 200)),
        ("shot_800x600.bmp", "picture.jpg", (800, 600)),
        ("shot_320x400.jpg", "photo.dat", (320, 400)),
    )

    def test_the_file_is_shown_with_no_title_screen_before_it(self):
        for sample, name, screen_size in self.CASES:
            with self.subTest(sample=sample, name=name):
                image = self.sample(sample, name)
                viewer = start_open(self, [name])
                expected = harness.render_image(image, screen_size)
                before = watch_until_shown(viewer, expected, f"{name} on screen")
                self.assertFalse([s for s in before if harness.selector_visible(s)],
                                 "a file selector came before the image")
                self.assertFalse([s for s in before if (s.w, s.h) != screen_size],
                                 "another window came before the image's")
                harness.stays(viewer, expected, f"{name} stays on screen")

    def test_escape_leads_to_the_title_and_cancel_there_ends_with_0(self):
        image = self.sample("shot_640x400.pcx")
        viewer = start_open(self, ["shot_640x400.pcx"])
        harness.wait_for_screen(viewer, harness.render_image(image), "the image on screen")
        harness.hold(viewer, "Escape")
        harness.wait_for_title(viewer)
        harness.cancel_selector(viewer)
        self.assert_exit(viewer, 0, stderr_empty=True)

    def test_a_file_loaded_after_escape_starts_a_list_of_its_own(self):
        """After ESC, the file chosen in the load selector is read by its
        content, as the first was, and its folder is the new list."""
        image = self.sample("shot_320x200.raw", "first")
        self.sample("shot_320x200.raw", "second.raw")
        self.sample("shot_320x200.raw", "third")
        viewer = start_open(self, ["first"])
        expected = harness.render_image(image)
        harness.wait_for_screen(viewer, expected, "the first file on screen")
        harness.hold(viewer, "Escape")
        harness.show(viewer, "third", image)
        harness.press(viewer, "Left")
        harness.wait_for_screen(viewer, expected, "second.raw on screen")
        harness.press(viewer, "q")
        self.assert_exit(viewer, 0, stderr_empty=True)

    def test_a_path_through_folders_is_made_absolute(self):
        os.mkdir(self.path("sub"))
        image = self.sample("shot_320x200.pcx", os.path.join("sub", "shot.pcx"))
        viewer = start_open(self, [os.path.join("..", os.path.basename(self.dir), "sub",
                                                "shot.pcx")])
        harness.wait_for_screen(viewer, harness.render_image(image), "the image on screen")


class DamagedFile(OpenTest):
    def test_a_cut_file_is_shown_and_its_damage_named(self):
        """A RAW header for 320x200 with its palette and no pixels (shown with
        the missing pixels at index 255), and an 8-bit PCX without its
        palette: standard error names the file as given and where it ends."""
        palette = bytes(range(256)) * 3
        raw = b"mhwanh" + struct.pack(">4h", 4, 320, 200, 256) + bytes(18) + palette
        pal = [tuple(v >> 2 for v in palette[i * 3:i * 3 + 3]) for i in range(256)]
        raw_shown = Image(320, 200, bytes([255]) * (320 * 200), pal)
        with open(os.path.join(harness.SAMPLES, "shot_320x200.pcx"), "rb") as f:
            pcx = f.read()
        # The PCX's colours are Allegro's: for it, the window's size and the
        # line on standard error, which comes once the picture is on screen.
        for name, data, shown, reason in (
                ("cut.raw", raw, raw_shown, "ends in row 1 of 200"),
                ("cut.pcx", pcx[:-769], None, "ends before its 256-colour palette")):
            with self.subTest(name):
                self.write_file(name, data)
                viewer = start_open(self, [name])
                if shown:
                    harness.wait_for_screen(viewer, harness.render_image(shown),
                                            "the cut file on screen")
                else:
                    def named(screen):
                        with open(viewer.stderr_path) as f:
                            return (screen.w, screen.h) == (320, 200) and bool(f.read())
                    harness.wait_for(viewer, named, "the cut file on screen and named")
                harness.hold(viewer, "Escape")
                harness.wait_for_title(viewer)
                harness.cancel_selector(viewer)
                err = self.assert_exit(viewer, 0)
                self.assertEqual(err, DAMAGED_STDERR % (name, reason))


class BadFile(OpenTest):
    def test_a_lone_file_that_cannot_be_shown_ends_with_1_after_a_key(self):
        """Its message stays on screen until a key (test_browse reads it);
        standard error has it with the reason (None: whatever the reader
        says). Each file lies in a folder of its own, so that it is alone."""
        files = (
            ("missing.pcx", None, "No such file or directory"),
            ("junk.pcx", b"not a picture\n" * 20, None),
            ("empty", b"", None),
            # A RAW header claiming 32767x32767 and nothing after it, under a
            # name with no extension: refused before any pixel is decoded.
            ("bomb", b"mhwanh" + struct.pack(">4h", 4, 32767, 32767, 0) + b"\0" * 18, None),
        )
        for name, content, reason in files:
            with self.subTest(name=name):
                os.mkdir(self.path(name + ".d"))
                path = os.path.join(name + ".d", name)
                if isinstance(content, str):
                    self.sample(content, path)
                elif content is not None:
                    self.write_file(path, content)
                viewer = start_open(self, [path])
                # The message drawn, not only its window made, before the key.
                harness.wait_for(viewer, lambda s: ((s.w, s.h) == (640, 480)
                                                    and min(s.g) < 255) or "no message",
                                 f"the message for {name}")
                harness.hold(viewer, "x")
                status, out, err = harness.wait_for_exit(viewer)
                self.assertEqual((status, out), (1, ""))
                # Named as given, relative to the working directory.
                if reason:
                    self.assertEqual(err, OPEN_PROGRAM_STDERR % (path, reason))
                else:
                    self.assertRegex(err, "^" + re.escape(OPEN_PROGRAM_STDERR.split("%s")[0]
                                                          + path) + ": .+\n$")


class Usage(unittest.TestCase):
    """No X server: these end before any window would open."""

    def run_open(self, args):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = subprocess.run([OPEN_BIN, *args], env=env, capture_output=True, text=True,
                              timeout=harness.TIMEOUT, stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout, done.stderr

    def test_usage_errors_end_with_status_2(self):
        for args in ([], ["--"], ["--bogus"], ["-x", "a.pcx"], ["--help", "a.pcx"],
                     ["--version", "--help"], ["a.pcx", "--bogus"], ["--zoom", "0", "a.pcx"],
                     ["--zoom", "1/17", "a.pcx"], ["--zoom=2x", "a.pcx"], ["a.pcx", "--zoom"],
                     ["--zoom", "-2", "a.pcx"]):
            with self.subTest(args=args):
                status, out, err = self.run_open(args)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.endswith(USAGE_LINE), err)
                self.assertEqual(len(err.splitlines()), 2, err)

    def test_help_and_version(self):
        status, out, err = self.run_open(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: pixscope-open [OPTION...] FILE...\n"), out)
        for option in ("--zoom N", "--fit", "--fullscreen", "--aspect"):
            self.assertIn(option, out)
        self.assertIn("--version", out)
        status, out, err = self.run_open(["--version"])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^pixscope-open \d+\.\d+\.\d+\n$")

    def test_a_dash_file_after_double_dash_is_a_file(self):
        """Without a display the file is never read: the window fails first,
        with status 1 (not a usage error)."""
        status, out, err = self.run_open(["--", "-shot.pcx"])
        self.assertEqual((status, out), (1, ""))
        self.assertIn("no X display", err)


class FileManager(OpenTest):
    """The way a file manager opens a file: its type from the shared MIME
    database (with our package), the default application for that type from
    the desktop entries (ours), run with the file by `gio open`."""

    def setUp(self):
        super().setUp()
        if not DATA_DIR or shutil.which("gio") is None or \
                shutil.which("update-mime-database") is None or \
                shutil.which("update-desktop-database") is None:
            self.fail("needs gio, update-mime-database, update-desktop-database and "
                      "PIXSCOPE_DATA_DIR")
        self.xdg = os.path.join(self.root, "xdg")
        os.makedirs(os.path.join(self.xdg, "data", "mime", "packages"))
        os.makedirs(os.path.join(self.xdg, "data", "applications"))
        shutil.copyfile(os.path.join(DATA_DIR, "pixscope-mime.xml"),
                        os.path.join(self.xdg, "data", "mime", "packages", "pixscope.xml"))
        shutil.copyfile(os.path.join(DATA_DIR, "pixscope-open.desktop"),
                        os.path.join(self.xdg, "data", "applications", "pixscope-open.desktop"))
        for tool, folder in (("update-mime-database", "mime"),
                             ("update-desktop-database", "applications")):
            subprocess.run([tool, os.path.join(self.xdg, "data", folder)], check=True,
                           capture_output=True, timeout=harness.TIMEOUT)
        self.dir = os.path.join(self.root, "files")
        os.mkdir(self.dir)

    def desktop_env(self):
        env = harness.x_env(self.server)
        env.update(XDG_DATA_HOME=os.path.join(self.xdg, "data"), XDG_DATA_DIRS="/usr/share",
                   XDG_CONFIG_HOME=os.path.join(self.xdg, "config"),
                   XDG_CONFIG_DIRS=os.path.join(self.xdg, "none"),
                   PATH=os.path.dirname(os.path.abspath(OPEN_BIN)) + os.pathsep +
                   env.get("PATH", ""))
        return env

    def test_gio_open_shows_a_raw_screenshot_of_any_name(self):
        image = self.sample("shot_320x200.raw", "capture.dat")
        # The program gio starts keeps gio's streams: files, not pipes, so
        # that gio's end is not waited for past it.
        log = os.path.join(self.root, "gio.log")
        with open(log, "wb") as out:
            status = subprocess.run(["gio", "open", self.path("capture.dat")],
                                    env=self.desktop_env(), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, timeout=harness.TIMEOUT).returncode
        with open(log, encoding="utf-8", errors="replace") as f:
            self.assertEqual(status, 0, f.read())
        # gio starts the program on its own: its window is read, then closed.
        # On the 1280x1024 screen a 320x200 picture fits four times over.
        expected = harness.render_image(zoom_image(image, 1280, 800))
        deadline = time.monotonic() + harness.TIMEOUT
        try:
            while harness.difference(harness.capture(self.server), expected) is not None:
                if time.monotonic() > deadline:
                    self.fail("gio open: " + str(harness.difference(harness.capture(self.server),
                                                                    expected)))
                time.sleep(harness.POLL_INTERVAL)
        finally:
            if harness.find_window(self.server):
                harness.press_close_button(self.server)
            deadline = time.monotonic() + harness.TIMEOUT
            while harness.find_window(self.server) and time.monotonic() < deadline:
                time.sleep(harness.POLL_INTERVAL)
        self.assertIsNone(harness.find_window(self.server), "the window did not close")

if __name__ == "__main__":
    unittest.main()
