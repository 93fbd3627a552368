"""A key held long enough for the keyboard to repeat it: the repeats never
reach the next file selector, neither as typed letters nor as its Escape."""

import os
import time
import unittest

from harness import (ViewerTest, cancel_selector, choose_file, focus, save_start_name, show,
                     viewer_running, wait_for_size, wait_for_title)
from xsession import xdotool

SOURCE = "shot_320x200.pcx"
# Longer than the X server's delay before a held key repeats (660 ms).
LONG_HOLD = 1.8


class HeldKeys(ViewerTest):
    def hold_through_mode_change(self, viewer, key):
        """Holds the key until the 640x480 screen is up, gives that new
        window the focus while the key is still down (as a window manager
        would), and lets go only after the repeats have begun there."""
        focus(viewer)
        xdotool(viewer.server, "keydown", key)
        try:
            wait_for_size(viewer, 640, 480)
            focus(viewer)
            time.sleep(LONG_HOLD)
        finally:
            xdotool(viewer.server, "keyup", key)

    def test_save_key_held_is_not_typed_into_the_name(self):
        image = self.sample(SOURCE)
        viewer = self.start()
        show(viewer, SOURCE, image)
        self.hold_through_mode_change(viewer, "b")
        before = self.read_file(SOURCE)
        choose_file(viewer, "")  # confirm the name as it stands
        wait_for_title(viewer)
        saved = save_start_name(self.dir, SOURCE, "b")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted([SOURCE, saved]))
        self.assertEqual(self.read_file(saved)[:2], b"BM")
        self.assert_bytes(SOURCE, before)

    def test_escape_held_does_not_cancel_the_next_load_selector(self):
        image = self.sample(SOURCE)
        viewer = self.start()
        show(viewer, SOURCE, image)
        self.hold_through_mode_change(viewer, "Escape")
        wait_for_title(viewer)
        time.sleep(0.5)
        self.assertTrue(viewer_running(viewer), "the load selector was cancelled by the repeats")
        cancel_selector(viewer)
        self.assert_exit(viewer, 0, stderr_empty=True)


if __name__ == "__main__":
    unittest.main()
