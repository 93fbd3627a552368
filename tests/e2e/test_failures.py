"""A file command that fails says so: one line on standard error, and the same
line without the program's name in red under the title lines of the next title
screen, read glyph by glyph, until an image is chosen. Commands that work or
are cancelled leave the title screen as it always was (every other module
waits for that exact screen)."""

import os
import unittest

import harness
from failure_line import SCREEN_COLUMNS, shown_text, stderr_so_far, wait_for_failure_title
from screens import WHITE, render_image
from texts import (BMP_MESSAGE, COPY_FAILURE, JPEG_MESSAGE, PCX_MESSAGE, PROGRAM_PREFIX,
                   SAVE_FAILURE)

SOURCE = "shot_320x200.pcx"
NO_SUCH_FILE = "No such file or directory"
SAVE_MESSAGES = {"j": JPEG_MESSAGE, "b": BMP_MESSAGE, "p": PCX_MESSAGE}


class FailureTest(harness.ViewerTest):
    def setUp(self):
        super().setUp()
        self.image = self.sample(SOURCE)

    def save_as(self, viewer, key, typed):
        harness.hold(viewer, key)
        harness.wait_for_desktop(viewer, WHITE, (), SAVE_MESSAGES[key])
        harness.choose_file(viewer, typed, erase=self.save_erase(SOURCE, key))

    def copy_to(self, viewer, destination):
        harness.copy_with_c(viewer, destination)

    def show_source(self, viewer):
        harness.choose_file(viewer, SOURCE)
        harness.wait_for_screen(viewer, render_image(self.image), "the image")


class Reported(FailureTest):
    def test_each_failed_command_is_reported_until_an_image_is_chosen(self):
        """Each failure in its own turn of one run: its line on standard error
        and on the next title screen; after the next image is chosen (and
        left) the title screen is plain again."""
        cases = (
            ("b", "nodir/SHOT", SAVE_FAILURE % (self.path("nodir/SHOT.bmp"), NO_SUCH_FILE)),
            ("p", "nodir/SHOT", SAVE_FAILURE % (self.path("nodir/SHOT.pcx"), NO_SUCH_FILE)),
            ("j", "nodir/SHOT", SAVE_FAILURE % (self.path("nodir/SHOT.jpg"), NO_SUCH_FILE)),
            ("c", "nodir/copy.pcx", COPY_FAILURE % (self.path(SOURCE), self.path("nodir/copy.pcx"),
                                                    NO_SUCH_FILE)),
        )
        viewer = self.start()
        harness.wait_for_title(viewer)
        reported = ""
        for key, typed, line in cases:
            with self.subTest(key=key, typed=typed):
                self.show_source(viewer)
                if key == "c":
                    self.copy_to(viewer, typed)
                else:
                    self.save_as(viewer, key, typed)
                wait_for_failure_title(viewer, line)
                reported += PROGRAM_PREFIX + line + "\n"
                self.assertEqual(stderr_so_far(viewer), reported)
                self.show_source(viewer)
                harness.hold(viewer, "Escape")
                harness.wait_for_title(viewer)
        self.assertEqual(sorted(os.listdir(self.dir)), [SOURCE])

    def test_a_line_longer_than_the_screen_is_cut(self):
        """80 characters fill the screen's width as they are; 81 show the first
        77 and "...". The name in a missing folder sets the length."""
        def line_for(name):
            return SAVE_FAILURE % (self.path(f"nodir/{name}.bmp"), NO_SUCH_FILE)

        viewer = self.start()
        harness.wait_for_title(viewer)
        for length in (SCREEN_COLUMNS, SCREEN_COLUMNS + 1):
            with self.subTest(length=length):
                name = "n" * (length - len(line_for("")))
                self.assertGreater(len(name), 0)
                line = line_for(name)
                self.assertEqual(len(line), length)
                self.show_source(viewer)
                self.save_as(viewer, "b", "nodir/" + name)
                wait_for_failure_title(viewer, line)
                self.assertEqual(shown_text(line).endswith("..."), length > SCREEN_COLUMNS)
                self.show_source(viewer)
                harness.hold(viewer, "Escape")
                harness.wait_for_title(viewer)


if __name__ == "__main__":
    unittest.main()
