"""The fatal errors: a file no reader takes, an image no screen fits, a display
that cannot be set. Each ends the program with status 1 and its one message
(on standard output, and the same on standard error, where a viewer started
without a terminal still leaves it in the session's log), in the first turn
and in a later one alike."""

import os
import unittest

from harness import (PAL_SIZE, Image, ViewerTest, hold, load, press_ok, show, wait_for_exit,
                     wait_for_title, write_bmp)

OPEN_ERROR = "Error: could not open file %s\n"
WRONG_DIMENSIONS = ("Error: file %s is of the wrong dimensions.\n"
                    "See PIXSCOPE.TXT for more information\n")

GREY_RAMP = [(i >> 2, i >> 2, i >> 2) for i in range(PAL_SIZE)]


def plain_bmp(path, w, h):
    write_bmp(path, Image(w, h, bytes(w * h), GREY_RAMP))


class FatalErrorTest(ViewerTest):
    def assert_fatal(self, viewer, message):
        """Status 1 and the message, alone, on both standard output and error."""
        err = self.assert_exit(viewer, 1, message)
        self.assertEqual(err, message, "standard error")

    def expect_fatal(self, name, message, later_turn):
        """Loads name (after one image has been shown and left, for a later
        turn); the program must end with status 1 and exactly the message."""
        viewer = self.start()
        if later_turn:
            image = self.sample("shot_320x200.pcx", "first.pcx")
            show(viewer, "first.pcx", image)
            hold(viewer, "Escape")
        load(viewer, name)
        self.assert_fatal(viewer, message % self.path(name))

    def in_both_turns(self, name, message):
        for later_turn in (False, True):
            with self.subTest(later_turn=later_turn):
                self.expect_fatal(name, message, later_turn)


class UnreadableFile(FatalErrorTest):
    def test_extensions_that_name_no_reader(self):
        pcx = self.read_file_from_samples("shot_320x200.pcx")
        for name in ("shot.gif", "shot.jpeg", "shot", "shot.pcx.txt", "100% %s %n.gif"):
            with self.subTest(name=name):
                self.write_file(name, pcx)
                self.in_both_turns(name, OPEN_ERROR)

    def test_a_name_that_does_not_exist(self):
        self.in_both_turns("missing.pcx", OPEN_ERROR)

    def test_ok_on_the_bare_directory(self):
        """OK with no file name: the selector gives the directory back, which
        has no extension."""
        viewer = self.start()
        wait_for_title(viewer)
        press_ok(viewer)
        self.assert_fatal(viewer, OPEN_ERROR % (self.dir + "/"))

    def test_dot_only_in_a_directory_name(self):
        os.mkdir(self.path("images.pcx"))
        self.sample("shot_320x200.pcx", os.path.join("images.pcx", "shot"))
        self.in_both_turns(os.path.join("images.pcx", "shot"), OPEN_ERROR)

    def test_files_their_reader_rejects(self):
        for name, data in (("empty.pcx", b""), ("text.pcx", b"not a picture\n" * 20),
                           ("empty.bmp", b""), ("text.bmp", b"not a picture\n" * 20)):
            with self.subTest(name=name):
                self.write_file(name, data)
                self.in_both_turns(name, OPEN_ERROR)

    def read_file_from_samples(self, name):
        self.sample(name)
        return self.read_file(name)


class WrongDimensions(FatalErrorTest):
    def test_samples_that_fit_no_screen(self):
        for name in ("shot_600x400.pcx", "shot_321x200.bmp"):
            with self.subTest(name=name):
                self.sample(name)
                self.in_both_turns(name, WRONG_DIMENSIONS)

    def test_sizes_beside_the_bounds(self):
        for w, h in ((320, 201), (320, 240), (320, 399), (320, 401), (640, 481), (800, 601),
                     (1024, 769), (1280, 1024), (319, 200)):
            with self.subTest(size=(w, h)):
                name = f"size_{w}x{h}.bmp"
                plain_bmp(self.path(name), w, h)
                self.expect_fatal(name, WRONG_DIMENSIONS, later_turn=False)

    def test_a_later_turn_after_a_larger_screen(self):
        image = self.sample("shot_1024x768.bmp")
        plain_bmp(self.path("tall.bmp"), 1024, 769)
        viewer = self.start()
        show(viewer, "shot_1024x768.bmp", image)
        hold(viewer, "Escape")
        load(viewer, "tall.bmp")
        self.assert_fatal(viewer, WRONG_DIMENSIONS % self.path("tall.bmp"))


class DisplayCannotBeSet(ViewerTest):
    def test_no_display_or_a_bogus_one(self):
        """Nothing on standard output, one line on standard error naming the
        640x480 screen and the reason, status 1."""
        for display in (None, ":4711"):
            with self.subTest(display=display):
                env = dict(os.environ)
                env.pop("DISPLAY", None)
                if display:
                    env["DISPLAY"] = display
                viewer = self.start(env)
                status, out, err = wait_for_exit(viewer)
                self.assertEqual((status, out), (1, ""))
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertRegex(lines[0], r"^pixscope: cannot open its 640x480 window: \S")
                self.assertIn('no X display to open it on (DISPLAY is "%s")' % (display or ""),
                              lines[0])


if __name__ == "__main__":
    unittest.main()
