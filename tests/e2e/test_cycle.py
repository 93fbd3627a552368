"""The load-view cycle: the title screen, exit statuses, the close button."""

import os
import shutil
import unittest

from harness import (WHITE, ViewerTest, cancel_selector, focus, hold, load, press_close_button,
                     show, wait_for_exit, wait_for_selector, wait_for_title, window_protocols)


class ExitStatus(ViewerTest):
    def test_cancelling_the_first_load_selector_gives_255(self):
        viewer = self.start()
        cancel_selector(viewer)
        self.assert_exit(viewer, 255, stderr_empty=True)

    def test_cancelling_a_later_load_selector_gives_0(self):
        image = self.sample("shot_320x200.pcx")
        viewer = self.start()
        show(viewer, "shot_320x200.pcx", image)
        hold(viewer, "Escape")
        wait_for_title(viewer)
        cancel_selector(viewer)
        self.assert_exit(viewer, 0, stderr_empty=True)


class TitleScreen(ViewerTest):
    def test_title_screen_in_the_first_and_a_later_turn(self):
        """640x480, white, three black centred lines, the load selector; the
        same after an image of another size has been shown."""
        image = self.sample("shot_800x600.bmp")
        viewer = self.start()
        first = wait_for_title(viewer)
        self.assertEqual((first.w, first.h), (640, 480))
        self.assertEqual(first.pixel(0, 0), WHITE)
        show(viewer, "shot_800x600.bmp", image)
        hold(viewer, "Escape")
        later = wait_for_title(viewer)
        self.assertEqual(later, first)

    def test_load_selector_opens_in_the_working_directory_again(self):
        """An image from a subdirectory: the next load selector still shows
        the working directory, not the image's."""
        os.mkdir(self.path("elsewhere"))
        image = self.sample("shot_320x200.pcx", os.path.join("elsewhere", "shot.pcx"))
        viewer = self.start()
        first = wait_for_title(viewer)
        show(viewer, os.path.join("elsewhere", "shot.pcx"), image)
        hold(viewer, "Escape")
        self.assertEqual(wait_for_title(viewer), first)


class CloseButton(ViewerTest):
    def test_window_takes_the_close_message(self):
        viewer = self.start()
        wait_for_title(viewer)
        self.assertIn("WM_DELETE_WINDOW", window_protocols(viewer))

    def test_close_in_the_first_load_selector_gives_0(self):
        viewer = self.start()
        wait_for_title(viewer)
        press_close_button(viewer)
        self.assert_exit(viewer, 0, stderr_empty=True)

    def test_close_while_an_image_is_shown_gives_0(self):
        image = self.sample("shot_640x480.pcx")
        viewer = self.start()
        show(viewer, "shot_640x480.pcx", image)
        press_close_button(viewer)
        self.assert_exit(viewer, 0, stderr_empty=True)

    def test_close_in_a_later_load_selector_gives_0(self):
        image = self.sample("shot_320x200.bmp")
        viewer = self.start()
        show(viewer, "shot_320x200.bmp", image)
        hold(viewer, "Escape")
        wait_for_title(viewer)
        press_close_button(viewer)
        self.assert_exit(viewer, 0, stderr_empty=True)


if __name__ == "__main__":
    unittest.main()
