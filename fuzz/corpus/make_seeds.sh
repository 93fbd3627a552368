#!/usr/bin/env bash
# Makes the fuzz seeds for the RAW and JPEG readers: small RAW files written
# byte by byte, JPEGs by cjpeg (and one YCCK file by ImageMagick) from
# generated pictures. Run from anywhere; rewrites corpus/*/seeds.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

raw() { # file width height count: header, count entries, width x height pixels
  python3 - "$@" <<'PY'
import struct, sys
path, w, h, n = sys.argv[1], *map(int, sys.argv[2:5])
head = b"mhwanh" + struct.pack(">hhhh", 4, w, h, n) + bytes(18)
pal = bytes((i * 3 + c * 85) & 255 for i in range(max(n, 0)) for c in range(3))
pix = bytes((x * 7 + y * 13) & 255 for y in range(h) for x in range(w))
open(path, "wb").write(head + pal + pix)
PY
}

ppm() { # file width height
  python3 - "$@" <<'PY'
import sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
body = bytes(v for y in range(h) for x in range(w)
             for v in (x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), 40 if (x + y) % 2 else 200))
open(path, "wb").write(b"P6\n%d %d\n255\n" % (w, h) + body)
PY
}

mkdir -p "$here/raw/seeds" "$here/jpeg/seeds" "$here/raw/regressions" "$here/jpeg/regressions"
rm -f "$here/raw/seeds/"* "$here/jpeg/seeds/"*
raw "$here/raw/seeds/palette4_5x3.raw" 5 3 4
raw "$here/raw/seeds/nopalette_2x2.raw" 2 2 0
raw "$here/raw/seeds/palette258_1x1.raw" 1 1 258
raw "$here/raw/seeds/palette256_16x16.raw" 16 16 256
head -c 40 "$here/raw/seeds/palette4_5x3.raw" > "$here/raw/seeds/cut_in_palette.raw"

ppm "$tmp/c.ppm" 16 12
ppm "$tmp/s.ppm" 9 7
cjpeg -outfile "$here/jpeg/seeds/baseline.jpg" "$tmp/c.ppm"
cjpeg -progressive -outfile "$here/jpeg/seeds/progressive.jpg" "$tmp/s.ppm"
cjpeg -grayscale -outfile "$here/jpeg/seeds/grey.jpg" "$tmp/s.ppm"
cjpeg -rgb -quality 100 -outfile "$here/jpeg/seeds/rgb.jpg" "$tmp/s.ppm"
cjpeg -restart 1 -sample 1x1 -optimize -outfile "$here/jpeg/seeds/restart.jpg" "$tmp/s.ppm"
cjpeg -arithmetic -outfile "$here/jpeg/seeds/arithmetic.jpg" "$tmp/s.ppm"
convert "$tmp/s.ppm" -colorspace CMYK -strip "$here/jpeg/seeds/ycck.jpg"
head -c 300 "$here/jpeg/seeds/baseline.jpg" > "$here/jpeg/seeds/cut.jpg"

# Hostile edge cases, kept with the fuzzers' findings in */regressions.
head -c 11 "$here/raw/seeds/nopalette_2x2.raw" > "$here/raw/regressions/height_cut_in_low_byte.raw"
raw "$here/raw/regressions/count_negative.raw" 3 2 -5
raw "$here/raw/regressions/both_sizes_negative.raw" -3 -2 2
raw "$here/raw/regressions/width_zero.raw" 0 7 1
python3 - "$here/jpeg/seeds/baseline.jpg" "$here/jpeg/regressions" <<'PY'
import sys
src, out = sys.argv[1], sys.argv[2]
d = open(src, "rb").read()
at = 2
while d[at + 1] != 0xC0:
    at += 2 + (d[at + 2] << 8 | d[at + 3])
sof = d[at:at + 2 + (d[at + 2] << 8 | d[at + 3])]
# A second frame header after the scan: fatal in jpeg_finish_decompress.
open(out + "/frame_after_scan.jpg", "wb").write(d[:-2] + sof + d[-2:])
# A comment that claims more bytes than the file has: skipped into the end.
open(out + "/comment_past_end.jpg", "wb").write(d[:at] + b"\xff\xfe\xff\xf0" + b"c" * 40)
PY
# Size bombs: headers that claim huge images in a few bytes, which the readers
# must refuse before they allocate or decode anything. A RAW header with one
# palette entry (35 bytes), and JPEG frames cut right after the scan header.
python3 - "$here/raw/regressions" <<'PY'
import struct, sys
out = sys.argv[1]
for name, w, h in (("claims_32767x32767", 32767, 32767), ("claims_minus_32768_squared", -32768, -32768)):
    head = b"mhwanh" + struct.pack(">hhhh", 4, w, h, 1) + bytes(18)
    open("%s/%s.raw" % (out, name), "wb").write(head + b"\x10\x20\x30")
PY
python3 - "$here/jpeg/seeds" "$here/jpeg/regressions" <<'PY'
import struct, sys
seeds, out = sys.argv[1], sys.argv[2]
def segment(d, marker):
    at = 2
    while d[at + 1] != marker:
        at += 2 + (d[at + 2] << 8 | d[at + 3])
    return at
for seed, frame, name, w, h in (("baseline", 0xC0, "claims_65500x65500", 65500, 65500),
                                ("progressive", 0xC2, "claims_8192x8193", 8192, 8193)):
    d = open("%s/%s.jpg" % (seeds, seed), "rb").read()
    sof, sos = segment(d, frame), segment(d, 0xDA)
    cut = bytearray(d[:sos + 2 + (d[sos + 2] << 8 | d[sos + 3])])
    cut[sof + 5:sof + 9] = struct.pack(">HH", h, w)
    open("%s/%s.jpg" % (out, name), "wb").write(cut)
PY
ls -l "$here/raw/seeds" "$here/jpeg/seeds" "$here/raw/regressions" "$here/jpeg/regressions"
