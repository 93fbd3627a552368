"""A file command that fails says so: one line on standard error, and the same
line without the program's name in red under the title lines of the next title
screen, read glyph by glyph, until an image is chosen. Commands that work or
are cancelled leave the title screen as it always was (every other module
waits for that exact screen)."""

import os
import unittest

import harness
from failure_line import (PROGRAM_PREFIX, SCREEN_COLUMNS, shown_text, stderr_so_far,
                          wait_for_failure_title)
from test_files import COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE, COPY_SOURCE_LINES, \
    COPY_SOURCE_MESSAGE

SOURCE = "shot_320x200.pcx"
NO_SUCH_FILE = "No such file or directory"
SAVE_MESSAGES = {"j": "Save as a JPEG", "b": "Save as a Windows BMP", "p": "Save as a PCX"}


class FailureTest(harness.ViewerTest):
    def setUp(self):
        super().setUp()
        self.image = harness.ViewerTest.sample(self, SOURCE)

    def save_as(self, viewer, key, typed):
        harness.hold(viewer, key)
        harness.wait_for_desktop(viewer, harness.WHITE, (), SAVE_MESSAGES[key])
        harness.choose_file(viewer, typed, erase=len(SOURCE))

    def copy_to(self, viewer, destination):
        harness.hold(viewer, "c")
        harness.wait_for_desktop(viewer, harness.WHITE, COPY_SOURCE_LINES, COPY_SOURCE_MESSAGE)
        harness.choose_file(viewer, None)
        harness.wait_for_desktop(viewer, harness.WHITE, COPY_DESTINATION_LINES,
                                 COPY_DESTINATION_MESSAGE)
        harness.choose_file(viewer, destination)

    def show_source(self, viewer):
        harness.choose_file(viewer, SOURCE)
        harness.wait_for_screen(viewer, harness.render_image(self.image), "the image")


class Reported(FailureTest):
    def test_each_failed_command_is_reported_until_an_image_is_chosen(self):
        """Each failure in its own turn of one run: its line on standard error
        and on the next title screen; after the next image is chosen (and
        left) the title screen is plain again."""
        os.mkdir(self.path("folder"))
        cases = (
            ("b", "nodir/SHOT", f"could not save {self.path('nodir/SHOT.bmp')}: {NO_SUCH_FILE}"),
            ("p", "nodir/SHOT", f"could not save {self.path('nodir/SHOT.pcx')}: {NO_SUCH_FILE}"),
            ("j", "nodir/SHOT", f"could not save {self.path('nodir/SHOT.jpg')}: {NO_SUCH_FILE}"),
            ("c", "nodir/copy.pcx", f"could not copy {self.path(SOURCE)} to "
                                    f"{self.path('nodir/copy.pcx')}: {NO_SUCH_FILE}"),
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
        self.assertEqual(sorted(os.listdir(self.dir)), sorted([SOURCE, "folder"]))

    def test_a_line_longer_than_the_screen_is_cut(self):
        """80 characters fill the screen's width as they are; 81 show the first
        77 and "...". The name in a missing folder sets the length."""
        prefix = f"could not save {self.path('nodir')}/"
        suffix = f".bmp: {NO_SUCH_FILE}"
        viewer = self.start()
        harness.wait_for_title(viewer)
        for length in (SCREEN_COLUMNS, SCREEN_COLUMNS + 1):
            with self.subTest(length=length):
                name = "n" * (length - len(prefix) - len(suffix))
                self.assertGreater(len(name), 0)
                line = prefix + name + suffix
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
