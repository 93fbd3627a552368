"""Display mode fitting: the window takes the size that the image calls for and
shows the image unscaled at the top left, every pixel in the image's palette;
rows below a short image show entry 0 of its palette."""

import unittest

from harness import ViewerTest, hold, show

# Image size -> window size.
MODES = (
    ((320, 200), (320, 200)),
    ((320, 400), (320, 400)),
    ((640, 480), (640, 480)),
    ((800, 600), (800, 600)),
    ((1024, 768), (1024, 768)),
    ((320, 150), (320, 200)),
    ((640, 400), (640, 480)),
)


class ModeTable(ViewerTest):
    def show_every_size(self, extension, order):
        """One run, one turn per size: the window grows and shrinks between
        turns, and every pixel of the window is compared."""
        viewer = self.start()
        for (w, h), screen in order:
            with self.subTest(size=(w, h)):
                name = f"shot_{w}x{h}.{extension}"
                image = self.sample(name)
                self.assertEqual((image.w, image.h), (w, h))
                show(viewer, name, image, screen)
                hold(viewer, "Escape")

    def test_pcx_at_every_size(self):
        self.show_every_size("pcx", MODES)

    def test_bmp_at_every_size_from_large_to_small(self):
        self.show_every_size("bmp", tuple(reversed(MODES)))

    def test_rows_below_a_short_image_show_palette_entry_0(self):
        for name, size in (("shot_320x150.pcx", (320, 200)), ("shot_640x400.bmp", (640, 480))):
            with self.subTest(name=name):
                image = self.sample(name)
                viewer = self.start()
                screen = show(viewer, name, image, size)
                below = {screen.pixel(x, y) for y in range(image.h, size[1])
                         for x in range(0, size[0], 7)}
                self.assertEqual(below, {(16, 32, 97)})  # entry 0, (4, 8, 24) in 6 bits
                hold(viewer, "Escape")


class ExtensionCase(ViewerTest):
    def test_extensions_in_any_case(self):
        viewer = self.start()
        for sample, name in (("shot_320x200.pcx", "upper.PCX"), ("shot_640x480.bmp", "mixed.Bmp"),
                             ("shot_800x600.pcx", "lower.pcx")):
            with self.subTest(name=name):
                image = self.sample(sample, name)
                show(viewer, name, image)
                hold(viewer, "Escape")


if __name__ == "__main__":
    unittest.main()
