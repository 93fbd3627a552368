"""Keys held together in one pass of the view loop: ESC wins over every other
key, and the command keys are tested in an order that depends on the turn."""

import unittest

from harness import (ViewerTest, cancel_selector, focus, hold_in_one_pass, show, wait_for,
                     wait_for_desktop, wait_for_title)
from screens import DESKTOP_SIZE, RED, WHITE, check_desktop_lines
from xsession import keys_down_at_once, xdotool
from texts import DELETE_LINES, DELETE_MESSAGE, JPEG_MESSAGE, PCX_MESSAGE

SOURCE = "shot_320x200.pcx"
SCREENS = {
    "j": (WHITE, (), JPEG_MESSAGE),
    "p": (WHITE, (), PCX_MESSAGE),
    "d": (RED, DELETE_LINES, DELETE_MESSAGE),
}


class KeysTogether(ViewerTest):

    def test_escape_with_a_command_key_only_ends_the_turn(self):
        """ESC seen with J, B, P, D or C: no command screen, nothing written
        or deleted; the title screen follows at once."""
        image = self.sample(SOURCE)
        before = self.listing()
        viewer = self.start()
        for key in ("j", "b", "p", "d", "c", "g"):
            with self.subTest(key=key):
                show(viewer, SOURCE, image)
                hold_in_one_pass(viewer, "Escape", key)
                wait_for_title(viewer)
                self.assertEqual(self.listing(), before)

    def test_command_keys_together_in_the_first_and_a_later_turn(self):
        """P and D: the PCX save in the first turn, the delete in every later
        one. J and D: the JPEG save in every turn."""
        for keys, first, later in ((("p", "d"), "p", "d"), (("j", "d"), "j", "j")):
            with self.subTest(keys=keys):
                image = self.sample(SOURCE)
                before = self.listing()
                viewer = self.start()
                for expected in (first, later, later):
                    show(viewer, SOURCE, image)
                    hold_in_one_pass(viewer, *keys)
                    wait_for_desktop(viewer, *SCREENS[expected])
                    cancel_selector(viewer)
                    wait_for_title(viewer)
                    self.assertEqual(self.listing(), before)

    def test_a_command_key_with_f1_runs_without_waiting_for_f1(self):
        """D and F1 seen in the same pass: the delete screen comes up while
        F1 is still held (F1 is tested after the command keys)."""
        image = self.sample(SOURCE)
        viewer = self.start()
        show(viewer, SOURCE, image)
        focus(viewer)
        # Both go down in one request to the server, so that the viewer reads
        # them in one go. D goes first: a pass that saw it without F1 would
        # run the command as well, so the race could hide a fault but never
        # fail a right loop.
        keys_down_at_once(viewer.server, "d", "F1")
        try:
            wait_for(viewer, lambda s: (s.w, s.h) == DESKTOP_SIZE
                     and check_desktop_lines(s, RED, DELETE_LINES) == [] or "no delete screen",
                     "the delete screen while F1 is held")
        finally:
            xdotool(viewer.server, "keyup", "--delay", "0", "d", "F1")
        wait_for_desktop(viewer, RED, DELETE_LINES, DELETE_MESSAGE)
        cancel_selector(viewer)
        wait_for_title(viewer)

if __name__ == "__main__":
    unittest.main()
