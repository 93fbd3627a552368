"""The B and P save commands: the white desktop screen and its selector, the
name typed or confirmed at once, the palette on screen written, Cancel, and a
save that fails on a full file system. Written files are read back by the
test's own reader and by netpbm."""

import os
import shutil
import subprocess
import unittest

from harness import (TIMEOUT, WHITE, ViewerTest, cancel_selector, choose_file, difference,
                     grey_palette, hold, hold_until_f1, kill_viewer, read_bmp, read_pcx, read_ppm,
                     render_image, show, wait_for, wait_for_desktop, wait_for_screen,
                     wait_for_selector, wait_for_title, click_ok, press)

SAVE_SCREENS = {
    "b": ("Save as a Windows BMP", read_bmp, "bmptopnm"),
    "p": ("Save as a PCX", read_pcx, "pcxtoppm"),
}
SOURCE = "shot_320x200.pcx"


def independent_rgb(tool, path):
    """The file's pixels as 8-bit RGB, read by a netpbm converter."""
    result = subprocess.run([tool, path], capture_output=True, timeout=TIMEOUT)
    if result.returncode != 0:
        raise AssertionError(f"{tool} cannot read {path}: {result.stderr.decode()[-300:]}")
    return read_ppm(result.stdout)


def six_bit_rgb(image, pal):
    """The image's pixels as interleaved 6-bit r, g, b values."""
    rgb = bytearray(3 * image.w * image.h)
    for c in range(3):
        rgb[c::3] = image.pixels.translate(bytes(entry[c] for entry in pal))
    return bytes(rgb)


class SaveTest(ViewerTest):
    def listing(self):
        return {name: self.read_file(name) for name in os.listdir(self.dir)}

    def save(self, viewer, key, name=None, erase=0):
        """Starts a save command, checks its screen, and in its selector types
        name (after erasing characters) or, with name None, confirms at once."""
        message = SAVE_SCREENS[key][0]
        hold(viewer, key)
        wait_for_desktop(viewer, WHITE, (), message)
        choose_file(viewer, name, erase)
        wait_for_title(viewer)

    def assert_saved(self, key, name, image, pal):
        """The file holds the image's pixels and the palette, for our reader
        and for netpbm's."""
        _, reader, tool = SAVE_SCREENS[key]
        path = self.path(name)
        saved = reader(path)
        self.assertEqual((saved.w, saved.h), (image.w, image.h))
        self.assertEqual(saved.pixels, image.pixels, f"{name}: pixels")
        self.assertEqual(saved.pal, list(pal), f"{name}: palette")
        w, h, rgb = independent_rgb(tool, path)
        self.assertEqual((w, h), (image.w, image.h))
        self.assertEqual(rgb.translate(bytes(v >> 2 for v in range(256))), six_bit_rgb(image, pal),
                         f"{name}: pixels as {tool} reads them")


class TypedNames(SaveTest):
    def test_names_with_and_without_an_extension(self):
        """A name without an extension gets the command's; one with an
        extension is kept, whatever it says. One run, a turn per save."""
        image = self.sample(SOURCE)
        viewer = self.start()
        for key, typed, written in (("b", "SHOT", "SHOT.bmp"), ("p", "SHOT", "SHOT.pcx"),
                                    ("b", "SHOT.RAW", "SHOT.RAW"), ("p", "other.Bmp", "other.Bmp")):
            with self.subTest(key=key, typed=typed):
                before = self.listing()
                show(viewer, SOURCE, image)
                self.save(viewer, key, typed, erase=len(SOURCE))
                after = self.listing()
                self.assertEqual(set(after), set(before) | {written})
                self.assert_bytes(SOURCE, before[SOURCE])
                self.assert_saved(key, written, image, image.pal)

    def test_confirmed_at_once_over_the_source(self):
        """Enter at once writes the command's format under the source's own
        name and extension, replacing it."""
        for source, key, magic in (("shot_320x200.pcx", "b", b"BM"),
                                   ("shot_640x480.bmp", "p", b"\x0a"),
                                   ("shot_320x400.pcx", "p", b"\x0a")):
            with self.subTest(source=source, key=key):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                image = self.sample(source)
                inode = os.stat(self.path(source)).st_ino
                viewer = self.start()
                show(viewer, source, image)
                self.save(viewer, key)
                self.assertEqual(self.read_file(source)[:len(magic)], magic)
                self.assert_saved(key, source, image, image.pal)
                self.assertNotEqual(os.stat(self.path(source)).st_ino, inode, "not rewritten")
                self.assertEqual(sorted(os.listdir(self.dir)), [source])
                hold(viewer, "Escape")


class PaletteOnScreen(SaveTest):
    def test_the_palette_on_screen_is_written(self):
        """After G the grey palette (every entry R = G = B), after G and R the
        image's own, after G and R held together the image's own; the pixels
        are always the image's indices."""
        image = self.sample(SOURCE)
        grey = grey_palette(image.pal)
        viewer = self.start()
        cases = (("b", ("g",), grey), ("p", ("g",), grey), ("b", ("g", "r"), image.pal),
                 ("p", ("g", "r"), image.pal), ("b", ("g", "g+r"), image.pal))
        for n, (key, keys, pal) in enumerate(cases):
            with self.subTest(key=key, keys=keys):
                show(viewer, SOURCE, image)
                for k in keys:
                    if k == "g+r":
                        # The last pass sees both; F1 (released last) brings
                        # up the overlay, which the save does not write.
                        hold_until_f1(viewer, "g", "r")
                    else:
                        hold(viewer, k)
                        shown = grey if k == "g" else image.pal
                        wait_for_screen(viewer, render_image(image, pal=shown), f"after {k}")
                name = f"saved{n}"
                self.save(viewer, key, name, erase=len(SOURCE))
                written = f"{name}.{'bmp' if key == 'b' else 'pcx'}"
                self.assert_saved(key, written, image, pal)
                if pal is grey:
                    saved = SAVE_SCREENS[key][1](self.path(written))
                    self.assertTrue(all(r == g == b for r, g, b in saved.pal))

    def test_the_overlay_is_not_written(self):
        image = self.sample(SOURCE)
        viewer = self.start()
        plain = show(viewer, SOURCE, image)
        hold(viewer, "F1")
        wait_for(viewer, lambda s: difference(s, plain) is not None or "no overlay", "the overlay")
        self.save(viewer, "b", "with_help", erase=len(SOURCE))
        self.assert_saved("b", "with_help.bmp", image, image.pal)


class Cancel(SaveTest):
    def test_cancel_and_an_empty_name_write_nothing(self):
        """ESC in the selector, and OK on the bare directory: no file is made
        or changed, and the next screen is the title screen."""
        image = self.sample(SOURCE)
        before = self.listing()
        viewer = self.start()
        for key in ("b", "p"):
            for how in ("escape", "empty name"):
                with self.subTest(key=key, how=how):
                    show(viewer, SOURCE, image)
                    hold(viewer, key)
                    wait_for_desktop(viewer, WHITE, (), SAVE_SCREENS[key][0])
                    if how == "escape":
                        cancel_selector(viewer)
                    else:
                        # Enter would open the directory; OK returns it.
                        choose_file_name_only = len(SOURCE)
                        wait_for_selector(viewer)
                        press(viewer, *["BackSpace"] * choose_file_name_only)
                        click_ok(viewer)
                    wait_for_title(viewer)
                    self.assertEqual(self.listing(), before)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"),
                     "a full file system needs a tmpfs mount, which only root may make")
class FullFileSystem(SaveTest):
    def setUp(self):
        super().setUp()
        self.mounted = os.path.join(self.dir, "small")
        os.mkdir(self.mounted)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.mounted],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {result.stderr.strip()}")

    def tearDown(self):
        for viewer in self.viewers:
            kill_viewer(viewer)
        subprocess.run(["umount", self.mounted], capture_output=True)
        super().tearDown()

    def fill_up(self):
        fd = os.open(os.path.join(self.mounted, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"\0" * 512) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)

    def test_a_failed_save_leaves_the_old_file_and_no_partial_one(self):
        """Over the source (Enter at once) and under a new name, on a file
        system with no room: the source stays byte for byte, nothing else is
        left behind, and the turn ends as after any save."""
        image = self.sample(SOURCE, os.path.join("small", SOURCE))
        source = os.path.join("small", SOURCE)
        old = self.read_file(source)
        self.fill_up()
        names = sorted(os.listdir(self.mounted))
        viewer = self.start()
        for key, typed in (("p", None), ("b", None), ("b", "NEW")):
            with self.subTest(key=key, typed=typed):
                show(viewer, source, image)
                self.save(viewer, key, typed, erase=len(SOURCE) if typed else 0)
                self.assert_bytes(source, old)
                self.assertEqual(sorted(os.listdir(self.mounted)), names)


if __name__ == "__main__":
    unittest.main()
