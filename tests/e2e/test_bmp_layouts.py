"""BMP layouts that Allegro's reader does not take as they are, on screen: a
5-6-5 file with a colour table before its pixels and a 32-bit x-B-G-R file
show exactly as the viewer shows the same pixels in the forms Allegro reads
(a 5-6-5 file without the table, a 24-bit file), reduced to 256 colours as
those are."""

import struct
import time
import unittest

from harness import QUIET_TIME, ViewerTest, focus, hold, load, wait_for_screen, wait_for_size
from screens import difference
from xsession import capture

W, H = 320, 200


def bmp(bits, compression, pixels, masks=b"", table=b""):
    """A 40-byte BMP of W x H: the masks and the colour table before the
    pixels, rows bottom-up."""
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, bits, compression, len(pixels), 2835, 2835,
                       len(table) // 4, 0)
    offset = 14 + len(info) + len(masks) + len(table)
    return (struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + masks
            + table + pixels)


def colour(x, y):
    return (x * 4) & 255, (y * 5 + x) & 255, (x * y) & 255


def rows(pixel):
    """Bottom row first, each padded to 4 bytes."""
    out = bytearray()
    for y in reversed(range(H)):
        row = b"".join(pixel(x, y) for x in range(W))
        out += row + b"\0" * (-len(row) % 4)
    return bytes(out)


def rgb565(x, y):
    r, g, b = colour(x, y)
    return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)


def xbgr(x, y):
    r, g, b = colour(x, y)
    return struct.pack("<I", b << 16 | g << 8 | r)


def bgr(x, y):
    r, g, b = colour(x, y)
    return bytes((b, g, r))


class BmpLayouts(ViewerTest):
    def settled_screen(self, viewer):
        """The window once it has stopped changing."""
        wait_for_size(viewer, W, H)
        focus(viewer)
        last = capture(viewer.server)
        while True:
            time.sleep(QUIET_TIME)
            screen = capture(viewer.server)
            if difference(screen, last) is None:
                return screen
            last = screen

    def test_new_layouts_show_as_the_forms_allegro_reads(self):
        masks565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
        grey_table = b"".join(bytes((i, i, i, 0)) for i in range(256))
        cases = (
            ("plain565.bmp", bmp(16, 3, rows(rgb565), masks565),
             "table565.bmp", bmp(16, 3, rows(rgb565), masks565, grey_table)),
            ("plain24.bmp", bmp(24, 0, rows(bgr)),
             "xbgr.bmp", bmp(32, 3, rows(xbgr), struct.pack("<III", 0xFF, 0xFF00, 0xFF0000))),
        )
        for plain, plain_bytes, name, data in cases:
            with self.subTest(name=name):
                self.write_file(plain, plain_bytes)
                self.write_file(name, data)
                viewer = self.start()
                load(viewer, plain)
                expected = self.settled_screen(viewer)
                hold(viewer, "Escape")
                load(viewer, name)
                wait_for_size(viewer, W, H)
                wait_for_screen(viewer, expected, f"{name} on screen")
                hold(viewer, "Escape")


if __name__ == "__main__":
    unittest.main()
