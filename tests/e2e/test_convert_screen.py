"""pixscope-convert --as-shown against the viewer's own window: the file that
the converter writes with no display holds exactly the pixels that the viewer
shows for the same file, in colour and after G, in every output format, and
--grey to JPEG writes the same bytes as G then J in the viewer."""

import os
import subprocess
import unittest

from harness import (ViewerTest, choose_file, hold, load, wait_for_desktop, wait_for_screen,
                     wait_for_size, wait_for_title)
from images import read_bmp, read_pcx, read_ppm, read_raw
from screens import WHITE, Screen, render_image
from settings import TIMEOUT

CONVERT_BIN = os.environ.get("PIXSCOPE_CONVERT_BIN", "")
HEADLESS_ENV = {k: v for k, v in os.environ.items() if k != "DISPLAY"}


def smooth_ppm(w, h):
    """A truecolour picture with far more than 256 colours."""
    rgb = bytearray()
    for y in range(h):
        for x in range(w):
            rgb += bytes((x * 255 // (w - 1), y * 255 // (h - 1), (x * y) % 256))
    return b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb)


class ConvertedLikeTheWindow(ViewerTest):
    def converted(self, *args):
        """Runs the converter --as-shown without a display; the last argument
        is the output."""
        done = subprocess.run([CONVERT_BIN, "--as-shown", *args], env=HEADLESS_ENV,
                              capture_output=True,
                              text=True, timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr), (0, ""), args)
        return args[-1]

    def png_screen(self, path):
        """The PNG as pngtopnm decodes it, as a screen to compare the window with."""
        done = subprocess.run(["pngtopnm", path], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        w, h, rgb = read_ppm(done.stdout)
        return Screen(w, h, rgb[0::3], rgb[1::3], rgb[2::3])

    def screens_of(self, name, *options):
        """The converter's output of a file in each lossless format, each
        decoded into the screen it stands for."""
        readers = {"bmp": read_bmp, "pcx": read_pcx, "raw": read_raw}
        screens = {"png": self.png_screen(self.converted(*options, self.path(name),
                                                         self.path("out.png")))}
        for ext, reader in readers.items():
            out = self.converted(*options, self.path(name), self.path("out." + ext))
            screens[ext] = render_image(reader(out))
        return screens

    def make_inputs(self):
        self.sample("shot_640x480.raw")
        self.sample("shot_320x200.jpg")
        self.sample("shot_800x600.pcx")
        ppm = self.path("smooth.ppm")
        with open(ppm, "wb") as f:
            f.write(smooth_ppm(320, 200))
        # A 24-bit BMP: both programs reduce it to 256 colours the same way.
        subprocess.run(["convert", ppm, "-type", "TrueColor", "BMP3:" + self.path("smooth.bmp")],
                       check=True, timeout=TIMEOUT)
        return ("shot_640x480.raw", "shot_320x200.jpg", "shot_800x600.pcx", "smooth.bmp")

    def test_every_lossless_format_equals_the_window(self):
        names = self.make_inputs()
        viewer = self.start()
        for name in names:
            with self.subTest(name):
                colour = self.screens_of(name)
                grey = self.screens_of(name, "--grey")
                load(viewer, name)
                wait_for_size(viewer, colour["png"].w, colour["png"].h)
                for ext, screen in colour.items():
                    wait_for_screen(viewer, screen, f"{name} as the converter's {ext}")
                hold(viewer, "g")
                for ext, screen in grey.items():
                    wait_for_screen(viewer, screen, f"{name} in grey as the converter's {ext}")
                hold(viewer, "Escape")
                wait_for_title(viewer)

    def test_true_colour_jpeg_equals_j(self):
        self.make_inputs()
        ours = self.converted(self.path("smooth.bmp"), self.path("converted.jpg"))
        viewer = self.start()
        load(viewer, "smooth.bmp")
        wait_for_size(viewer, 320, 200)
        hold(viewer, "j")
        wait_for_desktop(viewer, WHITE, (), "Save as a JPEG")
        choose_file(viewer, "viewer.jpg", erase=len("smooth.bmp"))
        wait_for_title(viewer)
        self.assert_bytes("viewer.jpg", self.read_file(os.path.basename(ours)))

    def test_grey_jpeg_equals_g_then_j(self):
        self.sample("shot_640x480.raw")
        ours = self.converted("--grey", self.path("shot_640x480.raw"), self.path("converted.jpg"))
        viewer = self.start()
        load(viewer, "shot_640x480.raw")
        wait_for_size(viewer, 640, 480)
        hold(viewer, "g")
        hold(viewer, "j")
        wait_for_desktop(viewer, WHITE, (), "Save as a JPEG")
        choose_file(viewer, "viewer.jpg", erase=len("shot_640x480.raw"))
        wait_for_title(viewer)
        self.assert_bytes("viewer.jpg", self.read_file(os.path.basename(ours)))


if __name__ == "__main__":
    unittest.main()
