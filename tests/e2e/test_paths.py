"""Paths longer than DOS's 80 characters: the viewer works in a deep
directory, and its messages and commands use the whole path."""

import os
import unittest

from failure_line import wait_for_title_after
from harness import (ViewerTest, choose_file, copy_with_c, hold, load, show, wait_for_desktop,
                     wait_for_title)
from images import read_bmp
from screens import WHITE
from texts import BMP_MESSAGE, OPEN_ERROR, SAVE_FAILURE

LONG_NAME = "a_directory_name_long_enough_to_pass_eighty_characters"


class LongPaths(ViewerTest):
    def setUp(self):
        super().setUp()
        self.dir = os.path.join(self.root, LONG_NAME, LONG_NAME, LONG_NAME)
        os.makedirs(self.dir)
        self.assertGreater(len(self.dir), 160)

    def test_show_save_and_copy_in_a_deep_directory(self):
        image = self.sample("shot_320x200.pcx", "shot.pcx")
        viewer = self.start()
        show(viewer, "shot.pcx", image)
        hold(viewer, "b")
        wait_for_desktop(viewer, WHITE, (), BMP_MESSAGE)
        choose_file(viewer, "SHOT", erase=len("shot.pcx"))
        wait_for_title(viewer)
        self.assertEqual(read_bmp(self.path("SHOT.bmp")).pixels, image.pixels)
        show(viewer, "SHOT.bmp", image)
        copy_with_c(viewer, "copy.bmp")
        wait_for_title(viewer)
        self.assertEqual(self.read_file("copy.bmp"), self.read_file("SHOT.bmp"))

    def test_save_names_up_to_the_file_system_limit(self):
        """A 250-character name gets its extension and is written (254
        characters); a 300-character one cannot be made: nothing is written
        and the title screen says so (cut to the screen's 80 characters)."""
        image = self.sample("shot_320x200.pcx", "shot.pcx")
        viewer = self.start()
        for length, written in ((250, True), (300, False)):
            with self.subTest(length=length):
                name = ("n" * length)
                before = sorted(os.listdir(self.dir))
                show(viewer, "shot.pcx", image)
                hold(viewer, "b")
                wait_for_desktop(viewer, WHITE, (), BMP_MESSAGE)
                choose_file(viewer, name, erase=len("shot.pcx"))
                wait_for_title_after(viewer, None if written else SAVE_FAILURE % (
                    self.path(name + ".bmp"), "File name too long"))
                expected = before + [name + ".bmp"] if written else before
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(expected))
                if written:
                    self.assertEqual(read_bmp(self.path(name + ".bmp")).pixels, image.pixels)

    def test_the_load_error_names_the_whole_path(self):
        self.write_file("shot.gif", b"GIF89a")
        viewer = self.start()
        load(viewer, "shot.gif")
        self.assert_exit(viewer, 1, OPEN_ERROR % self.path("shot.gif"))


if __name__ == "__main__":
    unittest.main()
