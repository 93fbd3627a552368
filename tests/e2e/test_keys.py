"""Keys held together in one pass of the view loop: ESC wins over every other
key, and the command keys are tested in an order that depends on the turn."""

import os
import unittest

from harness import (WHITE, ViewerTest, cancel_selector, hold_in_one_pass, show,
                     wait_for_desktop, wait_for_title)
from test_files import DELETE_LINES, DELETE_MESSAGE, RED

SOURCE = "shot_320x200.pcx"
SCREENS = {
    "j": (WHITE, (), "Save as a JPEG"),
    "p": (WHITE, (), "Save as a PCX"),
    "d": (RED, DELETE_LINES, DELETE_MESSAGE),
}


class KeysTogether(ViewerTest):
    def listing(self):
        return {name: self.read_file(name) for name in os.listdir(self.dir)}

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


if __name__ == "__main__":
    unittest.main()
