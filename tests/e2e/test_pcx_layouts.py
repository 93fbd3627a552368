"""PCX files of the EGA and monochrome layouts in the viewer: a 16-colour
screen of 640x350 in four planes of one bit, on the 640x480 screen, and a
monochrome 320x200 one, both made by netpbm's ppmtopcx and shown pixel for
pixel as pcxtoppm decodes them."""

import subprocess
import unittest

from harness import ViewerTest, hold, show
from images import PAL_SIZE, Image, read_ppm
from settings import TIMEOUT


def picture_ppm(w, h, colour):
    """A binary PPM of colour(x, y) -> (r, g, b)."""
    body = bytes(v for y in range(h) for x in range(w) for v in colour(x, y))
    return b"P6\n%d %d\n255\n" % (w, h) + body


def decoded_as_image(path):
    """pcxtoppm's decoding as an image of one index per colour it holds, each
    colour at the 6 bits a palette keeps."""
    result = subprocess.run(["pcxtoppm", path], capture_output=True, timeout=TIMEOUT, check=True)
    w, h, rgb = read_ppm(result.stdout)
    colours, pixels = {}, bytearray()
    for i in range(0, len(rgb), 3):
        pixels.append(colours.setdefault(rgb[i : i + 3], len(colours)))
    pal = [(0, 0, 0)] * PAL_SIZE
    for colour, index in colours.items():
        pal[index] = tuple(v >> 2 for v in colour)
    return Image(w, h, bytes(pixels), pal)


# The 16 EGA colours as ppmtopcx is given them, and black and white.
EGA = [((i & 4) * 42, (i & 2) * 85, (i & 1) * 170 + (i & 8) * 10) for i in range(16)]
MONO = [(0, 0, 0), (255, 255, 255)]


class PcxLayouts(ViewerTest):
    def make_pcx(self, name, w, h, colours, index, args=()):
        self.write_file(name + ".ppm", picture_ppm(w, h, lambda x, y: colours[index(x, y)]))
        with open(self.path(name), "wb") as out:
            subprocess.run(["ppmtopcx", *args, self.path(name + ".ppm")], stdout=out,
                           stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=True)
        return self.read_file(name)

    def test_ega_and_monochrome_files_on_screen(self):
        ega = self.make_pcx("ega.pcx", 640, 350, EGA, lambda x, y: (x // 40 + y // 22) % 16)
        self.assertEqual((ega[3], ega[65]), (1, 4))  # 1 bit in 4 planes
        mono = self.make_pcx("mono.pcx", 320, 200, MONO, lambda x, y: (x // 3 + y // 2) % 2)
        self.assertEqual((mono[3], mono[65]), (1, 1))
        viewer = self.start()
        show(viewer, "ega.pcx", decoded_as_image(self.path("ega.pcx")), (640, 480))
        hold(viewer, "Escape")
        show(viewer, "mono.pcx", decoded_as_image(self.path("mono.pcx")), (320, 200))


if __name__ == "__main__":
    unittest.main()
