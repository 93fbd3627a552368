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
PICTURE_BYTES = 4096  # samples past which a failure is not diffed
PAL_SIZE = 256
TOOLS = ("pngtopnm", "convert", "bmptopnm", "pcxtoppm", "ppmtopcx", "ppmtobmp", "pamdepth",
         "pngtopam", "cjpeg", "djpeg", "groff")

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


def box_thumbnail(w, h, rgb, tw, th):
    """The box filter written out: each source pixel weighted by the area it
    shares with the output pixel, in units where a source pixel is tw x th
    and an output pixel w x h; rounded once."""
    def spans(n, source, i):
        first, last = i * source // n, ((i + 1) * source - 1) // n
        return [(s, min((s + 1) * n, (i + 1) * source) - max(s * n, i * source))
                for s in range(first, last + 1)]
    out = bytearray()
    columns = [spans(tw, w, i) for i in range(tw)]
    for oy in range(th):
        rows = spans(th, h, oy)
        for ox in range(tw):
            for c in range(3):
                total = sum(dy * dx * rgb[3 * (sy * w + sx) + c]
                            for sy, dy in rows for sx, dx in columns[ox])
                out.append((2 * total + w * h) // (2 * w * h))
    return bytes(out)


def with_exif_orientation(jpeg, orientation):
    """A JPEG with an APP1 EXIF marker after its SOI: a big-endian TIFF
    header and an IFD0 holding the orientation only."""
    tiff = b"MM\0\x2a" + struct.pack(">IH", 8, 1)
    tiff += struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0)
    app1 = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:]


def pattern_ppm(path, w, h):
    """A picture of many more than 256 colours, smooth and sharp."""
    rgb = bytearray()
    for y in range(h):
        for x in range(w):
            rgb += bytes((x * 255 // max(w - 1, 1), (x * 37 + y * 101 + x * y) & 255,
                          250 if x < y else 3))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb))
    return bytes(rgb)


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

    def assertEqual(self, first, second, msg=None):
        """A failure between pictures says where they first differ: unittest
        would diff their samples line by line, for minutes."""
        if first != second and isinstance(first, tuple) and isinstance(second, tuple) and \
                any(isinstance(v, bytes) and len(v) > PICTURE_BYTES for v in first + second):
            at = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                      min(len(first), len(second)))
            a, b = first[at:at + 1], second[at:at + 1]
            if a and b and isinstance(a[0], bytes) and isinstance(b[0], bytes):
                where = next((i for i, (x, y) in enumerate(zip(a[0], b[0])) if x != y),
                             min(len(a[0]), len(b[0])))
                self.fail(f"{msg or ''} field {at} differs first at byte {where} of "
                          f"{len(a[0])} and {len(b[0])}: {a[0][where:where + 6]!r} != "
                          f"{b[0][where:where + 6]!r}")
            self.fail(f"{msg or ''} field {at}: {a!r:.200} != {b!r:.200}")
        super().assertEqual(first, second, msg)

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
                self.convert("--as-shown", self.sample(name), out)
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

    def test_grey_png_has_the_grey_of_the_files_own_entries(self):
        out = self.path("grey.png")
        self.convert("--grey", self.sample("shot_320x200.raw"), out)
        w, h, pixels, pal = read_raw(self.sample("shot_320x200.raw"))
        greys = [grey_level(*entry) for entry in pal]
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
                    entries = [(grey_level(*e),) * 3 for e in pal] if grey else pal
                    expected = bytearray(3 * w * h)
                    for c in range(3):
                        expected[c::3] = pixels.translate(bytes(e[c] for e in entries))
                    self.assertEqual(decoded([tool, out]), (w, h, bytes(expected)))

    def test_jpeg_equals_cjpeg_of_the_same_pixels(self):
        w, h, samples = source_rgb(self.sample("shot_320x200.pcx"))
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
        # holds the PCX's pixels and palette.
        out = self.path("again.raw")
        self.convert(self.sample("shot_640x480.raw"), out)
        with open(out, "rb") as f, open(self.sample("shot_640x480.raw"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.convert(self.sample("shot_320x400.pcx"), self.path("from_pcx.raw"))
        pcx = decoded(["pcxtoppm", self.sample("shot_320x400.pcx")])
        self.assertEqual(raw_rgb(self.path("from_pcx.raw"), lambda v: v), pcx)
        # And back from RAW to PNG: the same colours again.
        self.convert(self.path("from_pcx.raw"), self.path("back.png"))
        self.assertEqual(decoded(["pngtopnm", self.path("back.png")]), pcx)

    def test_input_is_recognised_by_content(self):
        # A PCX named .raw and a RAW named .bmp are read as what they are.
        shutil.copyfile(self.sample("shot_320x200.pcx"), self.path("pcx.raw"))
        shutil.copyfile(self.sample("shot_320x200.raw"), self.path("raw.bmp"))
        for name, sample in (("pcx.raw", "shot_320x200.pcx"), ("raw.bmp", "shot_320x200.raw")):
            with self.subTest(name):
                self.convert(self.path(name), self.path("out.png"))
                self.assertEqual(decoded(["pngtopnm", self.path("out.png")]),
                                 source_rgb(self.sample(sample)))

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


def file_colours(count):
    """count distinct colours whose components are mostly not multiples of 4,
    so that a palette cut to 6 bits and widened again shows."""
    return [((115 + 37 * i) % 256, (91 + 71 * i) % 256, (99 + 29 * i) % 256)
            for i in range(count)]


def palette_ppm(path, w, h, colours):
    """A PPM of those colours in a pattern that uses every one."""
    rgb = bytearray()
    for y in range(h):
        for x in range(w):
            rgb += bytes(colours[(x * 7 + y * 3 + x * y) % len(colours)])
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb))
    return bytes(rgb)


def netpbm_rgb(path):
    """The file as netpbm reads it, at 8 bits a sample."""
    reader = {".bmp": ["bmptopnm"], ".pcx": ["pcxtoppm"], ".jpg": ["djpeg", "-pnm"],
              ".png": ["pngtopam"]}[os.path.splitext(path)[1].lower()]
    pnm = tool_output(reader + [path])
    return read_ppm(tool_output_of(["pamdepth", "255"], pnm))


def tool_output_of(args, data):
    done = subprocess.run(args, input=data, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"{args[0]} failed: {done.stderr.decode()[-300:]}")
    return done.stdout


# Palette files of every layout, each made from a PPM of so many colours by
# netpbm or ImageMagick ({ppm} and {out} are the files).
PALETTE_LAYOUTS = (
    ("bmp_1_bit", 2, ["ppmtobmp", "-windows", "-bpp", "1", "{ppm}"]),
    ("bmp_4_bit", 16, ["ppmtobmp", "-windows", "-bpp", "4", "{ppm}"]),
    ("bmp_8_bit", 200, ["ppmtobmp", "-windows", "-bpp", "8", "{ppm}"]),
    ("bmp_os2_1_bit", 2, ["ppmtobmp", "-os2", "-bpp", "1", "{ppm}"]),
    ("bmp_os2_8_bit", 200, ["ppmtobmp", "-os2", "-bpp", "8", "{ppm}"]),
    ("bmp_rle8", 200, ["convert", "{ppm}", "-type", "Palette", "-compress", "RLE",
                       "BMP3:{out}"]),
    ("bmp_v5_8_bit", 200, ["convert", "{ppm}", "-type", "Palette", "BMP:{out}"]),
    ("pcx_8_bit", 200, ["ppmtopcx", "-8bit", "{ppm}"]),
    ("pcx_4_planes", 16, ["ppmtopcx", "{ppm}"]),
    ("pcx_2_planes", 4, ["ppmtopcx", "-planes", "2", "{ppm}"]),
    ("pcx_packed_4_bit", 16, ["ppmtopcx", "-packed", "{ppm}"]),
    ("pcx_packed_2_bit", 4, ["ppmtopcx", "-packed", "{ppm}"]),
    ("pcx_packed_1_bit", 2, ["ppmtopcx", "-packed", "{ppm}"]),
    ("pcx_imagemagick", 200, ["convert", "{ppm}", "-type", "Palette", "PCX:{out}"]),
)


class OwnValuesTest(ConvertTest):
    """A palette file's own 8-bit entries, whatever its layout, reach every
    output as they are: what netpbm reads from the output is what it reads
    from the input."""

    def make_layout(self, name, count, command):
        ppm = self.path(name + ".ppm")
        rgb = palette_ppm(ppm, 40, 23, file_colours(count))
        out = self.path(name + "." + name.split("_")[0])
        args = [a.format(ppm=ppm, out=out) for a in command]
        if "{out}" in " ".join(command):
            subprocess.run(args, check=True, timeout=TIMEOUT)
        else:
            with open(out, "wb") as f:
                f.write(tool_output(args))
        self.assertEqual(netpbm_rgb(out), (40, 23, rgb), f"{name} as netpbm reads it")
        return out

    def test_every_palette_layout_to_png_bmp_and_pcx(self):
        for name, count, command in PALETTE_LAYOUTS:
            source = self.make_layout(name, count, command)
            for ext in ("png", "bmp", "pcx"):
                with self.subTest(layout=name, output=ext):
                    out = self.path(f"{name}_out.{ext}")
                    self.convert(source, out)
                    self.assertEqual(netpbm_rgb(out), netpbm_rgb(source))

    def test_a_pipe_gets_the_same_bytes_as_a_file(self):
        # The entries are put in place before anything is sent: a pipe takes
        # no second look.
        source = self.make_layout("bmp_8_bit", 200, PALETTE_LAYOUTS[2][2])
        for ext in ("bmp", "pcx"):
            with self.subTest(ext):
                self.convert(source, self.path("file." + ext))
                fifo = self.path("fifo." + ext)
                os.mkfifo(fifo)
                reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
                self.convert(source, fifo)
                piped, _ = reader.communicate(timeout=TIMEOUT)
                with open(self.path("file." + ext), "rb") as f:
                    self.assertEqual(piped, f.read())

    def test_raw_keeps_its_bytes_and_hands_them_on(self):
        pal = file_colours(PAL_SIZE)
        pixels = bytes((x * 5 + y * 11) % PAL_SIZE for y in range(40) for x in range(50))
        write_raw(self.path("own.raw"), 50, 40, pixels, pal)
        expected = raw_rgb(self.path("own.raw"), lambda v: v)
        for ext in ("png", "bmp", "pcx"):
            with self.subTest(output=ext):
                self.convert(self.path("own.raw"), self.path("own." + ext))
                self.assertEqual(netpbm_rgb(self.path("own." + ext)), expected)
        self.convert(self.path("own.raw"), self.path("again.raw"))
        with open(self.path("own.raw"), "rb") as f, open(self.path("again.raw"), "rb") as g:
            self.assertEqual(g.read(), f.read())
        self.convert(self.path("own.bmp"), self.path("from_bmp.raw"))
        self.assertEqual(raw_rgb(self.path("from_bmp.raw"), lambda v: v), expected)

    def test_grey_jpeg_keeps_all_its_levels(self):
        pgm = self.path("levels.pgm")
        with open(pgm, "wb") as f:
            f.write(b"P5\n64 32\n255\n" + bytes((x * 4 + y * 3) % 256 for y in range(32)
                                                for x in range(64)))
        jpeg = self.path("grey.jpg")
        subprocess.run(["cjpeg", "-grayscale", "-quality", "90", "-outfile", jpeg, pgm],
                       check=True, timeout=TIMEOUT)
        expected = netpbm_rgb(jpeg)
        self.assertGreater(len(set(expected[2])), 64)
        for ext in ("png", "bmp"):
            with self.subTest(output=ext):
                self.convert(jpeg, self.path("grey." + ext))
                self.assertEqual(netpbm_rgb(self.path("grey." + ext)), expected)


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
        self.assertEqual(decoded(["pngtopnm", self.path("out", "first.png")]),
                         source_rgb(self.sample("shot_320x200.raw")))
        self.assertEqual(decoded(["pngtopnm", self.path("out", "third.png")]),
                         source_rgb(self.sample("shot_640x480.bmp")))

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
        greys = [grey_level(*entry) for entry in pal]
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


class JobsTest(ConvertTest):
    """--jobs: files converted side by side in worker processes, with the same
    outputs, messages and status for every number of them."""

    def make_batch(self):
        """Inputs of every outcome: written, refused, damaged, a name claimed
        by an input that then fails, and one more of a name already taken."""
        os.mkdir(self.path("in"))
        os.mkdir(self.path("a"))
        names = []
        for i, sample in enumerate(("shot_320x200.raw", "shot_640x480.pcx", "shot_640x480.bmp",
                                    "shot_640x480.jpg", "shot_320x400.pcx") * 3):
            name = self.path("in", "%02d_%s" % (i, sample))
            shutil.copyfile(self.sample(sample), name)
            names.append(name)
        with open(self.path("in", "broken.pcx"), "wb") as f:
            f.write(b"\x0a\x05\x01\x08" + b"\xff" * 60)
        shutil.copyfile(self.sample("shot_320x200.raw"), self.path("a", "broken.raw"))
        w, h, pixels, pal = read_raw(self.sample("shot_320x200.raw"))
        write_raw(self.path("in", "cut.raw"), w, h, pixels[:w * 117 + 5], pal)
        # broken.pcx claims broken.png first and fails; a/broken.raw, which
        # would be written, is skipped all the same.
        return (names[:5] + [self.path("in", "broken.pcx"), self.path("in", "cut.raw")] +
                names[5:] + [self.path("a", "broken.raw"), self.path("in", "missing.raw")])

    def outputs(self, folder):
        found = {}
        for name in sorted(os.listdir(self.path(folder))):
            with open(self.path(folder, name), "rb") as f:
                found[name] = f.read()
        return found

    def test_every_number_of_jobs_gives_the_same_run(self):
        inputs = self.make_batch()
        runs = {}
        for jobs in ("1", "2", "7", None):
            with self.subTest(jobs=jobs):
                folder = "out%s" % jobs
                os.mkdir(self.path(folder))
                args = (["--jobs", jobs] if jobs else []) + ["--to", "png", "--dir",
                                                             self.path(folder)]
                status, out, err = run(args + inputs)
                runs[jobs] = (status, out, err.replace(self.path(folder), "OUT"),
                              self.outputs(folder))
        status, out, err, files = runs["1"]
        self.assertEqual((status, out), (1, ""))
        lines = err.splitlines()
        self.assertEqual([line.split(": ")[1] for line in lines],
                         [self.path("in", "broken.pcx"), self.path("in", "cut.raw"),
                          self.path("a", "broken.raw"), self.path("in", "missing.raw")])
        self.assertIn("skipped: OUT/broken.png is written from " + self.path("in", "broken.pcx"),
                      lines[2])
        self.assertEqual(len(files), 16)
        self.assertNotIn("broken.png", files)
        for jobs in ("2", "7", None):
            self.assertEqual(runs[jobs], runs["1"], f"--jobs {jobs}")

    def test_usage(self):
        for value in ("0", "-1", "x", "257", ""):
            with self.subTest(value=value):
                status, _, err = run(["--jobs", value, "--to", "png", "--dir", self.dir,
                                      self.sample("shot_320x200.raw")])
                self.assertEqual(status, 2, err)
                self.assertIn("--jobs", err)

    def test_a_signal_ends_every_worker_and_leaves_no_file_behind(self):
        # 8192 x 8192 noise takes seconds to compress: every worker is mid-write.
        side = 8192
        os.mkdir(self.path("out"))
        noise = self.path("noise.raw")
        with open(noise, "wb") as f:
            f.write(b"mhwanh" + struct.pack(">4h", 4, side, side, 0) + b"\0" * 18)
            f.write(os.urandom(side * side))
        inputs = []
        for i in range(4):
            inputs.append(self.path("n%d.raw" % i))
            os.link(noise, inputs[-1])
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                proc = subprocess.Popen([BIN, "--jobs", "4", "--to", "png", "--dir",
                                         self.path("out")] + inputs, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + TIMEOUT
                while len(self.listing("out")) < 4:
                    self.assertIsNone(proc.poll(), "ended before its new files appeared")
                    self.assertLess(time.monotonic(), deadline, "no new files")
                    time.sleep(0.01)
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, -sig, err)
                # The workers are gone with it: nothing is left, nothing comes.
                self.assertEqual(self.listing("out"), [])
                time.sleep(0.5)
                self.assertEqual(self.listing("out"), [])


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
                    # 8 bits a sample: RGB, or a palette where the colours fit
                    self.assertIn(f.read(26)[24:26], (b"\x08\x02", b"\x08\x03"))

    def test_flat_picture_keeps_its_colour(self):
        pal = [(0, 0, 0)] * PAL_SIZE
        pal[9] = (253, 129, 6)  # the viewer's window shows 255, 130, 4
        write_raw(self.path("flat.raw"), 1000, 700, bytes([9]) * 700000, pal)
        for size, grey in ((256, False), (128, False), (7, False), (128, True)):
            with self.subTest(size=size, grey=grey):
                out = self.path("flat.png")
                self.convert(*(["--grey"] if grey else []), "--thumbnail", str(size),
                             self.path("flat.raw"), out)
                w, h, rgb = decoded(["pngtopnm", out])
                self.assertEqual((w, h), (size, round(size * 0.7) or 1))
                colour = (grey_level(253, 129, 6),) * 3 if grey else (253, 129, 6)
                self.assertEqual(rgb, bytes(colour) * (w * h))

    def test_two_colour_picture_averages_in_its_own_colours(self):
        # Columns alternate black and (252, 252, 252): every 2x2 box holds two
        # of each, so the average is (0 + 252) / 2, 126, and not the 128 of
        # the window's (0 + 255) / 2.
        pal = [(0, 0, 0)] * PAL_SIZE
        pal[1] = (252, 252, 252)
        write_raw(self.path("stripes.raw"), 64, 32, bytes([0, 1]) * (32 * 32), pal)
        self.convert("--thumbnail", "32", self.path("stripes.raw"), self.path("s.png"))
        w, h, rgb = decoded(["pngtopnm", self.path("s.png")])
        self.assertEqual((w, h), (32, 16))
        self.assertEqual(set(rgb), {126})


    def test_true_colour_files_average_their_own_colours(self):
        rgb = pattern_ppm(self.path("p.ppm"), 97, 61)
        expected = box_thumbnail(97, 61, rgb, 20, 13)
        for name, args in (("p.bmp", ["-type", "TrueColor", "BMP3:" + self.path("p.bmp")]),
                           ("p.pcx", [self.path("p.pcx")])):
            with self.subTest(name=name):
                subprocess.run(["convert", self.path("p.ppm")] + args, check=True,
                               timeout=TIMEOUT)
                self.assertEqual(decoded([{"p.bmp": "bmptopnm", "p.pcx": "pcxtoppm"}[name],
                                          self.path(name)])[2], rgb)
                self.convert("--thumbnail", "20", self.path(name), self.path("t.png"))
                self.assertEqual(decoded(["pngtopnm", self.path("t.png")]),
                                 (20, 13, expected))

    def test_jpeg_thumbnail_starts_from_the_dct_scale_that_covers_it(self):
        pattern_ppm(self.path("p.ppm"), 1024, 768)
        jpeg = self.path("p.jpg")
        subprocess.run(["cjpeg", "-quality", "90", "-outfile", jpeg, self.path("p.ppm")],
                       check=True, timeout=TIMEOUT)
        for size, scale, thumb in ((128, "1/8", (128, 96)), (100, "1/8", (100, 75)),
                                  (200, "1/4", (200, 150))):
            with self.subTest(size=size):
                w, h, rgb = decoded(["djpeg", "-scale", scale, "-ppm", jpeg])
                self.convert("--thumbnail", str(size), jpeg, self.path("t.png"))
                self.assertEqual(decoded(["pngtopnm", self.path("t.png")]),
                                 thumb + (box_thumbnail(w, h, rgb, *thumb),))

    def test_exif_orientation_turns_the_thumbnail(self):
        pattern_ppm(self.path("p.ppm"), 64, 48)
        plain = tool_output(["cjpeg", "-quality", "90", self.path("p.ppm")])
        with open(self.path("plain.jpg"), "wb") as f:
            f.write(plain)
        self.convert("--thumbnail", "32", self.path("plain.jpg"), self.path("plain.png"))
        w, h, rgb = decoded(["pngtopnm", self.path("plain.png")])
        self.assertEqual((w, h), (32, 24))
        pixel = [rgb[3 * i:3 * i + 3] for i in range(w * h)]
        # 6: stored turned left; upright it is 24 x 32, turned a quarter
        # clockwise; 8 the other way; 3 half round.
        turned = {
            6: (h, w, [pixel[(h - 1 - x) * w + y] for y in range(w) for x in range(h)]),
            8: (h, w, [pixel[x * w + (w - 1 - y)] for y in range(w) for x in range(h)]),
            3: (w, h, pixel[::-1]),
        }
        for orientation, (tw, th, pixels) in turned.items():
            with self.subTest(orientation=orientation):
                with open(self.path("exif.jpg"), "wb") as f:
                    f.write(with_exif_orientation(plain, orientation))
                # ImageMagick reads the same orientation from the marker.
                self.assertEqual(tool_output(["identify", "-format", "%[orientation]",
                                              self.path("exif.jpg")]).decode(),
                                 {6: "RightTop", 8: "LeftBottom", 3: "BottomRight"}[orientation])
                self.convert("--thumbnail", "32", self.path("exif.jpg"), self.path("t.png"))
                self.assertEqual(decoded(["pngtopnm", self.path("t.png")]),
                                 (tw, th, b"".join(pixels)))

    def test_output_held_open_is_written_in_place(self):
        # As tumbler does: its own temporary file, held open while the
        # thumbnailer runs, read back through that descriptor.
        fd, out = tempfile.mkstemp(dir=self.dir, suffix=".png")
        try:
            inode = os.fstat(fd).st_ino
            self.convert("--thumbnail", "128", self.sample("shot_1024x768.raw"), out)
            os.lseek(fd, 0, os.SEEK_SET)
            data = b""
            while chunk := os.read(fd, 1 << 16):
                data += chunk
        finally:
            os.close(fd)
        self.assertEqual(os.stat(out).st_ino, inode)
        with open(self.path("via_fd.png"), "wb") as f:
            f.write(data)
        self.assertEqual(decoded(["pngtopnm", self.path("via_fd.png")])[:2], (128, 96))
        self.assertEqual(self.listing(), sorted([os.path.basename(out), "via_fd.png"]))
        # A missing output is made.
        self.convert("--thumbnail", "64", self.sample("shot_320x200.raw"), self.path("new"))
        self.assertEqual(decoded(["pngtopnm", self.path("new")])[:2], (64, 40))

    def test_thumbnail_output_that_is_no_plain_file_is_refused(self):
        with open(self.path("theirs"), "wb") as f:
            f.write(b"keep")
        os.symlink(self.path("theirs"), self.path("link"))
        os.mkfifo(self.path("fifo"))
        for name in ("link", "fifo"):
            with self.subTest(name=name):
                self.assert_fails(["--thumbnail", "64", self.sample("shot_320x200.raw"),
                                   self.path(name)], self.path(name))
        with open(self.path("theirs"), "rb") as f:
            self.assertEqual(f.read(), b"keep")
        # A file that cannot be read leaves the output as it was.
        with open(self.path("held"), "wb") as f:
            f.write(b"old")
        self.assert_fails(["--thumbnail", "64", self.path("theirs"), self.path("held")],
                          self.path("theirs"))
        with open(self.path("held"), "rb") as f:
            self.assertEqual(f.read(), b"old")
def smooth_ppm(w, h):
    """A true-colour picture with thousands of colours, black and white among
    them, as a binary PPM."""
    rgb = bytearray()
    for y in range(h):
        for x in range(w):
            rgb += bytes((x * 255 // (w - 1), y * 255 // (h - 1), (x * 7 + y * 3) % 256))
    return b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb)


def ppm(w, h, rgb):
    return b"P6\n%d %d\n255\n" % (w, h) + rgb


class TrueColourTest(ConvertTest):
    """True-colour files keep their colours by default: every output but RAW
    holds the pixels that independent decoders read from the input."""

    W, H = 97, 61  # odd sizes: BMP rows are padded, PCX lines are even

    def make_inputs(self):
        """Each true-colour input with the pixels it holds, as its oracle
        decodes them."""
        source = self.path("smooth.ppm")
        with open(source, "wb") as f:
            f.write(smooth_ppm(self.W, self.H))
        inputs = {}
        for name, args in (("bmp24.bmp", ["-type", "TrueColor", "BMP3:"]),
                           ("bmp32.bmp", ["-type", "TrueColorAlpha", "-define",
                                          "bmp:format=bmp4", "BMP:"])):
            subprocess.run(["convert", source] + args[:-1] + [args[-1] + self.path(name)],
                           check=True, timeout=TIMEOUT)
            inputs[name] = decoded(["bmptopnm", self.path(name)])
        with open(self.path("pcx24.pcx"), "wb") as f:
            f.write(tool_output(["ppmtopcx", "-24bit", source]))
        inputs["pcx24.pcx"] = decoded(["pcxtoppm", self.path("pcx24.pcx")])
        # Four planes of 8 bits, which reach Allegro rewritten into three.
        subprocess.run(["convert", source, "-alpha", "on", self.path("pcx32.pcx")], check=True,
                       timeout=TIMEOUT)
        inputs["pcx32.pcx"] = decoded(["pcxtoppm", self.path("pcx32.pcx")])
        # A PNG inside a BMP (compression 5), which no tool writes.
        png = tool_output(["pnmtopng", source])
        info = struct.pack("<IiiHHIIiiII", 40, self.W, self.H, 1, 0, 5, len(png), 2835, 2835, 0, 0)
        with open(self.path("png_inside.bmp"), "wb") as f:
            f.write(struct.pack("<2sIHHI", b"BM", 14 + 40 + len(png), 0, 0, 14 + 40) + info + png)
        inputs["png_inside.bmp"] = decoded(["convert", source, "ppm:-"])
        with open(self.path("colour.jpg"), "wb") as f:
            f.write(tool_output(["cjpeg", "-quality", "90", source]))
        inputs["colour.jpg"] = decoded(["djpeg", "-pnm", self.path("colour.jpg")])
        # ImageMagick writes Adobe's inverted CMYK and reads it back as sRGB.
        subprocess.run(["convert", source, "-colorspace", "CMYK", self.path("cmyk.jpg")],
                       check=True, timeout=TIMEOUT)
        inputs["cmyk.jpg"] = decoded(["convert", self.path("cmyk.jpg"), "-colorspace", "sRGB",
                                      "ppm:-"])
        for name in ("bmp24.bmp", "bmp32.bmp", "pcx24.pcx"):
            self.assertEqual(inputs[name], decoded(["convert", source, "ppm:-"]), name)
        return inputs

    def test_every_output_format_holds_the_files_pixels(self):
        decoders = {"png": ["pngtopnm"], "bmp": ["bmptopnm"], "pcx": ["pcxtoppm"]}
        for name, (w, h, rgb) in self.make_inputs().items():
            for ext, decoder in decoders.items():
                with self.subTest(name=name, output=ext):
                    out = self.path("out." + ext)
                    self.convert(self.path(name), out)
                    self.assertEqual(decoded(decoder + [out]), (w, h, rgb))
            with self.subTest(name=name, output="jpg"):
                # The JPEG of the same pixels as cjpeg makes it.
                self.convert("--quality", "85", self.path(name), self.path("out.jpg"))
                with open(self.path("pixels.ppm"), "wb") as f:
                    f.write(ppm(w, h, rgb))
                with open(self.path("out.jpg"), "rb") as f:
                    self.assertEqual(f.read(), tool_output(
                        ["cjpeg", "-quality", "85", "-baseline", self.path("pixels.ppm")]))
            with self.subTest(name=name, output="raw"):
                # RAW holds a palette: the window's 256 colours, as --as-shown;
                # the viewer refuses CMYK, and so does RAW output.
                if name == "cmyk.jpg":
                    self.assert_fails([self.path(name), self.path("default.raw")],
                                      self.path(name))
                    continue
                self.convert(self.path(name), self.path("default.raw"))
                self.convert("--as-shown", self.path(name), self.path("shown.raw"))
                with open(self.path("default.raw"), "rb") as f, \
                        open(self.path("shown.raw"), "rb") as g:
                    self.assertEqual(f.read(), g.read())

    def test_grey_weights_each_term_rounded(self):
        inputs = self.make_inputs()
        for name in ("bmp24.bmp", "colour.jpg"):
            with self.subTest(name):
                w, h, rgb = inputs[name]
                grey = bytes(grey_level(*rgb[i:i + 3]) for i in range(0, len(rgb), 3))
                self.convert("--grey", self.path(name), self.path("grey.png"))
                self.assertEqual(decoded(["pngtopnm", self.path("grey.png")]),
                                 (w, h, bytes(v for g in grey for v in (g, g, g))))
        # White stays white: 76 + 150 + 29.
        self.assertEqual(grey_level(255, 255, 255), 255)

    def test_as_shown_and_8_bit_files_stay_palette_pictures(self):
        self.make_inputs()
        with open(self.path("grey.jpg"), "wb") as f:
            f.write(tool_output(["cjpeg", "-grayscale", self.path("smooth.ppm")]))
        # 8 bits a pixel: a palette, or for the grey ramp the grey PNG of the
        # same pixels, which needs no PLTE chunk.
        for args, form in ((["--as-shown", self.path("bmp24.bmp")], b"\x08\x03"),
                           (["--as-shown", self.path("colour.jpg")], b"\x08\x03"),
                           ([self.path("grey.jpg")], b"\x08\x00"),
                           ([self.sample("shot_320x200.pcx")], b"\x08\x03")):
            with self.subTest(args):
                self.convert(*args, self.path("out.png"))
                with open(self.path("out.png"), "rb") as f:
                    self.assertEqual(f.read(26)[24:26], form)
        # The grey JPEG's palette picture holds libjpeg's own levels.
        self.assertEqual(decoded(["pngtopnm", self.path("out.png")])[:2], (320, 200))
        self.convert(self.path("grey.jpg"), self.path("grey.png"))
        self.assertEqual(decoded(["pngtopnm", self.path("grey.png")]),
                         decoded(["djpeg", "-pnm", self.path("grey.jpg")]))

    def test_the_viewer_still_refuses_cmyk(self):
        self.make_inputs()
        self.assert_fails(["--as-shown", self.path("cmyk.jpg"), self.path("out.png")],
                          self.path("cmyk.jpg"))


class StreamTest(ConvertTest):
    def run_bytes(self, args, data=b""):
        done = subprocess.run([BIN] + args, input=data, capture_output=True, env=HEADLESS_ENV,
                              timeout=TIMEOUT)
        return done.returncode, done.stdout, done.stderr.decode()

    def test_pipes_both_ways(self):
        for name in ("shot_320x200.raw", "shot_640x480.jpg", "shot_320x200.pcx",
                     "shot_640x480.bmp"):
            with self.subTest(name):
                self.convert(self.sample(name), self.path("file.png"))
                with open(self.path("file.png"), "rb") as f:
                    expected = f.read()
                with open(self.sample(name), "rb") as f:
                    data = f.read()
                # Standard input is held whole: read by content, nothing lost.
                self.assertEqual(self.run_bytes(["-", self.path("in.png")], data)[0::2], (0, ""))
                with open(self.path("in.png"), "rb") as f:
                    self.assertEqual(f.read(), expected)
                self.assertEqual(self.run_bytes(["--to", "png", self.sample(name), "-"]),
                                 (0, expected, ""))
                self.assertEqual(self.run_bytes(["--to", "PNG", "-", "-"], data),
                                 (0, expected, ""))
        self.assertEqual(self.listing(), ["file.png", "in.png"])

    def test_standard_output_of_every_format(self):
        for ext in ("png", "jpg", "jpeg", "bmp", "pcx", "raw"):
            with self.subTest(ext):
                self.convert(self.sample("shot_320x200.pcx"), self.path("file." + ext))
                with open(self.path("file." + ext), "rb") as f:
                    self.assertEqual(self.run_bytes(["--to", ext, self.sample("shot_320x200.pcx"),
                                                     "-"]), (0, f.read(), ""))

    def test_refused_input_and_failed_output_put_nothing_out(self):
        status, out, err = self.run_bytes(["--to", "png", "-", "-"], b"GIF89a not ours")
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(err, "pixscope-convert: -: not a RAW, JPEG, PCX or BMP image\n")
        status, out, err = self.run_bytes(["--to", "png", "-", "-"], b"")
        self.assertEqual((status, out), (1, b""), err)
        self.assertTrue(err.startswith("pixscope-convert: -: "), err)

    def test_streams_in_the_wrong_places_are_usage_errors(self):
        good = self.sample("shot_320x200.raw")
        for args in ([good, "-"], ["--to", "png", good, self.path("a.png")],
                     ["--to", "png", "--dir", self.dir, good, "-"],
                     ["--to", "png", "--dir", self.dir, "-"], ["--to", "png", "-"]):
            with self.subTest(args):
                status, out, err = self.run_bytes(args)
                self.assertEqual((status, out), (2, b""), err)
                self.assertIn("usage: pixscope-convert", err)
        self.assertEqual(self.listing(), [])

    def test_jpeg_extension_is_a_jpeg(self):
        self.convert(self.sample("shot_320x200.pcx"), self.path("a.jpeg"))
        self.convert(self.sample("shot_320x200.pcx"), self.path("a.jpg"))
        os.mkdir(self.path("out"))
        self.convert("--to", "JPEG", "--dir", self.path("out"), self.sample("shot_320x200.pcx"))
        with open(self.path("a.jpg"), "rb") as f:
            jpg = f.read()
        for name in ("a.jpeg", os.path.join("out", "shot_320x200.jpeg")):
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), jpg, name)
        self.convert(self.path("a.jpeg"), self.path("back.png"))


class NoClobberTest(ConvertTest):
    def test_existing_outputs_are_left_as_they_are(self):
        os.mkdir(self.path("out"))
        with open(self.path("out", "shot_320x200.png"), "wb") as f:
            f.write(b"mine")
        os.symlink("nowhere", self.path("out", "shot_640x480.png"))
        inputs = [self.sample(n) for n in ("shot_320x200.raw", "shot_640x480.pcx",
                                           "shot_320x150.bmp")]
        for option in ("-n", "--no-clobber"):
            with self.subTest(option):
                status, out, err = run([option, "--to", "png", "--dir", self.path("out")] + inputs)
                self.assertEqual((status, out), (0, ""))
                self.assertEqual(err.splitlines(), [
                    f"pixscope-convert: {self.path('out', n)} exists; left as it is"
                    for n in ("shot_320x200.png", "shot_640x480.png")])
                with open(self.path("out", "shot_320x200.png"), "rb") as f:
                    self.assertEqual(f.read(), b"mine")
                self.assertEqual(os.readlink(self.path("out", "shot_640x480.png")), "nowhere")
                self.assertEqual(decoded(["pngtopnm", self.path("out", "shot_320x150.png")])[:2],
                                 (320, 150))
                os.remove(self.path("out", "shot_320x150.png"))
        for args in ([inputs[0], self.path("out", "shot_320x200.png")],
                     ["--thumbnail", "64", inputs[0], self.path("out", "shot_320x200.png")]):
            with self.subTest(args):
                status, out, err = run(["-n"] + args)
                self.assertEqual((status, err), (0, f"pixscope-convert: {args[-1]} exists; "
                                                    "left as it is\n"))
        with open(self.path("out", "shot_320x200.png"), "rb") as f:
            self.assertEqual(f.read(), b"mine")


class DamagedInputTest(ConvertTest):
    """A file cut short or holding bad data is written as the viewer shows it,
    named on standard error; the status says so."""

    def make_damaged(self):
        w, h, pixels, pal = read_raw(self.sample("shot_320x200.raw"))
        write_raw(self.path("cut.raw"), w, h, pixels[:w * 117 + 5], pal)
        with open(self.sample("shot_640x480.jpg"), "rb") as f:
            jpeg = f.read()
        with open(self.path("half.jpg"), "wb") as f:
            f.write(jpeg[:len(jpeg) // 2])
        # An 8-bit PCX of the layout Allegro reads, without its palette or
        # with only the palette's mark.
        few = bytes(c for i in range(32 * 16) for c in ((i % 7) * 40, (i % 5) * 60, 200))
        with open(self.path("few.ppm"), "wb") as f:
            f.write(ppm(32, 16, few))
        pcx = tool_output(["ppmtopcx", "-8bit", self.path("few.ppm")])
        for name, cut in (("nopal.pcx", 769), ("mark.pcx", 768)):
            with open(self.path(name), "wb") as f:
                f.write(pcx[:-cut])
        return {"cut.raw": ("ends in row 118 of 200", (320, 200)),
                "half.jpg": ("Premature end of JPEG file", (640, 480)),
                "nopal.pcx": ("ends before its 256-colour palette", (32, 16)),
                "mark.pcx": ("ends in its 256-colour palette", (32, 16))}

    def test_written_with_status_3_and_one_named_line(self):
        for name, (text, size) in self.make_damaged().items():
            for args in ([], ["--as-shown"]):
                with self.subTest(name=name, args=args):
                    status, out, err = run(args + [self.path(name), self.path("out.png")])
                    self.assertEqual((status, out), (3, ""))
                    self.assertEqual(err, f"pixscope-convert: {self.path(name)}: {text}\n")
                    # ImageMagick: the palette-less PCX gives a 1-bit grey PNG, a PBM to netpbm.
                    picture = decoded(["convert", self.path("out.png"), "-depth", "8", "ppm:-"])
                    self.assertEqual(picture[:2], size)
        # The cut RAW's missing pixels index 255, as in the viewer, and take
        # that entry as the file holds it.
        w, h, pixels, pal = read_raw(self.path("cut.raw"))
        run([self.path("cut.raw"), self.path("cut.png")])
        _, _, cut_rgb = decoded(["pngtopnm", self.path("cut.png")])
        pal = pal + [(0, 0, 0)] * (PAL_SIZE - len(pal))
        missing = bytes(pal[255])
        self.assertEqual(cut_rgb[3 * len(pixels):], missing * (w * h - len(pixels)))

    def test_thumbnail_of_a_damaged_file_ends_0_with_the_warning(self):
        for name, (text, _) in self.make_damaged().items():
            with self.subTest(name):
                status, out, err = run(["--thumbnail", "64", self.path(name), self.path("t.png")])
                self.assertEqual((status, err), (0, f"pixscope-convert: {self.path(name)}: {text}\n"))

    def test_a_failure_outweighs_damage_in_a_batch(self):
        self.make_damaged()
        os.mkdir(self.path("out"))
        inputs = [self.path("cut.raw"), self.path("none.pcx"), self.path("half.jpg")]
        lines = self.assert_fails(["--to", "bmp", "--dir", self.path("out")] + inputs, *inputs)
        self.assertIn("ends in row", lines[0])
        self.assertIn("No such file", lines[1])
        self.assertIn("Premature end", lines[2])
        self.assertEqual(self.listing("out"), ["cut.bmp", "half.bmp"])
        # Damage alone: status 3.
        got, _, err = run(["--to", "bmp", "--dir", self.path("out"), inputs[0], inputs[2]])
        self.assertEqual(got, 3, err)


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
