"""pixscope-convert from the command line, with no X display, its files read
back by independent decoders: pngtopnm and ImageMagick for PNG, netpbm for
BMP and PCX, cjpeg's own files for JPEG, and this module's reading of the
RAW layout. What a picture should look like is worked out from the input
file by those tools, never by the converter's own code.

The binary and the sample images come from CTest: PIXSCOPE_CONVERT_BIN and
PIXSCOPE_SAMPLES_DIR.
"""

import os
import pty
import resource
import shutil
import struct
import signal
import subprocess
import tempfile
import time
import unittest

from images import read_ppm  # the end-to-end tests' image codecs

BIN = os.environ.get("PIXSCOPE_CONVERT_BIN", "")
THIEF = os.environ.get("PIXSCOPE_TEMPORARY_THIEF", "")
SAMPLES = os.environ.get("PIXSCOPE_SAMPLES_DIR", "")
TIMEOUT = 60
NOBODY = 65534
SOMEONE_ELSE = 4321
RACED_CONVERSIONS = 60
PAL_SIZE = 256
TOOLS = ("pngtopnm", "convert", "bmptopnm", "pcxtoppm", "cjpeg", "djpeg", "groff")

# Headless: no display at all, as over ssh.
HEADLESS_ENV = {k: v for k, v in os.environ.items() if k != "DISPLAY"}


def expand6(v):
    """The 8-bit value a screen shows for a 6-bit component."""
    return (v << 2) | (v >> 4)


def run(args, env=None, stderr_fd=None):
    """Runs the converter; (status, stdout, stderr) as text."""
    done = subprocess.run([BIN] + args, capture_output=stderr_fd is None, text=True,
                          env=env or HEADLESS_ENV, timeout=TIMEOUT,
                          **({"stderr": stderr_fd, "stdout": subprocess.DEVNULL}
                             if stderr_fd is not None else {}))
    return done.returncode, done.stdout, done.stderr


def no_core_file():
    """SIGQUIT's default action leaves a core file, where the limit allows."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def tool_output(args):
    done = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"{args[0]} failed: {done.stderr.decode()[-300:]}")
    return done.stdout


def decoded(tool_args):
    return read_ppm(tool_output(tool_args))


def read_raw(path):
    """A RAW screenshot: (w, h, index bytes, palette of 8-bit (r, g, b))."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:6] != b"mhwanh" or struct.unpack_from(">h", data, 6)[0] != 4:
        raise ValueError(f"{path}: not a RAW screenshot")
    w, h, count = struct.unpack_from(">3h", data, 8)
    pal = [tuple(data[32 + 3 * i:35 + 3 * i]) for i in range(count)]
    start = 32 + 3 * count
    return w, h, data[start:start + w * h], pal


def write_raw(path, w, h, pixels, pal):
    out = bytearray(b"mhwanh" + struct.pack(">4h", 4, w, h, len(pal)) + b"\0" * 18)
    for entry in pal:
        out += bytes(entry)
    out += pixels
    with open(path, "wb") as f:
        f.write(out)


def shown(rgb):
    """The window's colours of 8-bit file samples: read into 6 bits (v >> 2)
    as the viewer's readers do, shown as the screen expands them."""
    return rgb.translate(bytes(expand6(v >> 2) for v in range(256)))


def raw_rgb(path, per_entry):
    """The RAW file's pixels through its palette, each 8-bit component mapped."""
    w, h, pixels, pal = read_raw(path)
    pal = pal + [(0, 0, 0)] * (PAL_SIZE - len(pal))
    rgb = bytearray(3 * w * h)
    for c in range(3):
        rgb[c::3] = pixels.translate(bytes(per_entry(entry[c]) for entry in pal))
    return w, h, bytes(rgb)


def source_rgb(path):
    """A sample's 8-bit samples as independent tools (or the RAW layout) read
    them."""
    ext = os.path.splitext(path)[1].lower()
    if ext == ".raw":
        return raw_rgb(path, lambda v: v)
    if ext == ".pcx":
        return decoded(["pcxtoppm", path])
    if ext == ".bmp":
        return decoded(["bmptopnm", path])
    raise ValueError(ext)


def jpeg_window_rgb(path):
    """What the viewer shows for a JPEG: djpeg's 256-colour quantisation, its
    colour map scaled by v * 63 / 255 and expanded by the screen."""
    w, h, rgb = decoded(["djpeg", "-colors", "256", "-pnm", path])
    return w, h, rgb.translate(bytes(expand6(v * 63 // 255) for v in range(256)))


def grey_level(r, g, b):
    """The viewer's grey of a 6-bit entry: each term rounded on its own."""
    return int(0.299 * r + 0.5) + int(0.587 * g + 0.5) + int(0.114 * b + 0.5)


class ConvertTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            raise RuntimeError("the converter tests need " + ", ".join(missing))
        if not os.access(BIN, os.X_OK) or not os.path.isdir(SAMPLES):
            raise RuntimeError("set PIXSCOPE_CONVERT_BIN and PIXSCOPE_SAMPLES_DIR")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pixscope-convert-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def sample(self, name):
        return os.path.join(SAMPLES, name)

    def convert(self, *args):
        status, out, err = run(list(args))
        self.assertEqual((status, out, err), (0, "", ""), f"converting {args}")

    def assert_fails(self, args, *names, status=1):
        """The run fails with one line on standard error per name, each
        naming its file; returns the lines."""
        got, out, err = run(list(args))
        self.assertEqual((got, out), (status, ""), err)
        lines = err.splitlines()
        self.assertEqual(len(lines), len(names), err)
        for line, name in zip(lines, names):
            self.assertTrue(line.startswith(f"pixscope-convert: {name}: "), line)
        return lines

    def listing(self, *names):
        return sorted(os.listdir(self.path(*names)))


class SingleFileTest(ConvertTest):
    def test_png_holds_the_windows_colours(self):
        for name in ("shot_640x480.raw", "shot_320x200.pcx", "shot_321x200.bmp",
                     "shot_800x600.raw", "shot_640x480.jpg"):
            with self.subTest(name):
                out = self.path(os.path.splitext(name)[0] + ".PNG")  # any case
                self.convert(self.sample(name), out)
                if name.endswith(".jpg"):
                    expected = jpeg_window_rgb(self.sample(name))
                else:
                    w, h, rgb = source_rgb(self.sample(name))
                    expected = (w, h, shown(rgb))
                self.assertEqual(decoded(["pngtopnm", out]), expected)
                # A second decoder, ImageMagick, agrees.
                self.assertEqual(decoded(["convert", out, "ppm:-"]), expected)

    def test_png_is_an_8_bit_palette_image(self):
        out = self.path("shot.png")
        self.convert(self.sample("shot_320x200.raw"), out)
        with open(out, "rb") as f:
            data = f.read()
        depth, colour_type = data[24], data[25]
        self.assertEqual((depth, colour_type), (8, 3))

    def test_grey_png_has_the_viewers_grey_palette(self):
        out = self.path("grey.png")
        self.convert("--grey", self.sample("shot_320x200.raw"), out)
        w, h, pixels, pal = read_raw(self.sample("shot_320x200.raw"))
        greys = [expand6(grey_level(*(c >> 2 for c in entry))) for entry in pal]
        expected = bytearray(3 * w * h)
        for c in range(3):
            expected[c::3] = pixels.translate(bytes(greys))
        self.assertEqual(decoded(["pngtopnm", out]), (w, h, bytes(expected)))

    def test_bmp_and_pcx_read_by_netpbm(self):
        for ext, tool in (("bmp", "bmptopnm"), ("pcx", "pcxtoppm")):
            for grey in (False, True):
                with self.subTest(ext=ext, grey=grey):
                    out = self.path(f"shot.{ext}")
                    self.convert(*(["--grey"] if grey else []), self.sample("shot_640x480.raw"),
                                 out)
                    w, h, pixels, pal = read_raw(self.sample("shot_640x480.raw"))
                    entries = [tuple(c >> 2 for c in e) for e in pal]
                    if grey:
                        entries = [(grey_level(*e),) * 3 for e in entries]
                    expected = bytearray(3 * w * h)
                    for c in range(3):
                        expected[c::3] = pixels.translate(bytes(e[c] for e in entries))
                    got_w, got_h, rgb = decoded([tool, out])
                    self.assertEqual((got_w, got_h), (w, h))
                    # Written as 8-bit samples, read back to the same 6 bits.
                    self.assertEqual(rgb.translate(bytes(v >> 2 for v in range(256))),
                                     bytes(expected))

    def test_jpeg_equals_cjpeg_of_the_same_pixels(self):
        w, h, rgb = source_rgb(self.sample("shot_320x200.pcx"))
        # The JPEG writer hands libjpeg 4 x each 6-bit component.
        samples = rgb.translate(bytes(4 * (v >> 2) for v in range(256)))
        ppm = self.path("samples.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h) + samples)
        for quality in (None, "1", "50", "100"):
            with self.subTest(quality=quality):
                out = self.path("shot.jpg")
                options = ["--quality", quality] if quality else []
                self.convert(*options, self.sample("shot_320x200.pcx"), out)
                with open(out, "rb") as f:
                    ours = f.read()
                # -baseline: our writer keeps the tables to baseline values,
                # which only makes a difference below quality 25.
                reference = tool_output(["cjpeg", "-quality", quality or "95", "-baseline", ppm])
                self.assertEqual(ours, reference)

    def test_raw_round_trip(self):
        # A RAW file written from a RAW sample is the same file; from a PCX it
        # holds the PCX's pixels and 6-bit palette.
        out = self.path("again.raw")
        self.convert(self.sample("shot_640x480.raw"), out)
        with open(out, "rb") as f, open(self.sample("shot_640x480.raw"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.convert(self.sample("shot_320x400.pcx"), self.path("from_pcx.raw"))
        w, h, rgb = raw_rgb(self.path("from_pcx.raw"), lambda v: v)
        pw, ph, pcx = decoded(["pcxtoppm", self.sample("shot_320x400.pcx")])
        self.assertEqual((w, h), (pw, ph))
        six_bits = bytes(v >> 2 for v in range(256))
        self.assertEqual(rgb.translate(six_bits), pcx.translate(six_bits))
        # And back from RAW to PNG: the window's colours again.
        self.convert(self.path("from_pcx.raw"), self.path("back.png"))
        self.assertEqual(decoded(["pngtopnm", self.path("back.png")]), (pw, ph, shown(pcx)))

    def test_input_is_recognised_by_content(self):
        # A PCX named .raw and a RAW named .bmp are read as what they are.
        shutil.copyfile(self.sample("shot_320x200.pcx"), self.path("pcx.raw"))
        shutil.copyfile(self.sample("shot_320x200.raw"), self.path("raw.bmp"))
        expected = source_rgb(self.sample("shot_320x200.raw"))
        for name in ("pcx.raw", "raw.bmp"):
            with self.subTest(name):
                self.convert(self.path(name), self.path("out.png"))
                w, h, rgb = expected
                self.assertEqual(decoded(["pngtopnm", self.path("out.png")]), (w, h, shown(rgb)))

    def test_runs_the_same_without_a_display_and_with_a_dead_one(self):
        outputs = []
        for env in (HEADLESS_ENV, dict(HEADLESS_ENV, DISPLAY=":4711")):
            out = self.path(f"out{len(outputs)}.png")
            status, stdout, err = run([self.sample("shot_640x480.pcx"), out], env=env)
            self.assertEqual((status, stdout, err), (0, "", ""))
            with open(out, "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[0], outputs[1])

    def test_existing_output_is_replaced(self):
        out = self.path("shot.png")
        with open(out, "wb") as f:
            f.write(b"old")
        self.convert(self.sample("shot_320x200.raw"), out)
        self.assertEqual(decoded(["pngtopnm", out])[:2], (320, 200))
        self.assertEqual(self.listing(), ["shot.png"])


class FailureTest(ConvertTest):
    def test_each_failure_is_one_line_and_leaves_nothing(self):
        with open(self.path("junk.raw"), "wb") as f:
            f.write(b"mhwanh\0\5" + b"\0" * 40)  # version 5
        with open(self.path("empty.pcx"), "wb"):
            pass
        # Both sizes negative: a bitmap without pixels, which no writer takes.
        with open(self.path("no_pixels.raw"), "wb") as f:
            f.write(b"mhwanh" + struct.pack(">4h", 4, -2, -3, 0) + b"\0" * 18)
        os.mkdir(self.path("folder"))
        good = self.sample("shot_320x200.raw")
        cases = [
            ("unknown extension", [good, self.path("out.gif")], self.path("out.gif"), "gif"),
            ("no extension", [good, self.path("out")], self.path("out"), "extension"),
            ("missing input", [self.path("none.raw"), self.path("a.png")],
             self.path("none.raw"), "No such file"),
            ("bad RAW", [self.path("junk.raw"), self.path("a.png")], self.path("junk.raw"),
             "RAW"),
            ("empty file", [self.path("empty.pcx"), self.path("a.png")],
             self.path("empty.pcx"), "PCX"),
            ("bad RAW version", [self.path("junk.raw"), self.path("a.png")],
             self.path("junk.raw"), "RAW version 5 is not read"),
        ] + [
            (f"no pixels as {ext}", [self.path("no_pixels.raw"), self.path("a." + ext)],
             self.path("a." + ext), reason)
            for ext, reason in ((ext, "an image of -2 x -3 pixels has none to write")
                                for ext in ("png", "bmp", "pcx", "raw", "jpg"))
        ] + [
            ("input is a folder", [self.path("folder"), self.path("a.png")],
             self.path("folder"), "directory"),
            ("output folder missing", [good, self.path("no", "a.png")],
             self.path("no", "a.png"), "No such file"),
            ("output is a folder", [good, self.path("folder.png")], self.path("folder.png"),
             "directory"),
        ]
        os.mkdir(self.path("folder.png"))
        before = self.listing()
        for name, args, file, reason in cases:
            with self.subTest(name):
                line = self.assert_fails(args, file)[0]
                self.assertIn(reason, line)
                self.assertEqual(self.listing(), before)

    def test_failed_write_keeps_the_old_file_and_goes_on_past_libjpeg(self):
        # Each output leads to a full disk; the JPEG case is libjpeg's fatal
        # write error, which must come back as a failed file, not end the
        # converter before it can report it.
        for ext, reason in (("jpg", "out of disk space"), ("png", ""), ("bmp", ""),
                            ("pcx", ""), ("raw", "No space left")):
            with self.subTest(ext):
                link = self.path(f"full.{ext}")
                os.symlink("/dev/full", link)
                line = self.assert_fails([self.sample("shot_640x480.raw"), link], link)[0]
                self.assertIn(reason, line)
                os.remove(link)
        # A failed read keeps an existing output as it was.
        with open(self.path("kept.png"), "wb") as f:
            f.write(b"old bytes")
        self.assert_fails([self.path("none.pcx"), self.path("kept.png")], self.path("none.pcx"))
        with open(self.path("kept.png"), "rb") as f:
            self.assertEqual(f.read(), b"old bytes")
        self.assertEqual(self.listing(), ["kept.png"])

    def test_a_signal_mid_write_leaves_the_old_file_and_nothing_else(self):
        """SIGTERM, SIGINT, SIGHUP or SIGQUIT while the file that replaces an
        existing one is being written: the converter ends by that signal, the
        old file keeps its bytes and the new one beside it is gone."""
        # 8192 x 8192 noise: its PNG takes seconds to compress, long enough to
        # be interrupted once the new file has appeared beside the old one.
        side = 8192
        source = self.path("noise.raw")
        with open(source, "wb") as f:
            f.write(b"mhwanh" + struct.pack(">4h", 4, side, side, 0) + b"\0" * 18)
            f.write(os.urandom(side * side))
        target = self.path("kept.png")
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(sig.name):
                with open(target, "wb") as f:
                    f.write(b"old bytes")
                proc = subprocess.Popen([BIN, source, target], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=no_core_file)
                deadline = time.monotonic() + TIMEOUT
                while not any(n.startswith(".pixscope-") for n in self.listing()):
                    self.assertIsNone(proc.poll(), "ended before its new file appeared")
                    self.assertLess(time.monotonic(), deadline, "no new file beside the old")
                    time.sleep(0.01)
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, -sig, err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"old bytes")
                self.assertEqual(self.listing(), ["kept.png", "noise.raw"])

    def test_a_file_size_limit_fails_the_file_and_the_batch_goes_on(self):
        """Under a file-size limit an output that would exceed it fails with
        its line, leaves nothing of itself and keeps the old file; the next
        input of a batch is still written."""
        limit = 16384
        big = self.path("big.raw")
        noise_pal = [tuple(os.urandom(3)) for _ in range(PAL_SIZE)]
        write_raw(big, 320, 200, os.urandom(320 * 200), noise_pal)
        small = self.path("small.raw")
        write_raw(small, 4, 4, bytes(16), [(0, 0, 0)] * PAL_SIZE)
        os.mkdir(self.path("out"))

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for ext in ("png", "bmp", "pcx", "raw", "jpg"):
            with self.subTest(ext):
                old = self.path("out", f"big.{ext}")
                with open(old, "wb") as f:
                    f.write(b"old bytes")
                done = subprocess.run([BIN, "--to", ext, "--dir", self.path("out"), big, small],
                                      capture_output=True, text=True, env=HEADLESS_ENV,
                                      timeout=TIMEOUT, preexec_fn=limited)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", f"pixscope-convert: {old}: File too large\n"))
                with open(old, "rb") as f:
                    self.assertEqual(f.read(), b"old bytes")
                self.assertEqual(self.listing("out"), [f"big.{ext}", f"small.{ext}"])
                os.remove(old)
                os.remove(self.path("out", f"small.{ext}"))
                new = self.path(f"new.{ext}")
                done = subprocess.run([BIN, big, new], capture_output=True, text=True,
                                      env=HEADLESS_ENV, timeout=TIMEOUT, preexec_fn=limited)
                self.assertEqual((done.returncode, done.stderr),
                                 (1, f"pixscope-convert: {new}: File too large\n"))
                self.assertFalse(os.path.exists(new), "the partial file stays")

    def test_a_file_the_user_may_not_write_is_not_replaced(self):
        """An output that the user could not open for writing (their own
        read-only file, or another's) is refused and left as it was; root
        may write anything. As root the converter runs as nobody for it."""
        as_root = os.geteuid() == 0
        prefix = (("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--")
                  if as_root else ())
        os.chmod(self.dir, 0o777)
        source = self.path("shot.raw")
        shutil.copyfile(self.sample("shot_320x200.raw"), source)
        os.chmod(source, 0o644)
        cases = [("own read-only file", NOBODY, 0o444)]
        if as_root:
            cases.append(("another's file", SOMEONE_ELSE, 0o644))
        for what, owner, mode in cases:
            with self.subTest(what):
                target = self.path("kept.png")
                with open(target, "wb") as f:
                    f.write(b"old bytes")
                if as_root:
                    os.chown(target, owner, owner)
                os.chmod(target, mode)
                before = os.stat(target)
                done = subprocess.run([*prefix, BIN, source, target], capture_output=True,
                                      text=True, env=HEADLESS_ENV, timeout=TIMEOUT)
                self.assertEqual((done.returncode, done.stderr),
                                 (1, f"pixscope-convert: {target}: Permission denied\n"))
                after = os.stat(target)
                self.assertEqual((after.st_ino, after.st_uid, after.st_mode),
                                 (before.st_ino, before.st_uid, before.st_mode))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"old bytes")
                self.assertEqual(self.listing(), ["kept.png", "shot.raw"])
        if as_root:
            self.convert(source, target)
            self.assertEqual(os.stat(target).st_mode & 0o7777, 0o644)

    def test_another_user_racing_the_temporary_file_gets_nothing(self):
        """Another user who can write the output folder swaps every temporary
        file for a link to a file of root's or of their own as soon as it
        appears; root's conversions either replace the output or are refused
        with it as it was, and the files the links lead to never change."""
        self.assertEqual(os.geteuid(), 0, "the race needs root to play the other user")
        self.assertTrue(os.access(THIEF, os.X_OK), "set PIXSCOPE_TEMPORARY_THIEF")
        os.chmod(self.dir, 0o755)
        work = self.path("work")
        os.mkdir(work)
        os.chmod(work, 0o777)
        os.mkdir(self.path("victims"))
        source = self.sample("shot_320x200.raw")
        for owner in (0, SOMEONE_ELSE):
            with self.subTest(victim_owner=owner):
                victim = self.path("victims", "secret")
                with open(victim, "wb") as f:
                    f.write(b"the victim's own bytes")
                os.chown(victim, owner, owner)
                os.chmod(victim, 0o600)
                target = os.path.join(work, "shot.png")
                thief = subprocess.Popen([THIEF, str(SOMEONE_ELSE), work, victim],
                                         stdout=subprocess.PIPE)
                try:
                    self.assertEqual(thief.stdout.readline(), b"ready\n")
                    for _ in range(RACED_CONVERSIONS):
                        with open(target, "wb") as f:
                            f.write(b"old bytes")
                        status, out, err = run([source, target])
                        if status == 0:
                            self.assertEqual(err, "")
                            self.assertNotEqual(open(target, "rb").read(), b"old bytes")
                        else:
                            self.assertEqual(status, 1, err)
                            self.assertIn("took the place", err)
                        if not os.path.isfile(target) or os.path.islink(target):
                            os.remove(target)
                finally:
                    thief.kill()
                    thief.wait()
                st = os.lstat(victim)
                self.assertEqual((st.st_uid, st.st_mode & 0o7777), (owner, 0o600))
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"the victim's own bytes")

    def test_usage_errors_have_status_2(self):
        a, b = self.sample("shot_320x200.raw"), self.path("b.png")
        cases = [
            [],
            [a],
            [a, b, b],
            ["--quality"],
            ["--quality", "0", a, b],
            ["--quality", "101", a, b],
            ["--quality", "9x", a, b],
            ["--quality=", a, b],
            ["--bogus", a, b],
            ["-q", a, b],
            ["--to", "png", a],
            ["--dir", self.dir, a],
            ["--to", "gif", "--dir", self.dir, a],
            ["--to", "png", "--dir", self.dir],
            ["--thumbnail", "0", a, b],
            ["--thumbnail", "big", a, b],
            ["--thumbnail", "64", "--to", "png", "--dir", self.dir, a],
        ]
        for args in cases:
            with self.subTest(args):
                status, out, err = run(args)
                self.assertEqual((status, out), (2, ""), err)
                self.assertTrue(err.startswith("pixscope-convert: "), err)
                self.assertIn("usage: pixscope-convert", err)
        self.assertEqual(self.listing(), [])

    def test_help_and_version(self):
        for option, text in (("--help", "--thumbnail SIZE"), ("--version", "pixscope-convert 1.")):
            with self.subTest(option):
                status, out, err = run([option])
                self.assertEqual((status, err), (0, ""))
                self.assertIn(text, out)

    def test_a_file_named_like_an_option_after_the_end_of_options(self):
        shutil.copyfile(self.sample("shot_320x200.raw"), self.path("-shot.raw"))
        status, out, err = run(["--", self.path("-shot.raw"), self.path("-shot.png")])
        self.assertEqual(status, 0, err)
        self.assertEqual(decoded(["pngtopnm", self.path("-shot.png")])[:2], (320, 200))


class BatchTest(ConvertTest):
    def test_bad_file_in_the_middle_and_two_inputs_of_one_name(self):
        os.mkdir(self.path("in"))
        os.mkdir(self.path("other"))
        os.mkdir(self.path("out"))
        shutil.copyfile(self.sample("shot_320x200.raw"), self.path("in", "first.raw"))
        with open(self.path("in", "broken.pcx"), "wb") as f:
            f.write(b"\x0a\x05\x01\x08" + b"\xff" * 60)
        shutil.copyfile(self.sample("shot_640x480.bmp"), self.path("in", "third.BMP"))
        # The same name from another folder, after first.raw was written.
        shutil.copyfile(self.sample("shot_800x600.pcx"), self.path("other", "first.pcx"))
        # An output of an earlier run is replaced.
        with open(self.path("out", "third.png"), "wb") as f:
            f.write(b"from an earlier run")
        inputs = [self.path("in", n) for n in ("first.raw", "broken.pcx", "third.BMP")]
        inputs += [self.path("other", "first.pcx"), self.path("in", "missing.raw")]
        lines = self.assert_fails(["--to", "PNG", "--dir", self.path("out")] + inputs,
                                  inputs[1], inputs[3], inputs[4])
        self.assertIn("skipped", lines[1])
        self.assertEqual(self.listing("out"), ["first.png", "third.png"])
        # first.png is the first input's, not the later one's of the same name.
        w, h, rgb = source_rgb(self.sample("shot_320x200.raw"))
        self.assertEqual(decoded(["pngtopnm", self.path("out", "first.png")]), (w, h, shown(rgb)))
        w, h, rgb = source_rgb(self.sample("shot_640x480.bmp"))
        self.assertEqual(decoded(["pngtopnm", self.path("out", "third.png")]), (w, h, shown(rgb)))

    def test_every_format_and_the_options(self):
        os.mkdir(self.path("out"))
        for ext in ("png", "jpg", "bmp", "pcx", "raw"):
            with self.subTest(ext):
                self.convert("--grey", "--quality", "80", "--to", ext, "--dir",
                             self.path("out"), self.sample("shot_320x200.pcx"),
                             self.sample("shot_640x480.raw"))
        self.assertEqual(self.listing("out"), sorted(
            f"{name}.{ext}" for name in ("shot_320x200", "shot_640x480")
            for ext in ("png", "jpg", "bmp", "pcx", "raw")))
        # The JPEG is cjpeg's at quality 80 of the grey palette's samples.
        w, h, pixels, pal = read_raw(self.sample("shot_640x480.raw"))
        greys = [4 * grey_level(*(c >> 2 for c in entry)) for entry in pal]
        ppm = self.path("grey.ppm")
        grey = pixels.translate(bytes(greys))
        rgb = bytearray(3 * w * h)
        rgb[0::3] = rgb[1::3] = rgb[2::3] = grey
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb))
        with open(self.path("out", "shot_640x480.jpg"), "rb") as f:
            self.assertEqual(f.read(), tool_output(["cjpeg", "-quality", "80", ppm]))

    def test_missing_folder_is_one_line(self):
        self.assert_fails(["--to", "png", "--dir", self.path("none"),
                           self.sample("shot_320x200.raw")], self.path("none"))

    def test_progress_only_on_a_terminal(self):
        os.mkdir(self.path("out"))
        inputs = [self.sample("shot_320x200.raw"), self.sample("shot_640x480.pcx")]
        args = ["--to", "raw", "--dir", self.path("out")] + inputs
        # Not a terminal: nothing at all.
        self.convert(*args)
        # A terminal: count, total and name, overwritten in place, and cleared.
        master, slave = pty.openpty()
        try:
            status, _, _ = run(args, stderr_fd=slave)
            os.close(slave)
            slave = None
            shown_text = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown_text += chunk
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        self.assertEqual(status, 0)
        text = shown_text.decode()
        self.assertIn("\r[1/2] " + inputs[0], text)
        self.assertIn("\r[2/2] " + inputs[1], text)
        self.assertNotIn("\n", text)
        self.assertTrue(text.endswith("\r\x1b[K"), repr(text[-40:]))


class ThumbnailTest(ConvertTest):
    def test_sizes_file_managers_ask_for(self):
        for name, size, expected in (("shot_1024x768.raw", 128, (128, 96)),
                                     ("shot_1024x768.raw", 256, (256, 192)),
                                     ("shot_320x400.pcx", 256, (205, 256)),
                                     ("shot_320x150.bmp", 1024, (320, 150))):
            with self.subTest(name=name, size=size):
                out = self.path("thumb")  # no extension: file managers choose the name
                self.convert("--thumbnail", str(size), self.sample(name), out)
                w, h, _ = decoded(["pngtopnm", out])
                self.assertEqual((w, h), expected)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(26)[24:26], b"\x08\x02")  # 8-bit RGB

    def test_flat_picture_keeps_its_colour(self):
        pal = [(0, 0, 0)] * PAL_SIZE
        pal[9] = (252, 128, 4)  # 6-bit 63, 32, 1: on the screen 255, 130, 4
        write_raw(self.path("flat.raw"), 1000, 700, bytes([9]) * 700000, pal)
        for size, grey in ((256, False), (128, False), (7, False), (128, True)):
            with self.subTest(size=size, grey=grey):
                out = self.path("flat.png")
                self.convert(*(["--grey"] if grey else []), "--thumbnail", str(size),
                             self.path("flat.raw"), out)
                w, h, rgb = decoded(["pngtopnm", out])
                self.assertEqual((w, h), (size, round(size * 0.7) or 1))
                colour = (expand6(grey_level(63, 32, 1)),) * 3 if grey else (255, 130, 4)
                self.assertEqual(rgb, bytes(colour) * (w * h))

    def test_two_colour_picture_averages_in_screen_colours(self):
        # Columns alternate black and (63, 63, 63): every 2x2 box holds two of
        # each, so the average is (0 + 255) / 2 rounded, 128, not 126.
        pal = [(0, 0, 0)] * PAL_SIZE
        pal[1] = (252, 252, 252)
        write_raw(self.path("stripes.raw"), 64, 32, bytes([0, 1]) * (32 * 32), pal)
        self.convert("--thumbnail", "32", self.path("stripes.raw"), self.path("s.png"))
        w, h, rgb = decoded(["pngtopnm", self.path("s.png")])
        self.assertEqual((w, h), (32, 16))
        self.assertEqual(set(rgb), {128})


class ManualTest(unittest.TestCase):
    def test_manual_page_renders_without_warnings(self):
        page = os.environ.get("PIXSCOPE_CONVERT_MAN", "")
        with open(page, encoding="utf-8") as f:
            source = f.read()
        self.assertNotIn("@", source.replace("\\(at", ""))
        done = subprocess.run(["groff", "-ww", "-z", "-man"], input=source, capture_output=True,
                              text=True, timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        for section in ("SYNOPSIS", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS"):
            self.assertIn(".SH " + section, source)


if __name__ == "__main__":
    unittest.main()
