#!/usr/bin/env python3
"""Stepping speed of pixscope-open, side by side with feh, in an Xvfb of its own.

    browse_bench.py --pixscope-open PATH [--feh PATH] [--runs N]

Each program is started on a folder of two pictures of the same size and
format, shows the first, and gets its next-picture key (Right, for both):
the figure is the time from just before the key event to the first read of
the window on which the second picture is all there, read back as
screen_bench.py reads it (XShmGetImage in a tight loop). RAW, BMP and JPEG,
at 1024x768 and 320x200; both programs in the same run, alternating. feh
cannot read our RAW files: it steps between PPMs of the same pixels.

Set-up: Xvfb, cjpeg and djpeg as screen_bench.py; feh is installed here with
apt-get when it is missing and we are root (else it says what to install).
A benchmark, run by hand; never a test.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_bench as sb  # noqa: E402

GOAL = 1.3  # at most this many times feh's


def ensure_feh(feh):
    if shutil.which(feh):
        return shutil.which(feh)
    if os.geteuid() == 0 and shutil.which("apt-get"):
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "feh"],
                       check=True, stdout=subprocess.DEVNULL)
    if not shutil.which(feh):
        sys.exit("browse_bench: feh is needed (apt-get install feh)")
    return shutil.which(feh)


def other_pixels(pixels):
    """A second picture of the same size: the pixels' indices turned round."""
    return bytes(255 - p for p in pixels)


def make_pair(root, w, h):
    """For each format: (folder for pixscope-open, its second file's name,
    files for feh, frame of the second picture for each program)."""
    pal = sb.bench_palette()
    on_screen = [tuple(sb.expand6(c) for c in e) for e in pal]
    in_file = [tuple(c << 2 for c in e) for e in pal]
    second = sb.bench_pixels(w, h)
    first = other_pixels(second)
    sets = {}
    for fmt in sb.FORMATS:
        folder = os.path.join(root, f"{fmt}{w}x{h}")
        feh_dir = os.path.join(root, f"feh{fmt}{w}x{h}")
        os.makedirs(folder)
        os.makedirs(feh_dir)
        ours, theirs = [], []
        for name, pixels in (("a", first), ("b", second)):
            rgb = sb.rgb_of(pixels, in_file)
            ppm = os.path.join(feh_dir, name + ".ppm")
            sb.write_ppm(ppm, w, h, rgb)
            if fmt == "RAW":
                path = os.path.join(folder, name + ".raw")
                sb.write_raw(path, w, h, pixels, pal)
                ours.append(path)
                theirs.append(ppm)
            elif fmt == "BMP":
                path = os.path.join(folder, name + ".bmp")
                sb.write_bmp(path, w, h, pixels, pal)
                ours.append(path)
                theirs.append(path)
            else:
                path = os.path.join(folder, name + ".jpg")
                subprocess.run(["cjpeg", "-quality", sb.JPEG_QUALITY, "-outfile", path, ppm],
                               check=True)
                ours.append(path)
                theirs.append(path)
        b_ours = ours[1]
        if fmt == "JPEG":
            decoded = subprocess.run(["djpeg", "-nosmooth", "-pnm", b_ours], check=True,
                                     capture_output=True).stdout
            quantized = subprocess.run(["djpeg", "-colors", "256", "-bmp", b_ours], check=True,
                                       capture_output=True).stdout
            q_pixels, q_pal8 = sb.read_bmp8(quantized)
            q_screen = [tuple(sb.expand6(c * 63 // 255) for c in e) for e in q_pal8]
            ours_frame = sb.frame_of(w, h, q_pixels, q_screen)
            feh_frame = sb.frame_of_rgb(w, h, sb.read_ppm(decoded)[2])
        else:
            ours_frame = sb.frame_of(w, h, second, on_screen)
            feh_frame = sb.frame_of_rgb(w, h, sb.rgb_of(second, in_file))
        sets[fmt] = (ours, theirs, ours_frame, feh_frame)
    return sets


def press_right(conn, title, w, h, expected, what, process):
    pressed = time.monotonic()
    sb.send_key(conn, "Right", True)
    shown = sb.wait_for_frame(conn, title, w, h, expected, what, process=process,
                              due=[(pressed + sb.KEY_TAP, lambda: sb.send_key(conn, "Right",
                                                                               False))])
    return sb.ms(shown - pressed)


def open_run(conn, env, binary, w, h, files, frame, fmt):
    first = os.path.basename(files[0])
    second = os.path.basename(files[1])
    # At 1:1, as feh shows them: the figure is the step, not the zoom.
    process = subprocess.Popen([binary, "--zoom", "1", files[0]], env=env,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        first_title = f"{first} (1/2) - PIXSCOPE".encode()
        sb.wait_for_stable(conn, first_title, w, h, f"pixscope-open's {fmt} first picture")
        sb.focus_window(conn, first_title)
        return press_right(conn, f"{second} (2/2) - PIXSCOPE".encode(), w, h, frame,
                           f"pixscope-open's {fmt} second picture", process)
    finally:
        process.send_signal(signal.SIGTERM)
        sb.end_process(process)


def feh_run(conn, env, feh, w, h, files, frame, fmt):
    process = subprocess.Popen([feh, "--title", sb.FEH_TITLE.decode(), *files], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        sb.wait_for_stable(conn, sb.FEH_TITLE, w, h, f"feh's {fmt} first picture")
        sb.focus_window(conn, sb.FEH_TITLE)
        return press_right(conn, sb.FEH_TITLE, w, h, frame, f"feh's {fmt} second picture",
                           process)
    finally:
        process.send_signal(signal.SIGTERM)
        sb.end_process(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pixscope-open", required=True, help="the pixscope-open binary")
    parser.add_argument("--feh", default="feh")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    feh = ensure_feh(args.feh)
    for tool in ("Xvfb", "cjpeg", "djpeg"):
        if shutil.which(tool) is None:
            sys.exit(f"browse_bench: {tool} is needed")
    binary = os.path.abspath(args.pixscope_open)
    root = tempfile.mkdtemp(prefix="pixscope-browse-bench-")
    xvfb, display = sb.start_xvfb(sb.TIMEOUT)
    conn = None
    results = {}
    try:
        env = dict(os.environ, DISPLAY=display, HOME=root, XDG_CONFIG_HOME=root)
        pairs = {(w, h): make_pair(root, w, h) for w, h in sb.SIZES}
        conn = sb.open_x(display)
        sb.park_pointer(conn)
        for run in range(args.runs):
            print(f"run {run + 1} of {args.runs}", file=sys.stderr, flush=True)
            for (w, h), sets in pairs.items():
                for fmt, (ours, theirs, ours_frame, feh_frame) in sets.items():
                    figure = f"Right to next, {fmt} {w}x{h}"
                    results.setdefault(figure, ([], []))
                    results[figure][0].append(open_run(conn, env, binary, w, h, ours,
                                                       ours_frame, fmt))
                    results[figure][1].append(feh_run(conn, env, feh, w, h, theirs,
                                                      feh_frame, fmt))
        print(f"\nmedians of {args.runs} runs, ms; min..max in brackets\n")
        header = f"{'figure':32} {'pixscope-open':>22} {'feh':>22} {'ratio':>6}  goal"
        print(header)
        print("-" * len(header))
        for figure, (ours, theirs) in results.items():
            cells = [f"{statistics.median(v):.1f} [{min(v):.1f}..{max(v):.1f}]"
                     for v in (ours, theirs)]
            ratio = statistics.median(ours) / statistics.median(theirs)
            print(f"{figure:32} {cells[0]:>22} {cells[1]:>22} {ratio:6.2f}  <= {GOAL} x feh")
    finally:
        if conn is not None:
            sb.close_x(conn)
        xvfb.terminate()
        sb.end_process(xvfb)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
