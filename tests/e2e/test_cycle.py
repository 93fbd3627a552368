"""The load-view cycle: the title screen, exit statuses, the close button."""

import os
import time
import unittest

from harness import (KEY_HOLD, ViewerTest, cancel_selector, choose_file, focus, hold, show,
                     wait_for_desktop, wait_for_selector, wait_for_title)
from screens import WHITE
from texts import COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE
from xsession import press_close_button, window_protocols, xdotool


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


def to_the_view_loop(test, viewer):
    image = test.sample("shot_640x480.pcx")
    show(viewer, "shot_640x480.pcx", image)


def to_a_later_load_selector(test, viewer):
    to_the_view_loop(test, viewer)
    hold(viewer, "Escape")
    wait_for_title(viewer)


def to_an_f1_hold(test, viewer):
    to_the_view_loop(test, viewer)
    focus(viewer)
    xdotool(viewer.server, "keydown", "F1")
    time.sleep(KEY_HOLD)


def to_a_command_selector(key):
    def go(test, viewer):
        to_the_view_loop(test, viewer)
        hold(viewer, key)
        wait_for_selector(viewer)
    return go


def to_the_copy_destination(test, viewer):
    to_a_command_selector("c")(test, viewer)
    choose_file(viewer, None)
    wait_for_desktop(viewer, WHITE, COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE)


class CloseButton(ViewerTest):
    def test_window_takes_the_close_message(self):
        viewer = self.start()
        wait_for_title(viewer)
        self.assertIn("WM_DELETE_WINDOW", window_protocols(viewer.server))

    def test_close_ends_the_program_with_0_wherever_it_is_pressed(self):
        places = {
            "the first load selector": lambda test, viewer: wait_for_title(viewer),
            "the view loop": to_the_view_loop,
            "a later load selector": to_a_later_load_selector,
            "the wait for F1's release": to_an_f1_hold,
            "the save selector": to_a_command_selector("b"),
            "the delete selector": to_a_command_selector("d"),
            "the copy's destination selector": to_the_copy_destination,
        }
        for place, go in places.items():
            with self.subTest(place=place):
                viewer = self.start()
                go(self, viewer)
                before = {name: self.read_file(name) for name in os.listdir(self.dir)}
                press_close_button(viewer.server)
                self.assert_exit(viewer, 0, stderr_empty=True)
                xdotool(viewer.server, "keyup", "F1")
                after = {name: self.read_file(name) for name in os.listdir(self.dir)}
                self.assertEqual(after, before, "closing wrote or removed a file")


if __name__ == "__main__":
    unittest.main()
