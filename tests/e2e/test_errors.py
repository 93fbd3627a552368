"""The fatal errors: a file no reader takes, an image no screen fits, a display
that cannot be set. Each ends the program with status 1 and its one message
(on standard output, and the same on standard error, where a viewer started
without a terminal still leaves it in the session's log), in the first turn
and in a later one alike."""

import os
import struct
import subprocess
import unittest

import harness
from harness import (FatalErrorTest, ViewerTest, hold, load, press_ok, show, wait_for_exit,
                     wait_for_title)
from images import PAL_SIZE, Image, write_bmp
from texts import OPEN_ERROR, WRONG_DIMENSIONS

GREY_RAMP = [(i >> 2, i >> 2, i >> 2) for i in range(PAL_SIZE)]


def plain_bmp(path, w, h):
    write_bmp(path, Image(w, h, bytes(w * h), GREY_RAMP))


class UnreadableFile(FatalErrorTest):
    def test_extensions_that_name_no_reader(self):
        pcx = self.read_file_from_samples("shot_320x200.pcx")
        for name in ("shot.gif", "shot.jpeg", "shot", "shot.pcx.txt", "100% %s %n.gif"):
            with self.subTest(name=name):
                self.write_file(name, pcx)
                self.in_both_turns(name, OPEN_ERROR)

    def test_a_name_that_does_not_exist(self):
        self.in_both_turns("missing.pcx", OPEN_ERROR)
        self.expect_fatal("missing.raw", OPEN_ERROR, False, "No such file or directory")
        self.expect_fatal("missing.gif", OPEN_ERROR, False, "no reader for .gif files")

    def test_ok_on_the_bare_directory(self):
        """OK with no file name: the selector gives the directory back, which
        has no extension."""
        viewer = self.start()
        wait_for_title(viewer)
        press_ok(viewer)
        self.assert_fatal(viewer, OPEN_ERROR % (self.dir + "/"))

    def test_dot_only_in_a_directory_name(self):
        os.mkdir(self.path("images.pcx"))
        self.sample("shot_320x200.pcx", os.path.join("images.pcx", "shot"))
        self.in_both_turns(os.path.join("images.pcx", "shot"), OPEN_ERROR)

    def test_files_their_reader_rejects(self):
        for name, data in (("empty.pcx", b""), ("text.pcx", b"not a picture\n" * 20),
                           ("empty.bmp", b""), ("text.bmp", b"not a picture\n" * 20)):
            with self.subTest(name=name):
                self.write_file(name, data)
                self.in_both_turns(name, OPEN_ERROR)

    def read_file_from_samples(self, name):
        self.sample(name)
        return self.read_file(name)


class WrongDimensions(FatalErrorTest):
    def test_samples_that_fit_no_screen(self):
        for name in ("shot_600x400.pcx", "shot_321x200.bmp"):
            with self.subTest(name=name):
                self.sample(name)
                self.in_both_turns(name, WRONG_DIMENSIONS)

    def test_sizes_beside_the_bounds(self):
        for w, h in ((320, 201), (320, 240), (320, 399), (320, 401), (640, 481), (800, 601),
                     (1024, 769), (1280, 1024), (319, 200)):
            with self.subTest(size=(w, h)):
                name = f"size_{w}x{h}.bmp"
                plain_bmp(self.path(name), w, h)
                self.expect_fatal(name, WRONG_DIMENSIONS, later_turn=False)

    def test_a_later_turn_after_a_larger_screen(self):
        image = self.sample("shot_1024x768.bmp")
        plain_bmp(self.path("tall.bmp"), 1024, 769)
        viewer = self.start()
        show(viewer, "shot_1024x768.bmp", image)
        hold(viewer, "Escape")
        load(viewer, "tall.bmp")
        self.assert_fatal(viewer, WRONG_DIMENSIONS % self.path("tall.bmp"))


def raw_header(w, h, magic=b"mhwanh", version=4):
    """A RAW header with one palette entry and no pixels at all."""
    return magic + struct.pack(">4h", version, w, h, 1) + bytes(18) + b"\x40\x80\xc0"


def segment_at(jpeg, marker):
    at = 2
    while jpeg[at + 1] != marker:
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3])
    return at


def jpeg_claiming(jpeg, w, h):
    """The JPEG with its frame claiming w x h, cut right after its scan header:
    a few hundred bytes that libjpeg would decode into w x h pixels."""
    sof, sos = segment_at(jpeg, 0xC0), segment_at(jpeg, 0xDA)
    cut = bytearray(jpeg[:sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3])])
    cut[sof + 5:sof + 9] = struct.pack(">HH", h, w)
    return bytes(cut)


class SizeFromTheHeader(FatalErrorTest):
    """RAW and JPEG sizes are judged from the header before anything is
    decoded: a readable header whose size no screen fits gives the
    wrong-dimensions message; everything else keeps its message."""

    def tool_file(self, name, command):
        path = self.path(name)
        subprocess.run(command + [path], check=True, capture_output=True, timeout=harness.TIMEOUT)
        return self.read_file(name)

    def test_headers_that_claim_what_no_screen_fits(self):
        baseline = self.tool_file("base.jpg", ["convert", "-size", "16x12", "gradient:red-blue",
                                               "-quality", "90"])
        cmyk = self.tool_file("cmyk.jpg", ["convert", "-size", "600x400", "xc:red",
                                           "-colorspace", "CMYK"])
        cases = (
            # A 623-byte file whose decode would take 40 s and 12 GiB.
            ("claims_65500x65500.jpg", jpeg_claiming(baseline, 65500, 65500)),
            ("claims_1280x1024.jpg", jpeg_claiming(baseline, 1280, 1024)),
            # libjpeg cannot decode CMYK to RGB: unread, it fits no screen.
            ("cmyk_600x400.jpg", cmyk),
            ("claims_32767x32767.raw", raw_header(32767, 32767)),
            ("claims_1024x769.raw", raw_header(1024, 769)),
            ("claims_minus_32768_squared.raw", raw_header(-32768, -32768)),
            ("width_0.raw", raw_header(0, 480)),
        )
        for name, data in cases:
            with self.subTest(name=name):
                self.write_file(name, data)
                self.in_both_turns(name, WRONG_DIMENSIONS)

    def test_other_files_keep_their_messages(self):
        baseline = self.tool_file("base.jpg", ["convert", "-size", "16x12", "gradient:red-blue"])
        cmyk = self.tool_file("cmyk.jpg", ["convert", "-size", "640x480", "xc:red",
                                           "-colorspace", "CMYK"])
        cases = (
            ("cut_before_the_frame.jpg", baseline[:segment_at(baseline, 0xC0)], OPEN_ERROR,
             "JPEG datastream contains no image"),
            ("cmyk_640x480.jpg", cmyk, OPEN_ERROR, "Unsupported color conversion request"),
            ("wrong_version.raw", raw_header(32767, 32767, version=5), OPEN_ERROR,
             "RAW version 5 is not read"),
            ("wrong_signature.raw", raw_header(32767, 32767, magic=b"MHWANH"), OPEN_ERROR,
             "not a RAW image"),
            ("width_and_height_of_two_signs.raw", raw_header(640, -5), OPEN_ERROR,
             "claims 640 x -5 pixels, a size no image has"),
            ("claims_640x480.raw", raw_header(640, 480), None, "ends in row 1 of 480"),
        )
        for name, data, message, reason in cases:
            with self.subTest(name=name):
                self.write_file(name, data)
                if message:
                    self.expect_fatal(name, message, later_turn=False, reason=reason)
                    continue
                # The pixels the file lacks read as index 255: shown, not refused.
                viewer = self.start()
                load(viewer, name)
                harness.wait_for_size(viewer, 640, 480)
                harness.hold(viewer, "Escape")
                harness.cancel_selector(viewer)
                err = self.assert_exit(viewer, 0)
                # The RAW reader says nothing of it in pixscope, as always.
                self.assertEqual(err, "")


class DisplayCannotBeSet(ViewerTest):
    def test_no_display_or_a_bogus_one(self):
        """Nothing on standard output, one line on standard error naming the
        640x480 screen and the reason, status 1."""
        for display in (None, ":4711"):
            with self.subTest(display=display):
                env = dict(os.environ)
                env.pop("DISPLAY", None)
                if display:
                    env["DISPLAY"] = display
                viewer = self.start(env)
                status, out, err = wait_for_exit(viewer)
                self.assertEqual((status, out), (1, ""))
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertRegex(lines[0], r"^pixscope: cannot open its 640x480 window: \S")
                self.assertIn('no X display to open it on (DISPLAY is "%s")' % (display or ""),
                              lines[0])


if __name__ == "__main__":
    unittest.main()
