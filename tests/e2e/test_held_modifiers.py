"""Before a file selector the viewer waits while a key it acts on is still held
(test_held_keys), but only for those: a Shift held to type a capital into the
name does not hold the selector back."""

import os
import time
import unittest

import harness
from images import read_bmp

SOURCE = "shot_320x200.pcx"


class HeldModifier(harness.ViewerTest):
    def selector_delay(self, viewer, held):
        """Starts B with the key held and keeps it down; returns the seconds
        from the 640x480 screen to the selector's box."""
        harness.focus(viewer)
        harness.xdotool(viewer.server, "keydown", held)
        harness.hold(viewer, "b")
        harness.wait_for_size(viewer, 640, 480)
        harness.focus(viewer)
        start = time.monotonic()
        harness.wait_for(viewer, lambda s: harness.selector_visible(s) or "no selector",
                         f"the selector with {held} held")
        return time.monotonic() - start

    def test_a_held_shift_does_not_stall_the_selector(self):
        """With Shift held, the selector comes up at once, well before it does
        with a key the viewer acts on held (R, here), and the name typed with
        Shift still held is written in capitals."""
        image = self.sample(SOURCE)
        viewer = self.start()
        harness.show(viewer, SOURCE, image)
        try:
            acting = self.selector_delay(viewer, "r")
        finally:
            harness.xdotool(viewer.server, "keyup", "r")
        harness.wait_for_selector(viewer)
        harness.press(viewer, "Escape")  # its name holds R's repeats
        harness.show(viewer, SOURCE, image)
        try:
            shift = self.selector_delay(viewer, "Shift_L")
            self.assertLess(shift, acting / 2,
                            f"the selector took {shift:.2f} s with Shift held, "
                            f"{acting:.2f} s with R held")
            harness.wait_for_selector(viewer)
            harness.press(viewer, *["BackSpace"] * len(SOURCE))
            harness.xdotool(viewer.server, "type", "--delay", "20", "shot")
            harness.press(viewer, "Return")
            harness.wait_for_title(viewer)
        finally:
            harness.xdotool(viewer.server, "keyup", "Shift_L")
        self.assertIn("SHOT.bmp", os.listdir(self.dir))
        self.assertEqual(read_bmp(self.path("SHOT.bmp")).pixels, image.pixels)


if __name__ == "__main__":
    unittest.main()
