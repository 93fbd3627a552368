#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_bmp_pcx: small BMP and PCX files of every
kind that the checks accept, and a few that they refuse, made with netpbm and
ImageMagick, or written here byte by byte where neither tool writes the kind
(RLE4, 16 and 32 bits, bit-field masks, and the layouts rewritten or decoded
for Allegro: bit fields of other orders and widths, 52- and 56-byte and OS/2
2.x headers, 2 and 64 bits, RLE24, a JPEG or PNG inside).

    fuzz/make_corpus.py [DIR]       (default: fuzz/corpus next to this file)

The files named allegro_* in the corpus are not made here: they are inputs
from fuzz campaigns that make Allegro's readers crash, abort under a
guard-page allocator or run for seconds when they are given them unchecked.
They stay as regressions that the checks must go on refusing.
"""
import os
import struct
import subprocess
import sys
import tempfile


def pattern_ppm(path, width, height, colours):
    """A picture of `colours` colours (0: a truecolour gradient)."""
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            for x in range(width):
                if colours:
                    i = (x // 2 + y * 3 + (x * y) // 5) % colours
                    f.write(bytes(((i * 47) & 255, (i * 91) & 255, (i * 13 + 40) & 255)))
                else:
                    f.write(bytes(((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * y * 3) & 255)))


def run(command, out_path):
    with open(out_path, "wb") as out:
        subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL, check=True)


def bmp_file(width, height, bits, compression, palette, data, masks=None):
    """A Windows BMP with a 40-byte header."""
    extra = b"".join(struct.pack("<I", m) for m in masks) if masks else b""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data),
                       2835, 2835, len(palette) // 4, 0)
    offset = 14 + len(info) + len(extra) + len(palette)
    body = info + extra + palette + data
    return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, offset) + body


def padded_rows(width, height, pixel):
    out = b""
    for y in range(height):
        row = b"".join(pixel(x, y) for x in range(width))
        out += row + b"\0" * (-len(row) % 4)
    return out


def rle4_stream(width, height, index):
    """Runs, absolute runs, an end of line per row and an end of bitmap."""
    out = b""
    for y in range(height):
        row = [index(x, y) for x in range(width)]
        x = 0
        while x < width:
            n = 1
            while x + n < width and row[x + n] == row[x] and n < 255:
                n += 1
            if n >= 3 or width - x < 3:
                out += bytes((n, row[x] << 4 | row[x]))
                x += n
            else:
                n = min(width - x, 7)
                nibbles = row[x:x + n] + [0] * (-n % 4)
                out += bytes((0, n))
                out += bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, len(nibbles), 2))
                x += n
        out += b"\0\0"
    return out + b"\0\1"


def any_header(info_size, width, height, bits, compression, data, masks=(), palette=b""):
    """A BMP of any header size: an OS/2 2.x one cut short keeps what fits,
    masks sit inside a header of 52 bytes or more and after a shorter one."""
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression, len(data),
                       2835, 2835, len(palette) // 4, 0)
    packed = b"".join(struct.pack("<I", m) for m in masks)
    inside = info_size >= 52
    info = (info + (packed if inside else b"")).ljust(info_size, b"\0")[:info_size]
    extra = b"" if inside else packed
    offset = 14 + len(info) + len(extra) + len(palette)
    body = info + extra + palette + data
    return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, offset) + body


def new_layouts(directory, scratch):
    """One file of each layout that is rewritten or decoded for Allegro."""
    grey4 = b"".join(bytes((i * 85, i * 85, i * 85, 0)) for i in range(4))
    grey16 = b"".join(bytes((i * 17, i * 17, i * 17, 0)) for i in range(16))
    px16 = padded_rows(9, 5, lambda x, y: struct.pack("<H", (x * 7 + y * 977) & 0xFFFF))
    px32 = padded_rows(7, 5, lambda x, y: struct.pack("<I", (x * 0x1234567 + y * 0x89ABCD) & 0xFFFFFFFF))
    rle24 = b""
    for y in range(4):
        rle24 += bytes((2, y * 60, 20, 200)) + bytes((0, 3)) + bytes(range(y, y + 9)) + b"\0" + b"\0\0"
    files = {
        "fields565_table_9x5.bmp": any_header(40, 9, 5, 16, 3, px16, (0xF800, 0x07E0, 0x001F),
                                              grey16),
        "fields_xbgr_7x5.bmp": any_header(40, 7, 5, 32, 3, px32, (0xFF, 0xFF00, 0xFF0000)),
        "fields_11_11_10_7x5.bmp": any_header(40, 7, 5, 32, 3, px32, (0xFFE00000, 0x1FFC00, 0x3FF)),
        "fields_2_3_1_9x5.bmp": any_header(40, 9, 5, 16, 3, px16, (0x30, 0xE, 0x1)),
        "alphafields_1010102_7x5.bmp": any_header(40, 7, 5, 32, 6, px32,
                                                  (0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)),
        "v3_56_4444_9x5.bmp": any_header(56, 9, 5, 16, 3, px16, (0xF00, 0xF0, 0xF, 0xF000)),
        "v2_52_888_7x5.bmp": any_header(52, 7, 5, 32, 3, px32, (0xFF0000, 0xFF00, 0xFF)),
        "2bit_13x5.bmp": any_header(40, 13, 5, 2, 0, bytes((y * 40 + i * 27) & 255
                                                           for y in range(5) for i in range(4)),
                                    palette=grey4),
        "os2v2_64_8bit_9x4.bmp": any_header(64, 9, 4, 8, 0, padded_rows(
            9, 4, lambda x, y: bytes(((x + y) % 16,))), palette=grey16),
        "os2v2_16_8bit_9x4.bmp": any_header(16, 9, 4, 8, 0, padded_rows(
            9, 4, lambda x, y: bytes(((x * y) % 16,))), palette=grey16),
        "os2_rle24_5x4.bmp": any_header(64, 5, 4, 24, 4, rle24[:-2] + b"\0\1"),
        "wide64_3x2.bmp": any_header(40, 3, 2, 64, 0, padded_rows(
            3, 2, lambda x, y: struct.pack("<4h", x * 4000, y * 8192, -100, 8192))),
        "top_down_2bit_13x5.bmp": any_header(124, 13, -5, 2, 0, bytes(range(20)), palette=grey4),
    }
    ppm = os.path.join(scratch, "embedded.ppm")
    pattern_ppm(ppm, 11, 6, 0)
    for name, tool, compression in (("jpeg_inside_11x6.bmp", ["cjpeg", ppm], 4),
                                    ("png_inside_11x6.bmp", ["pnmtopng", ppm], 5)):
        inner = subprocess.run(tool, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               check=True).stdout
        files[name] = any_header(40, 11, 6, 0, compression, inner)
    for name, data in files.items():
        with open(os.path.join(directory, "bmp", name), "wb") as f:
            f.write(data)


def byte_by_byte(directory):
    grey16 = b"".join(bytes((i * 17, i * 17, i * 17, 0)) for i in range(16))
    files = {
        "rle4_13x7.bmp": bmp_file(13, 7, 4, 2, grey16,
                                  rle4_stream(13, 7, lambda x, y: (x // 3 + y) % 16)),
        "rgb16_9x5.bmp": bmp_file(9, 5, 16, 0, b"", padded_rows(
            9, 5, lambda x, y: struct.pack("<H", (x * 3) << 10 | (y * 6) << 5 | (x + y)))),
        "bitfields565_9x5.bmp": bmp_file(9, 5, 16, 3, b"", padded_rows(
            9, 5, lambda x, y: struct.pack("<H", (x * 3) << 11 | (y * 12) << 5 | (x + y))),
            masks=(0xF800, 0x07E0, 0x001F)),
        "rgb32_7x5.bmp": bmp_file(7, 5, 32, 0, b"", padded_rows(
            7, 5, lambda x, y: bytes(((x * 30) & 255, (y * 50) & 255, (x * y * 9) & 255, 0)))),
        "bitfields32_7x5.bmp": bmp_file(7, 5, 32, 3, b"", padded_rows(
            7, 5, lambda x, y: bytes(((x * 30) & 255, (y * 50) & 255, (x * y * 9) & 255, 0))),
            masks=(0xFF0000, 0x00FF00, 0x0000FF)),
    }
    for name, data in files.items():
        with open(os.path.join(directory, "bmp", name), "wb") as f:
            f.write(data)


def with_tools(directory, scratch):
    pictures = {}
    for name, w, h, colours in (("p2", 13, 7, 2), ("p16", 13, 7, 16), ("p200", 13, 7, 200),
                                ("p200w16", 16, 6, 200), ("tc", 11, 6, 0), ("tiny", 1, 1, 2)):
        pictures[name] = os.path.join(scratch, name + ".ppm")
        pattern_ppm(pictures[name], w, h, colours)
    bmp = os.path.join(directory, "bmp")
    pcx = os.path.join(directory, "pcx")
    run(["ppmtobmp", pictures["p2"]], os.path.join(bmp, "netpbm_1bit.bmp"))
    run(["ppmtobmp", "-bpp=4", pictures["p16"]], os.path.join(bmp, "netpbm_4bit.bmp"))
    run(["ppmtobmp", pictures["p200"]], os.path.join(bmp, "netpbm_8bit.bmp"))
    run(["ppmtobmp", "-bpp=24", pictures["tc"]], os.path.join(bmp, "netpbm_24bit.bmp"))
    run(["ppmtobmp", "-os2", pictures["p16"]], os.path.join(bmp, "netpbm_os2_4bit.bmp"))
    run(["ppmtobmp", "-bpp=1", pictures["tiny"]], os.path.join(bmp, "netpbm_1x1.bmp"))
    for out, args in (("im_rle8_w16.bmp", [pictures["p200w16"], "-type", "Palette", "-compress",
                                           "RLE", "bmp3:-"]),
                      ("im_rle8_w13.bmp", [pictures["p200"], "-type", "Palette", "-compress",
                                           "RLE", "bmp3:-"]),
                      ("im_os2_24bit.bmp", [pictures["tc"], "-type", "TrueColor", "bmp2:-"]),
                      ("im_8bit.bmp", [pictures["p200"], "-type", "Palette", "-compress", "None",
                                       "bmp3:-"])):
        run(["convert"] + args, os.path.join(bmp, out))
    run(["ppmtopcx", pictures["p200"]], os.path.join(pcx, "netpbm_8bit.pcx"))
    run(["ppmtopcx", "-24bit", pictures["tc"]], os.path.join(pcx, "netpbm_24bit.pcx"))
    run(["ppmtopcx", "-8bit", pictures["tiny"]], os.path.join(pcx, "netpbm_1x1.pcx"))
    run(["convert", pictures["p200w16"], "-type", "Palette", "pcx:-"],
        os.path.join(pcx, "im_8bit.pcx"))
    run(["convert", pictures["tc"], "-type", "TrueColor", "pcx:-"],
        os.path.join(pcx, "im_24bit.pcx"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    for sub in ("bmp", "pcx"):
        os.makedirs(os.path.join(directory, sub), exist_ok=True)
    byte_by_byte(directory)
    with tempfile.TemporaryDirectory() as scratch:
        with_tools(directory, scratch)
        new_layouts(directory, scratch)


if __name__ == "__main__":
    main()
