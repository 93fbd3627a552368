"""Thumbnails, batches and PNG sizes of pixscope-convert, side by side in one run:

    thumbs_bench.py --convert PIXSCOPE_CONVERT --samples SAMPLES_DIR [--quick]

- a 128-pixel thumbnail of a 1024x768 JPEG, BMP, PCX and RAW against
  gdk-pixbuf-thumbnailer, which reads no PCX or RAW: for those it is given the
  BMP of the same pixels. Whole processes on the wall clock, the median of the
  rounds. Goal: at most 1.0 times its time.
- a batch of 1,000 320x200 BMPs to PNG, --jobs at the number of usable cores,
  against `gm mogrify -format png` of the same files. Goal: at most 0.3 times
  its time on four cores or more.
- the bytes of every sample written as PNG against `optipng -o2` of the same
  picture. Goal: at most 1.2 times its bytes.

It installs what it compares with (libgdk-pixbuf2.0-bin, graphicsmagick,
optipng) when they are missing, as tools/dev.sh installs the test packages.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PEERS = {"gdk-pixbuf-thumbnailer": "libgdk-pixbuf2.0-bin", "gm": "graphicsmagick",
         "optipng": "optipng"}
THUMBNAIL_SIZE = 128
BIG = "shot_1024x768"
BATCH_FILES = 1000
SMALL = "shot_320x200.raw"
THUMBNAIL_GOAL, BATCH_GOAL, PNG_GOAL = 1.0, 0.3, 1.2


def install_peers():
    missing = sorted({PEERS[t] for t in PEERS if shutil.which(t) is None})
    if not missing:
        return
    apt = ["apt-get"] if os.geteuid() == 0 else ["sudo", "apt-get"]
    subprocess.run(apt + ["install", "-y", "--no-install-recommends"] + missing, check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def wall(args, **kwargs):
    start = time.perf_counter()
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)
    if done.returncode != 0:
        raise SystemExit("%s failed: %s" % (args[0], done.stderr.decode()[-300:]))
    return time.perf_counter() - start


def median_walls(ours, theirs, rounds):
    """Both commands' medians, run in turns, so that the machine's load in
    one moment weighs on both."""
    wall(ours)  # the files in the page cache, the libraries loaded
    wall(theirs)
    times = [(wall(ours), wall(theirs)) for _ in range(rounds)]
    return statistics.median(t[0] for t in times), statistics.median(t[1] for t in times)


def bench_thumbnails(convert, samples, work, rounds):
    print("Thumbnail at %d of a 1024x768 picture (median of %d, wall clock):"
          % (THUMBNAIL_SIZE, rounds))
    ratios = []
    for ext in ("jpg", "bmp", "pcx", "raw"):
        source = os.path.join(samples, "%s.%s" % (BIG, ext))
        peer_source = os.path.join(samples, BIG + (".jpg" if ext == "jpg" else ".bmp"))
        out = os.path.join(work, "thumb.png")
        ours, theirs = median_walls(
            [convert, "--thumbnail", str(THUMBNAIL_SIZE), source, out],
            ["gdk-pixbuf-thumbnailer", "-s", str(THUMBNAIL_SIZE), peer_source, out], rounds)
        ratios.append(ours / theirs)
        print("  %-4s pixscope-convert %6.1f ms   gdk-pixbuf-thumbnailer %6.1f ms   %.2fx"
              % (ext.upper(), ours * 1e3, theirs * 1e3, ours / theirs))
    worst = max(ratios)
    print("  worst %.2fx (goal <= %.1fx): %s" % (worst, THUMBNAIL_GOAL,
                                                  "met" if worst <= THUMBNAIL_GOAL else "MISSED"))
    return worst


def make_batch(convert, samples, work):
    """BATCH_FILES different 320x200 8-bit BMPs: the sample's pixels shifted
    by a row more each time, so that no two files are the same."""
    with open(os.path.join(samples, SMALL), "rb") as f:
        raw = f.read()
    count = int.from_bytes(raw[12:14], "big")
    head = 32 + 3 * count
    pixels = raw[head:]
    row = 320
    raws = os.path.join(work, "raw")
    bmps = os.path.join(work, "bmp")
    os.mkdir(raws)
    os.mkdir(bmps)
    names = []
    for i in range(BATCH_FILES):
        shift = (i * row) % len(pixels)
        name = os.path.join(raws, "f%04d.raw" % i)
        with open(name, "wb") as f:
            f.write(raw[:head] + pixels[shift:] + pixels[:shift])
        names.append(name)
    wall([convert, "--to", "bmp", "--dir", bmps] + names)
    return bmps, sorted(os.listdir(bmps))


def bench_batch(convert, samples, work, rounds):
    cores = len(os.sched_getaffinity(0))
    folder, bmps = make_batch(convert, samples, work)
    out = os.path.join(work, "out")

    # Both given the same names, relative to the folder they run in (gm puts
    # a name's folders under its output directory).
    def ours():
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        return wall([convert, "--jobs", str(cores), "--to", "png", "--dir", out] + bmps,
                    cwd=folder)

    def theirs():
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        return wall(["gm", "mogrify", "-output-directory", out, "-format", "png"] + bmps,
                    cwd=folder)

    ours()
    theirs()
    times = [(ours(), theirs()) for _ in range(rounds)]
    mine = statistics.median(t[0] for t in times)
    peer = statistics.median(t[1] for t in times)
    ratio = mine / peer
    print("Batch of %d 320x200 BMPs to PNG (median of %d, wall clock, %d cores):"
          % (BATCH_FILES, rounds, cores))
    print("  pixscope-convert --jobs %d %6.3f s   gm mogrify -format png %6.3f s   %.2fx"
          % (cores, mine, peer, ratio))
    goal = "met" if ratio <= BATCH_GOAL else "MISSED"
    if cores < 4:
        goal += " (the goal holds on four cores or more)"
    print("  %.2fx (goal <= %.1fx): %s" % (ratio, BATCH_GOAL, goal))
    return ratio


def bench_png_bytes(convert, samples, work):
    ours_total = theirs_total = 0
    print("PNG bytes of the samples against optipng -o2:")
    for name in sorted(os.listdir(samples)):
        if not name.endswith(".raw") and not name.endswith("_grey.jpg"):
            continue
        png = os.path.join(work, name + ".png")
        wall([convert, os.path.join(samples, name), png])
        optimised = os.path.join(work, name + ".opt.png")
        wall(["optipng", "-quiet", "-o2", "-out", optimised, png])
        ours, theirs = os.path.getsize(png), os.path.getsize(optimised)
        ours_total += ours
        theirs_total += theirs
        print("  %-22s %8d   optipng %8d   %.2fx" % (name, ours, theirs, ours / theirs))
    ratio = ours_total / theirs_total
    print("  all %8d   optipng %8d   %.2fx (goal <= %.1fx): %s"
          % (ours_total, theirs_total, ratio, PNG_GOAL, "met" if ratio <= PNG_GOAL else "MISSED"))
    return ratio


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--convert", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    args.convert = os.path.abspath(args.convert)
    install_peers()
    rounds = 3 if args.quick else 15
    with tempfile.TemporaryDirectory(prefix="pixscope-thumbs-bench-") as work:
        thumbnail = bench_thumbnails(args.convert, args.samples, work, rounds)
        batch = bench_batch(args.convert, args.samples, work, 3 if args.quick else 5)
        png = bench_png_bytes(args.convert, args.samples, work)
    print("Ratios: thumbnail %.2fx, batch %.2fx, PNG bytes %.2fx" % (thumbnail, batch, png))
    return 0


if __name__ == "__main__":
    sys.exit(main())
