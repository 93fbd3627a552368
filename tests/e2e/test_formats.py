"""RAW and JPEG files in the viewer: they open and show the right pixels, and
files their reader rejects end with the load error."""

import struct
import subprocess
import unittest

from harness import MODES, FatalErrorTest, ViewerTest, cancel_selector, hold, show, wait_for_title
from images import Image, read_jpeg_as_shown, write_raw
from settings import TIMEOUT
from texts import OPEN_ERROR, WRONG_DIMENSIONS


class Raw(ViewerTest):
    def test_raw_at_every_size(self):
        viewer = self.start()
        for (w, h), screen in MODES:
            with self.subTest(size=(w, h)):
                name = f"shot_{w}x{h}.raw"
                image = self.sample(name)
                show(viewer, name, image, screen)
                hold(viewer, "Escape")

    def test_extension_in_any_case(self):
        viewer = self.start()
        for name in ("upper.RAW", "mixed.Raw", "lower.raw"):
            with self.subTest(name=name):
                image = self.sample("shot_320x200.raw", name)
                show(viewer, name, image)
                hold(viewer, "Escape")

    def test_own_raw_file(self):
        """A RAW written here, not by the sample generator."""
        pal = [((i * 3) % 64, (i * 5) % 64, (i * 7) % 64) for i in range(256)]
        pixels = bytes((x * y) % 256 for y in range(480) for x in range(640))
        image = Image(640, 480, pixels, pal)
        write_raw(self.path("own.raw"), image)
        viewer = self.start()
        show(viewer, "own.raw", image)


    def test_palette_entries_are_shown_in_6_bits(self):
        """Entries whose low bits are set, in a RAW and a BMP: the window shows
        them cut to 6 bits, as it always has (the converter hands on all 8)."""
        eight = [((115 + 37 * i) % 256, (91 + 71 * i) % 256, (99 + 29 * i) % 256)
                 for i in range(256)]
        pixels = bytes((x * 3 + y) % 256 for y in range(200) for x in range(320))
        image = Image(320, 200, pixels, [tuple(v >> 2 for v in e) for e in eight])
        raw = b"mhwanh" + struct.pack(">4h", 4, 320, 200, 256) + b"\0" * 18
        with open(self.path("low.raw"), "wb") as f:
            f.write(raw + bytes(v for e in eight for v in e) + pixels)
        table = bytes(v for r, g, b in eight for v in (b, g, r, 0))
        bmp = b"BM" + struct.pack("<IHHI", 54 + 1024 + len(pixels), 0, 0, 54 + 1024)
        bmp += struct.pack("<IiiHHIIiiII", 40, 320, -200, 1, 8, 0, len(pixels), 2835, 2835,
                           256, 0)
        with open(self.path("low.bmp"), "wb") as f:
            f.write(bmp + table + pixels)
        viewer = self.start()
        for name in ("low.raw", "low.bmp"):
            with self.subTest(name):
                show(viewer, name, image)
                hold(viewer, "Escape")


class RawRejected(FatalErrorTest):
    def test_raw_without_its_magic(self):
        self.sample("shot_320x200.raw")
        data = bytearray(self.read_file("shot_320x200.raw"))
        data[:6] = b"nowhan"
        self.write_file("nomagic.raw", bytes(data))
        self.in_both_turns("nomagic.raw", OPEN_ERROR)

    def test_raw_of_a_size_no_screen_fits(self):
        self.sample("shot_600x400.raw")
        self.in_both_turns("shot_600x400.raw", WRONG_DIMENSIONS)


class Jpeg(ViewerTest):
    def test_colour_jpeg_at_every_size(self):
        """Quantized and dithered exactly as djpeg -colors 256 does it."""
        viewer = self.start()
        for (w, h), screen in MODES:
            with self.subTest(size=(w, h)):
                name = f"shot_{w}x{h}.jpg"
                self.sample(name)
                image = read_jpeg_as_shown(self.path(name))
                show(viewer, name, image, screen)
                hold(viewer, "Escape")

    def test_grey_jpeg_and_upper_case_extension(self):
        viewer = self.start()
        for sample, name in (("shot_640x480_grey.jpg", "grey.jpg"), ("shot_320x200.jpg", "UP.JPG")):
            with self.subTest(name=name):
                self.sample(sample, name)
                show(viewer, name, read_jpeg_as_shown(self.path(name)))
                hold(viewer, "Escape")

    def test_cut_short_jpeg_still_shows(self):
        """libjpeg's one warning on standard error; the rest filled in as
        libjpeg does for any missing data."""
        self.sample("shot_640x480.jpg")
        data = self.read_file("shot_640x480.jpg")
        self.write_file("short.jpg", data[: len(data) * 2 // 3])
        image = read_jpeg_as_shown(self.path("short.jpg"))
        viewer = self.start()
        show(viewer, "short.jpg", image)
        hold(viewer, "Escape")
        wait_for_title(viewer)
        cancel_selector(viewer)
        err = self.assert_exit(viewer, 0)
        # libjpeg's own wording, bare, once.
        self.assertEqual(err, "Premature end of JPEG file\n")


class JpegRejected(FatalErrorTest):
    def test_files_the_jpeg_reader_rejects(self):
        for name, data in (("empty.jpg", b""), ("text.jpg", b"not a picture\n" * 20),
                           ("header_only.jpg", b"\xff\xd8\xff")):
            with self.subTest(name=name):
                self.write_file(name, data)
                self.in_both_turns(name, OPEN_ERROR)

    def test_cmyk_and_ycck_jpegs(self):
        """libjpeg cannot turn them into RGB: the reader gives nothing.
        ImageMagick writes a four-component JPEG as YCCK (Adobe transform 2);
        with the transform byte set to 0 the same file is plain CMYK."""
        self.sample("shot_320x200.pcx")
        result = subprocess.run(["convert", self.path("shot_320x200.pcx"), "-colorspace", "CMYK",
                                 self.path("ycck.jpg")], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        ycck = self.read_file("ycck.jpg")
        transform = ycck.index(b"Adobe") + 11  # after the name, version and two flag words
        self.assertEqual(ycck[transform], 2)
        self.write_file("cmyk.jpg", ycck[:transform] + b"\0" + ycck[transform + 1 :])
        for name in ("ycck.jpg", "cmyk.jpg"):
            with self.subTest(name=name):
                self.in_both_turns(name, OPEN_ERROR)

    def test_jpeg_of_a_size_no_screen_fits(self):
        self.sample("shot_321x200.jpg")
        self.in_both_turns("shot_321x200.jpg", WRONG_DIMENSIONS)


if __name__ == "__main__":
    unittest.main()
