"""G and R in the view loop: the grey palette and the image's own palette on
screen. (ESC held with another key is test_keys': ESC before a command key is
what can be seen.)"""

import unittest

from harness import ViewerTest, hold, hold_until_f1, show, stays, wait_for_screen
from images import Image, grey_palette, write_bmp
from screens import render_image, screen_colour
from xsession import capture


def testing_palette():
    """Every grey level (the per-term rounding moves some of them), the pure
    primaries, and a spread of mixed colours."""
    pal = [(c, c, c) for c in range(64)]
    pal += [(63, 0, 0), (0, 63, 0), (0, 0, 63), (10, 20, 30)]
    pal += [((i * 7) % 64, (i * 13) % 64, (i * 29) % 64) for i in range(len(pal), 256)]
    return pal


def testing_image(w=320, h=200):
    """Blocks of 5x5 pixels through all 256 entries."""
    pixels = bytes(((x // 5) + (y // 5) * (w // 5)) % 256 for y in range(h) for x in range(w))
    return Image(w, h, pixels, testing_palette())


# The grey levels the documented weights give, each term rounded on its own:
# palette entry of testing_palette() -> grey level. Written out rather than
# computed, so that the screen is held against the documentation and not
# against the test's own grey_palette.
DOCUMENTED_GREYS = {64: 19, 65: 37, 66: 7, 63: 63, 0: 0, 67: 18,
                    4: 3, 6: 7, 11: 10, 21: 20, 22: 23, 23: 24, 28: 27, 32: 33, 38: 37, 42: 43,
                    45: 44, 48: 47, 49: 50, 52: 53, 55: 54, 57: 56, 59: 60, 5: 5, 30: 30}


def documented_grey_problem(screen):
    """None when every entry of DOCUMENTED_GREYS shows its grey level in the
    blocks of testing_image(), else the first that does not."""
    blocks = screen.w // 5
    for entry, grey in DOCUMENTED_GREYS.items():
        x, y = 5 * (entry % blocks) + 2, 5 * (entry // blocks) + 2
        if screen.pixel(x, y) != screen_colour((grey, grey, grey)):
            return f"entry {entry} shows {screen.pixel(x, y)}, not grey level {grey}"
    return None


class GreyAndColour(ViewerTest):
    def check_g_then_r(self, name, image):
        viewer = self.start()
        colour = show(viewer, name, image)
        grey = render_image(image, pal=grey_palette(image.pal))
        hold(viewer, "g")
        wait_for_screen(viewer, grey, "the grey palette after G")
        hold(viewer, "r")
        wait_for_screen(viewer, colour, "the image's palette after R")
        hold(viewer, "g")
        wait_for_screen(viewer, grey, "the grey palette after G again")
        return viewer

    def test_g_and_r_on_every_grey_level(self):
        image = testing_image()
        write_bmp(self.path("levels.bmp"), image)
        viewer = self.check_g_then_r("levels.bmp", image)
        self.assertIsNone(documented_grey_problem(capture(viewer.server)))

    def test_g_and_r_on_a_sample(self):
        image = self.sample("shot_640x480.pcx")
        self.check_g_then_r("shot_640x480.pcx", image)

    def test_g_and_r_held_together_give_colour(self):
        """With both held every pass sets grey and then colour: the colour
        palette is on screen while they are held and after."""
        image = testing_image()
        write_bmp(self.path("levels.bmp"), image)
        viewer = self.start()
        colour = show(viewer, "levels.bmp", image)
        hold(viewer, "g")
        wait_for_screen(viewer, render_image(image, pal=grey_palette(image.pal)), "grey after G")
        hold_until_f1(viewer, "g", "r")
        # The overlay that F1 brought up is taken off again.
        hold(viewer, "F1")
        wait_for_screen(viewer, colour, "colour after G and R together")
        stays(viewer, colour, "colour after G and R together")


if __name__ == "__main__":
    unittest.main()
