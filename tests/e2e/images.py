"""Image files and palettes as the tests write them and read them back.

Images are plain records: width, height, one palette index per pixel (bytes,
row by row) and a palette of 256 (r, g, b) entries of 6 bits each, as Allegro
keeps them. The readers here are the tests' own, written from the formats'
descriptions; JPEG files are decoded by libjpeg's djpeg.
"""

import dataclasses
import os
import struct
import subprocess

from settings import TIMEOUT

PAL_SIZE = 256

# --- palettes -------------------------------------------------------------


def expand6(v):
    """The 8-bit screen value that Allegro shows for a 6-bit component."""
    return (v << 2) | (v >> 4)


def grey_palette(pal):
    """The viewer's grey form of a palette: each term rounded on its own."""
    out = []
    for r, g, b in pal:
        grey = int(0.299 * r + 0.5) + int(0.587 * g + 0.5) + int(0.114 * b + 0.5)
        out.append((grey, grey, grey))
    return out


# --- images ---------------------------------------------------------------


@dataclasses.dataclass
class Image:
    w: int
    h: int
    pixels: bytes  # one palette index per pixel, rows top to bottom
    pal: list  # 256 (r, g, b) tuples of 6-bit components


def shift_to_6bit(v):
    """How Allegro's PCX and BMP readers (and the RAW reader) scale a sample."""
    return v >> 2


def scale_to_6bit(v):
    """How the JPEG reader scales a colour-map sample."""
    return v * 63 // 255


def palette_from_8bit(data, stride, order, to_6bit=shift_to_6bit):
    """Entries of 8-bit components (as PCX and BMP store them) in 6 bits."""
    pal = []
    for i in range(PAL_SIZE):
        entry = data[i * stride : i * stride + 3]
        if len(entry) < 3:
            entry = b"\0\0\0"
        rgb = [entry[order.index(c)] for c in "rgb"]
        pal.append(tuple(to_6bit(v) for v in rgb))
    return pal


def read_pcx(path):
    """An 8-bit, one-plane, RLE PCX with its 256-entry palette at the end."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 128 + 769 or data[0] != 10 or data[3] != 8 or data[65] != 1:
        raise ValueError(f"{path}: not an 8-bit one-plane PCX")
    xmin, ymin, xmax, ymax = struct.unpack_from("<4H", data, 4)
    bytes_per_line = struct.unpack_from("<H", data, 66)[0]
    w, h = xmax - xmin + 1, ymax - ymin + 1
    body, end = bytearray(), len(data) - 769
    i = 128
    while len(body) < bytes_per_line * h and i < end:
        c = data[i]
        i += 1
        if c >= 0xC0:
            body += bytes([data[i]]) * (c & 0x3F)
            i += 1
        else:
            body.append(c)
    if data[end] != 0x0C or len(body) < bytes_per_line * h:
        raise ValueError(f"{path}: PCX data or palette cut short")
    pixels = b"".join(
        bytes(body[y * bytes_per_line : y * bytes_per_line + w]) for y in range(h)
    )
    return Image(w, h, pixels, palette_from_8bit(data[end + 1 :], 3, "rgb"))


def read_bmp(path, to_6bit=shift_to_6bit):
    """An uncompressed 8-bit Windows BMP (bottom-up or top-down)."""
    with open(path, "rb") as f:
        data = f.read()
    return parse_bmp(data, path, to_6bit)


def parse_bmp(data, path="BMP data", to_6bit=shift_to_6bit):
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    info_size, w, h, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    used = struct.unpack_from("<I", data, 46)[0] or PAL_SIZE
    if bits != 8 or compression != 0:
        raise ValueError(f"{path}: not an uncompressed 8-bit BMP")
    top_down = h < 0
    h = abs(h)
    pal_data = data[14 + info_size : 14 + info_size + 4 * used]
    stride = (w + 3) & ~3
    rows = [data[offset + y * stride : offset + y * stride + w] for y in range(h)]
    if not top_down:
        rows.reverse()
    return Image(w, h, b"".join(rows), palette_from_8bit(pal_data, 4, "bgr", to_6bit))


def read_raw(path):
    """A RAW screenshot: "mhwanh" header, 8-bit palette entries, pixel rows."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:6].lower() != b"mhwanh":
        raise ValueError(f"{path}: not a RAW screenshot")
    w, h, count = struct.unpack_from(">3h", data, 8)
    pal = palette_from_8bit(data[32 : 32 + 3 * count], 3, "rgb")
    start = 32 + 3 * count
    return Image(w, h, data[start : start + w * h], pal)


def write_bmp(path, image):
    """An uncompressed 8-bit BMP of an image, bottom-up, 256 palette entries."""
    stride = (image.w + 3) & ~3
    offset = 14 + 40 + 4 * PAL_SIZE
    size = offset + stride * image.h
    out = bytearray(b"BM" + struct.pack("<IHHI", size, 0, 0, offset))
    out += struct.pack("<IiiHHIIiiII", 40, image.w, image.h, 1, 8, 0, stride * image.h,
                       2835, 2835, PAL_SIZE, 0)
    for r, g, b in image.pal:
        out += bytes([b << 2, g << 2, r << 2, 0])
    for y in reversed(range(image.h)):
        row = image.pixels[y * image.w : (y + 1) * image.w]
        out += row + b"\0" * (stride - image.w)
    with open(path, "wb") as f:
        f.write(out)


def write_raw(path, image, magic=b"mhwanh"):
    out = bytearray(magic + struct.pack(">4h", 4, image.w, image.h, PAL_SIZE) + b"\0" * 18)
    for entry in image.pal:
        out += bytes(c << 2 for c in entry)
    out += image.pixels
    with open(path, "wb") as f:
        f.write(out)


DJPEG_WARNED = 2  # djpeg's status when libjpeg warned (a file cut short)


def read_jpeg_as_shown(path):
    """What the viewer must show for a JPEG, by libjpeg's own tool: a colour
    file quantized to 256 colours with dithering as djpeg does it (colour map
    samples scaled by v * 63 / 255), a grey file as its grey levels over a grey
    ramp."""
    result = subprocess.run(["djpeg", "-pnm", path], capture_output=True, timeout=TIMEOUT)
    if result.returncode not in (0, DJPEG_WARNED) or not result.stdout:
        raise ValueError(f"djpeg cannot read {path}")
    if result.stdout[:2] == b"P5":
        w, h, rgb = read_ppm(result.stdout)
        return Image(w, h, rgb[0::3], [(scale_to_6bit(i),) * 3 for i in range(PAL_SIZE)])
    result = subprocess.run(["djpeg", "-colors", "256", "-bmp", path], capture_output=True,
                            timeout=TIMEOUT)
    return parse_bmp(result.stdout, path, scale_to_6bit)


def read_image(path):
    readers = {".pcx": read_pcx, ".bmp": read_bmp, ".raw": read_raw, ".jpg": read_jpeg_as_shown}
    return readers[os.path.splitext(path)[1].lower()](path)


def read_ppm(data):
    """A binary PPM or PGM (maxval 255) from netpbm or djpeg: (w, h, rgb bytes)."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] not in (b"P5", b"P6") or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM or PGM")
    w, h = int(fields[1]), int(fields[2])
    if fields[0] == b"P5":  # grey: netpbm writes a PGM when every colour is grey
        grey = data[pos + 1 : pos + 1 + w * h]
        rgb = bytearray(3 * w * h)
        rgb[0::3] = rgb[1::3] = rgb[2::3] = grey
        return w, h, bytes(rgb)
    return w, h, data[pos + 1 : pos + 1 + 3 * w * h]


def zoom_image(image, zw, zh):
    """The image drawn at zw x zh by the nearest-neighbour rule of the
    viewer's zoom: pixel (X, Y) is the image's (X * w // zw, Y * h // zh)."""
    columns = [x * image.w // zw for x in range(zw)]
    rows = []
    for y in range(zh):
        start = (y * image.h // zh) * image.w
        source = image.pixels[start:start + image.w]
        rows.append(bytes(source[c] for c in columns))
    return Image(zw, zh, b"".join(rows), image.pal)


def darkest_index(pal):
    """The full screen's border: the lowest grey, the lowest index on a tie."""
    greys = [g for g, _, _ in grey_palette(pal)]
    return greys.index(min(greys))


def full_screen_image(image, zoom, screen_w, screen_h):
    """The image at a whole zoom, centred on a screen of its darkest colour."""
    zoomed = zoom_image(image, image.w * zoom, image.h * zoom)
    border = darkest_index(image.pal)
    x0, y0 = (screen_w - zoomed.w) // 2, (screen_h - zoomed.h) // 2
    rows = []
    blank = bytes([border]) * screen_w
    for y in range(screen_h):
        if y0 <= y < y0 + zoomed.h:
            row = zoomed.pixels[(y - y0) * zoomed.w:(y - y0 + 1) * zoomed.w]
            rows.append(blank[:x0] + row + blank[x0 + zoomed.w:])
        else:
            rows.append(blank)
    return Image(screen_w, screen_h, b"".join(rows), image.pal)
