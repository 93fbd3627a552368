"""Display mode fitting: the window takes the size that the image calls for and
shows the image unscaled at the top left, every pixel in the image's palette;
rows below a short image show entry 0 of its palette."""

import struct
import unittest

from harness import MODES, ViewerTest, hold, load, show, wait_for
from images import Image, write_bmp
from screens import screen_colour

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
                         for x in range(size[0])}
                self.assertEqual(below, {screen_colour(image.pal[0])})
                # The samples' entry 0 is a colour of its own: no other entry has it.
                self.assertEqual([screen_colour(e) for e in image.pal].count(
                    screen_colour(image.pal[0])), 1)
                hold(viewer, "Escape")


class HeightBounds(ViewerTest):
    def test_short_images_take_the_screen_of_their_width(self):
        """Heights from one line up to the screen's own: the image at the
        top, palette entry 0 below it."""
        pal = [((i * 5) % 64, (i * 9) % 64, (i * 17) % 64) for i in range(256)]
        viewer = self.start()
        for (w, h), screen in (((320, 1), (320, 200)), ((320, 199), (320, 200)),
                               ((640, 1), (640, 480)), ((800, 599), (800, 600)),
                               ((1024, 2), (1024, 768))):
            with self.subTest(size=(w, h)):
                image = Image(w, h, bytes((3 * x + 7 * y) % 256 for y in range(h)
                                          for x in range(w)), pal)
                name = f"short_{w}x{h}.bmp"
                write_bmp(self.path(name), image)
                show(viewer, name, image, screen)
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


def write_truecolour_bmp(path, w, h, colour_at):
    """A 24-bit BMP, bottom-up."""
    stride = (3 * w + 3) & ~3
    rows = bytearray()
    for y in reversed(range(h)):
        row = bytearray()
        for x in range(w):
            r, g, b = colour_at(x, y)
            row += bytes((b, g, r))
        rows += row + b"\0" * (stride - 3 * w)
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + rows)


class Truecolour(ViewerTest):
    TOLERANCE = 24  # Allegro's reduction to an 8-bit palette is its own

    def test_truecolour_bmp_is_reduced_to_8_bits(self):
        """Allegro's colour conversion turns a 24-bit file into an 8-bit
        image with a palette of its own: each block keeps about its colour."""
        colours = ((255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255),
                   (255, 0, 255), (128, 64, 32), (12, 200, 100))
        block = lambda x, y: colours[(x // 40 + y // 50) % len(colours)]
        write_truecolour_bmp(self.path("true.bmp"), 320, 200, block)
        viewer = self.start()
        load(viewer, "true.bmp")

        def close_to_the_file(screen):
            if (screen.w, screen.h) != (320, 200):
                return f"window is {screen.w}x{screen.h}"
            for y in range(200):
                for x in range(320):
                    shown, wanted = screen.pixel(x, y), block(x, y)
                    if max(abs(a - b) for a, b in zip(shown, wanted)) > self.TOLERANCE:
                        return f"({x}, {y}) is {shown}, for {wanted} in the file"
            return True

        wait_for(viewer, close_to_the_file, "the truecolour image")


if __name__ == "__main__":
    unittest.main()
