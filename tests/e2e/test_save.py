"""The J, B and P save commands: the white desktop screen and its selector,
the name it starts on, the name typed or confirmed at once, the palette on
screen written, Cancel, and a save (or a copy) that fails on a full file
system or under a file-size limit. Written BMP and PCX
files are read back by the test's own reader, by netpbm and by the viewer;
JPEG files are compared with what cjpeg writes for the same samples."""

import os
import resource
import subprocess
import unittest

from failure_line import stderr_so_far, wait_for_title_after
from harness import (ViewerTest, cancel_selector, choose_file, copy_with_c, hold, hold_until_f1, press, press_ok,
                     save_start_name, show, wait_for, wait_for_desktop, wait_for_exit,
                     wait_for_screen, wait_for_title)
from images import grey_palette, read_bmp, read_jpeg_as_shown, read_pcx, read_ppm
from screens import WHITE, difference, render_image, selector_path_text
from settings import TIMEOUT
from texts import BMP_MESSAGE, COPY_FAILURE, JPEG_MESSAGE, PCX_MESSAGE, PROGRAM_PREFIX, SAVE_FAILURE

NO_SPACE = "No space left on device"
TOO_LARGE = "File too large"
FILE_SIZE_LIMIT = 1024  # bytes: less than any file the saves write

SAVE_SCREENS = {
    "j": (JPEG_MESSAGE, None, None),
    "b": (BMP_MESSAGE, read_bmp, "bmptopnm"),
    "p": (PCX_MESSAGE, read_pcx, "pcxtoppm"),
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

    def save(self, viewer, key, name=None, failure=None, source=SOURCE):
        """Starts a save command on the image of source, checks its screen,
        and in its selector types name (in place of the name it starts on)
        or, with name None, confirms at once; the next title screen reports
        the failure, if one is expected. Returns the selector's screen."""
        message = SAVE_SCREENS[key][0]
        hold(viewer, key)
        selector = wait_for_desktop(viewer, WHITE, (), message)
        choose_file(viewer, name, self.save_erase(source, key) if name else 0)
        wait_for_title_after(viewer, failure)
        return selector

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


def cjpeg_of(image, pal):
    """What cjpeg -quality 95 writes for the image's samples in the palette,
    each 6-bit component multiplied by 4, as the JPEG writer scales them."""
    rgb = bytearray(3 * image.w * image.h)
    for c in range(3):
        rgb[c::3] = image.pixels.translate(bytes(4 * entry[c] for entry in pal))
    ppm = b"P6\n%d %d\n255\n" % (image.w, image.h) + bytes(rgb)
    result = subprocess.run(["cjpeg", "-quality", "95"], input=ppm, capture_output=True,
                            timeout=TIMEOUT)
    if result.returncode != 0:
        raise AssertionError(f"cjpeg: {result.stderr.decode()}")
    return result.stdout


def jpeg_components(data):
    """The number of components in a JPEG's frame header."""
    i = 2
    while i + 4 <= len(data):
        marker, length = data[i + 1], int.from_bytes(data[i + 2 : i + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return data[i + 9]
        i += 2 + length
    raise AssertionError("no frame header in the JPEG")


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
                self.save(viewer, key, typed)
                after = self.listing()
                self.assertEqual(set(after), set(before) | {written})
                self.assert_bytes(SOURCE, before[SOURCE])
                self.assert_saved(key, written, image, image.pal)
                if written.lower().endswith({"b": ".bmp", "p": ".pcx"}[key]):
                    # And Allegro reads it back: the viewer shows it.
                    show(viewer, written, image)
                    hold(viewer, "Escape")

    def test_typed_over_the_source_replaces_it(self):
        """The source's own name, typed, writes the command's format under it,
        replacing it: its permissions kept, nothing else left."""
        for source, key, magic in (("shot_320x200.pcx", "b", b"BM"),
                                   ("shot_640x480.bmp", "p", b"\x0a"),
                                   ("shot_320x400.pcx", "p", b"\x0a")):
            with self.subTest(source=source, key=key):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                image = self.sample(source)
                os.chmod(self.path(source), 0o640)
                inode = os.stat(self.path(source)).st_ino
                viewer = self.start()
                show(viewer, source, image)
                self.save(viewer, key, source, source=source)
                self.assertEqual(self.read_file(source)[:len(magic)], magic)
                self.assert_saved(key, source, image, image.pal)
                self.assertNotEqual(os.stat(self.path(source)).st_ino, inode, "not rewritten")
                self.assertEqual(os.stat(self.path(source)).st_mode & 0o7777, 0o640,
                                 "the replaced file's permissions are lost")
                self.assertEqual(sorted(os.listdir(self.dir)), [source])


class StartingName(SaveTest):
    """The selector starts on the source's name with the command's extension,
    in the source's folder, and never on the source's own file: one Enter
    must not write over the original."""

    def assert_field(self, selector, expected):
        """The selector's path field shows the end of the expected path."""
        shown = selector_path_text(selector).strip()
        self.assertTrue(len(shown) > 8 and expected.endswith(shown),
                        f"the selector shows {shown!r}, not the end of {expected!r}")
        tail = os.path.basename(expected) or os.path.basename(self.dir) + "/"
        self.assertTrue(shown.endswith(tail), f"the selector shows {shown!r}")

    def test_enter_at_once_writes_beside_the_source(self):
        """J, B and P with Enter at once on a RAW write shot.jpg, shot.bmp and
        shot.pcx beside it; the RAW stays byte for byte."""
        image = self.sample("shot_320x200.raw", "shot.raw")
        viewer = self.start()
        for source, key, written in (("shot.raw", "j", "shot.jpg"), ("shot.raw", "b", "shot.bmp"),
                                     ("shot.raw", "p", "shot.pcx")):
            with self.subTest(source=source, key=key):
                before = self.listing()
                show(viewer, source, image)
                selector = self.save(viewer, key, source=source)
                self.assert_field(selector, self.path(written))
                self.assertEqual(set(self.listing()), set(before) | {written})
                self.assert_bytes(source, before[source])
                if key == "j":
                    self.assert_bytes(written, cjpeg_of(image, image.pal))
                else:
                    self.assert_saved(key, written, image, image.pal)

    def test_on_the_source_itself_it_starts_on_the_folder(self):
        """B on shot.bmp, P on shot.pcx and J on shot.jpg open on the folder
        with no name; Enter there writes nothing, and a name typed then is
        used as typed."""
        for source, key in (("shot_320x200.bmp", "b"), ("shot_320x200.pcx", "p"),
                            ("shot_320x200.jpg", "j")):
            with self.subTest(source=source, key=key):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                self.sample(source)
                image = read_jpeg_as_shown(self.path(source)) if key == "j" \
                    else self.sample(source)
                before = self.listing()
                viewer = self.start()
                show(viewer, source, image)
                hold(viewer, key)
                selector = wait_for_desktop(viewer, WHITE, (), SAVE_SCREENS[key][0])
                self.assert_field(selector, self.dir + "/")
                self.assertEqual(save_start_name(self.dir, source, key), "")
                press_ok(viewer)  # OK on the bare folder: nothing written
                wait_for_title(viewer)
                self.assertEqual(self.listing(), before)
                show(viewer, source, image)
                self.save(viewer, key, "typed", source=source)
                written = f"typed.{source[-3:]}"
                self.assertEqual(set(self.listing()), set(before) | {written})
                self.assert_bytes(source, before[source])

    def test_another_name_of_the_source_counts_as_the_source(self):
        """Where the new name is the source's own file under another name (as
        SHOT.JPG is shot.jpg on a case-blind disk): a hard link and a
        symbolic link stand for that here. The selector starts on the folder,
        and the source is left as it was."""
        for link in (os.link, os.symlink):
            with self.subTest(link=link.__name__):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                image = self.sample("shot_320x200.pcx", "SHOT.PCX")
                link(self.path("SHOT.PCX"), self.path("SHOT.bmp"))
                before = self.listing()
                viewer = self.start()
                show(viewer, "SHOT.PCX", image)
                hold(viewer, "b")
                selector = wait_for_desktop(viewer, WHITE, (), BMP_MESSAGE)
                self.assert_field(selector, self.dir + "/")
                cancel_selector(viewer)
                wait_for_title(viewer)
                self.assertEqual(self.listing(), before)


class JpegSave(SaveTest):
    def test_typed_names_and_confirmed_at_once(self):
        """The same bytes as cjpeg -quality 95 on the image's samples: SHOT
        gets .jpg, a name with an extension keeps it, Enter at once writes
        beside the source under its name with .jpg."""
        image = self.sample(SOURCE)
        expected = cjpeg_of(image, image.pal)
        viewer = self.start()
        for typed, written in (("SHOT", "SHOT.jpg"), ("pic.bmp", "pic.bmp"),
                               (None, "shot_320x200.jpg")):
            with self.subTest(typed=typed):
                show(viewer, SOURCE, image)
                self.save(viewer, "j", typed)
                self.assert_bytes(written, expected)
                self.assertEqual(jpeg_components(self.read_file(written)), 3)

    def test_grey_mode_writes_grey_pixels_in_three_components(self):
        image = self.sample(SOURCE)
        grey = grey_palette(image.pal)
        viewer = self.start()
        show(viewer, SOURCE, image)
        hold(viewer, "g")
        wait_for_screen(viewer, render_image(image, pal=grey), "the grey palette")
        self.save(viewer, "j", "GREY")
        data = self.read_file("GREY.jpg")
        self.assertEqual(jpeg_components(data), 3)
        self.assert_bytes("GREY.jpg", cjpeg_of(image, grey))
        w, h, rgb = independent_rgb("djpeg", self.path("GREY.jpg"))
        self.assertEqual((rgb[0::3], rgb[1::3]), (rgb[1::3], rgb[2::3]), "pixels not grey")

    def test_a_jpeg_saved_from_a_jpeg(self):
        self.sample("shot_640x480.jpg")
        image = read_jpeg_as_shown(self.path("shot_640x480.jpg"))
        viewer = self.start()
        show(viewer, "shot_640x480.jpg", image)
        self.save(viewer, "j", "again", source="shot_640x480.jpg")
        self.assert_bytes("again.jpg", cjpeg_of(image, image.pal))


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
                self.save(viewer, key, name)
                written = f"{name}.{'bmp' if key == 'b' else 'pcx'}"
                self.assert_saved(key, written, image, pal)
                if pal is grey:
                    saved = SAVE_SCREENS[key][1](self.path(written))
                    self.assertTrue(all(r == g == b for r, g, b in saved.pal))

    def test_grey_mode_ends_with_the_turn(self):
        """G, then ESC: the next image comes up in colour, and a save writes
        its own palette."""
        image = self.sample(SOURCE)
        viewer = self.start()
        show(viewer, SOURCE, image)
        hold(viewer, "g")
        wait_for_screen(viewer, render_image(image, pal=grey_palette(image.pal)), "grey")
        hold(viewer, "Escape")
        show(viewer, SOURCE, image)
        self.save(viewer, "p", "next_turn")
        self.assert_saved("p", "next_turn.pcx", image, image.pal)

    def test_the_overlay_is_not_written(self):
        image = self.sample(SOURCE)
        viewer = self.start()
        plain = show(viewer, SOURCE, image)
        hold(viewer, "F1")
        wait_for(viewer, lambda s: difference(s, plain) is not None or "no overlay", "the overlay")
        self.save(viewer, "b", "with_help")
        self.assert_saved("b", "with_help.bmp", image, image.pal)


class Cancel(SaveTest):
    def test_cancel_and_an_empty_name_write_nothing(self):
        """ESC in the selector, and OK on the bare directory: no file is made
        or changed, and the next screen is the title screen."""
        image = self.sample(SOURCE)
        before = self.listing()
        viewer = self.start()
        for key in ("j", "b", "p"):
            for how in ("escape", "empty name"):
                with self.subTest(key=key, how=how):
                    show(viewer, SOURCE, image)
                    hold(viewer, key)
                    wait_for_desktop(viewer, WHITE, (), SAVE_SCREENS[key][0])
                    if how == "escape":
                        cancel_selector(viewer)
                    else:
                        # Enter would open the directory; OK returns it.
                        erase = self.save_erase(SOURCE, key)
                        if erase:
                            press(viewer, *["BackSpace"] * erase)
                        press_ok(viewer)
                    wait_for_title(viewer)
                    self.assertEqual(self.listing(), before)


@unittest.skipUnless(os.geteuid() == 0,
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
        problems = self.finish_viewers()  # before the file system goes
        subprocess.run(["umount", self.mounted], capture_output=True)
        super().tearDown()
        if problems:
            self.fail("; ".join(problems))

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
        """Over the source (its name typed), beside it (Enter at once) and
        under a new name, on a file system with no room: the source stays byte
        for byte, nothing else is left behind, and the failure is reported on standard error and on the
        next title screen, which shows it until an image is chosen."""
        image = self.sample(SOURCE, os.path.join("small", SOURCE))
        source = os.path.join("small", SOURCE)
        old = self.read_file(source)
        self.fill_up()
        names = sorted(os.listdir(self.mounted))
        viewer = self.start()
        show(viewer, source, image)
        reported = ""
        for key, typed, written in (("p", SOURCE, SOURCE), ("b", None, "shot_320x200.bmp"),
                                    ("b", "NEW", "NEW.bmp")):
            with self.subTest(key=key, typed=typed):
                line = SAVE_FAILURE % (os.path.join(self.mounted, written), NO_SPACE)
                self.save(viewer, key, typed, failure=line, source=source)
                reported += PROGRAM_PREFIX + line + "\n"
                self.assertEqual(stderr_so_far(viewer), reported)
                self.assert_bytes(source, old)
                self.assertEqual(sorted(os.listdir(self.mounted)), names)
                choose_file(viewer, source)
                wait_for_screen(viewer, render_image(image), "the source again")
        hold(viewer, "Escape")
        wait_for_title(viewer)

    def test_a_jpeg_save_that_fails_leaves_the_old_file(self):
        """libjpeg's own handler ends the program (status 1, its message on
        standard error) when the disk is full; the source survives byte for
        byte and the unfinished file is removed."""
        image = self.sample(SOURCE, os.path.join("small", SOURCE))
        source = os.path.join("small", SOURCE)
        old = self.read_file(source)
        self.fill_up()
        names = sorted(os.listdir(self.mounted))
        viewer = self.start()
        show(viewer, source, image)
        hold(viewer, "j")
        wait_for_desktop(viewer, WHITE, (), SAVE_SCREENS["j"][0])
        choose_file(viewer, None)
        status, out, err = wait_for_exit(viewer)
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.strip(), "no message from libjpeg")
        self.assert_bytes(source, old)
        self.assertEqual(sorted(os.listdir(self.mounted)), names)


    def test_a_failed_copy_leaves_the_old_destination(self):
        self.sample("shot_320x200.bmp", os.path.join("small", "dest.bmp"))
        image = self.sample(SOURCE, os.path.join("small", SOURCE))
        dest = os.path.join("small", "dest.bmp")
        old = self.read_file(dest)
        self.fill_up()
        names = sorted(os.listdir(self.mounted))
        viewer = self.start()
        source = os.path.join("small", SOURCE)
        show(viewer, source, image)
        copy_with_c(viewer, dest)
        wait_for_title_after(viewer, COPY_FAILURE % (self.path(source), self.path(dest), NO_SPACE))
        self.assert_bytes(dest, old)
        self.assertEqual(sorted(os.listdir(self.mounted)), names)


class FileSizeLimit(SaveTest):
    """Under a file-size limit (ulimit -f) a write fails with EFBIG instead of
    ending the viewer by SIGXFSZ: B, P and C report it, J ends as libjpeg's
    failed write does; the old files stay and nothing is left beside them."""

    def start_limited(self):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
        return self.start(preexec_fn=limit)

    def test_saves_and_copies_fail_and_say_why(self):
        image = self.sample(SOURCE)
        self.sample("shot_320x200.bmp", "dest.bmp")
        before = self.listing()
        viewer = self.start_limited()
        show(viewer, SOURCE, image)
        reported = ""
        for key, typed, written in (("p", SOURCE, SOURCE), ("b", "NEW", "NEW.bmp")):
            with self.subTest(key=key, typed=typed):
                line = SAVE_FAILURE % (self.path(written), TOO_LARGE)
                self.save(viewer, key, typed, failure=line)
                reported += PROGRAM_PREFIX + line + "\n"
                self.assertEqual(stderr_so_far(viewer), reported)
                self.assertEqual(self.listing(), before)
                choose_file(viewer, SOURCE)
                wait_for_screen(viewer, render_image(image), "the source again")
        copy_with_c(viewer, "dest.bmp")
        line = COPY_FAILURE % (self.path(SOURCE), self.path("dest.bmp"), TOO_LARGE)
        wait_for_title_after(viewer, line)
        self.assertEqual(stderr_so_far(viewer), reported + PROGRAM_PREFIX + line + "\n")
        self.assertEqual(self.listing(), before)

    def test_a_jpeg_save_ends_as_a_failed_write_does(self):
        image = self.sample(SOURCE)
        self.sample("shot_320x200.bmp", "old.jpg")
        before = self.listing()
        viewer = self.start_limited()
        show(viewer, SOURCE, image)
        hold(viewer, "j")
        wait_for_desktop(viewer, WHITE, (), SAVE_SCREENS["j"][0])
        choose_file(viewer, "old.jpg", erase=len(SOURCE))
        status, out, err = wait_for_exit(viewer)
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.strip(), "no message from libjpeg")
        self.assertEqual(self.listing(), before)


if __name__ == "__main__":
    unittest.main()
