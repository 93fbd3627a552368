#!/usr/bin/env python3
"""Zoom speed of pixscope-open, side by side with feh, in a 2560x1600 Xvfb of its own.

    zoom_bench.py --pixscope-open PATH [--feh PATH] [--runs N]

Each program is started on one BMP picture and gets one key; the figure is
the time from just before the key event to the first read of the window on
which the picture after the key is all there, read back as screen_bench.py
reads it (XShmGetImage in a tight loop):
  - + (keypad plus, for both) on a 1024x768 picture: pixscope-open from 1x to
    its 2048x1536 window, feh zooming in its own window;
  - + on a 320x200 picture: pixscope-open from 3x to 4x (1280x800);
  - the full-screen toggle (F for both programs) on the 1024x768,
    under openbox (started once the windowed figures are taken): both
    programs ask the window manager for full screen, which needs one that
    honours _NET_WM_STATE.
What each program shows after the key is read once, untimed, before the
runs (pixscope-open's is its own nearest-neighbour zoom, which the
end-to-end tests check pixel by pixel; feh's is its own scaling). Both
programs alternate in the same run.

Set-up: Xvfb as screen_bench.py; feh is installed as browse_bench.py does,
openbox as tools/dev.sh installs it for the tests.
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
from browse_bench import GOAL, ensure_feh  # noqa: E402

SCREEN = (2560, 1600)
# (figure, picture size, pixscope-open's options, its key, feh's key,
#  the window after the key for pixscope-open; feh keeps its window when it
#  zooms, and takes the screen full screen)
CASES = (
    ("+ to 2x, 1024x768", (1024, 768), ["--zoom", "1"], "KP_Add", "KP_Add", (2048, 1536)),
    ("+ to 4x, 320x200", (320, 200), ["--zoom", "3"], "KP_Add", "KP_Add", (1280, 800)),
)
WINDOW_MANAGED_CASES = (
    ("full screen, 1024x768", (1024, 768), ["--zoom", "1"], "f", "f", SCREEN),
)


def make_picture(root, w, h, figure):
    """The picture, alone in a folder of its own (so that its title says 1/1)."""
    folder = os.path.join(root, str(abs(hash(figure))))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"pic{w}x{h}.bmp")
    sb.write_bmp(path, w, h, sb.bench_pixels(w, h), sb.bench_palette())
    return path


class Program:
    """How one program is started and named."""

    def __init__(self, argv, title, size_after):
        self.argv, self.title, self.size_after = argv, title, size_after


def run_once(conn, env, program, size, key, expected=None):
    """Starts the program, waits for its first picture, presses the key.
    Without expected: the frame it settles on (untimed). With it: the ms
    from the key to that frame on screen."""
    process = subprocess.Popen(program.argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        w, h = size
        before = sb.wait_for_stable(conn, program.title, w, h, "the first picture")
        sb.focus_window(conn, program.title)
        pressed = time.monotonic()
        sb.send_key(conn, key, True)
        release = [(pressed + sb.KEY_TAP, lambda: sb.send_key(conn, key, False))]
        if expected is None:
            time.sleep(sb.KEY_TAP)
            sb.send_key(conn, key, False)
            time.sleep(0.5)
            found = sb.find_window(conn, program.title)
            after = found[1:] if found else program.size_after
            frame = sb.wait_for_stable(conn, program.title, *after, "the picture after the key")
            return after, frame, after != size or frame != before
        after, frame, _ = expected
        shown = sb.wait_for_frame(conn, program.title, *after, frame, "after the key",
                                  due=release, process=process)
        return sb.ms(shown - pressed)
    finally:
        process.send_signal(signal.SIGTERM)
        sb.end_process(process)


def plan_cases(conn, env, root, binary, feh, cases):
    """Each case's two programs and what each shows after its key (untimed)."""
    plans = []
    for figure, size, options, our_key, feh_key, after in cases:
        path = make_picture(root, *size, figure)
        name = os.path.basename(path)
        ours = Program([binary, *options, path], f"{name} (1/1) - PIXSCOPE".encode(), after)
        theirs = Program([feh, "--title", sb.FEH_TITLE.decode(), path], sb.FEH_TITLE,
                         SCREEN if after == SCREEN else size)
        expected = (run_once(conn, env, ours, ours_size(size, options), our_key),
                    run_once(conn, env, theirs, size, feh_key))
        plans.append((figure, size, options, (ours, our_key), (theirs, feh_key), expected))
    return plans


def time_cases(conn, env, plans, runs, results):
    for run in range(runs):
        print(f"run {run + 1} of {runs}", file=sys.stderr, flush=True)
        for figure, size, options, (ours, our_key), (theirs, feh_key), expected in plans:
            times = results.setdefault(figure, ([], []))
            if not all(e[2] for e in expected):
                continue  # a key that changes nothing on screen has no time
            times[0].append(run_once(conn, env, ours, ours_size(size, options), our_key,
                                     expected[0]))
            times[1].append(run_once(conn, env, theirs, size, feh_key, expected[1]))


def start_openbox(env):
    """openbox on the bench's screen, once it has taken the root window."""
    if shutil.which("openbox") is None:
        raise SystemExit("needs openbox (apt-get install openbox)")
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + sb.TIMEOUT
    while "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
            text=True).stdout:
        if time.monotonic() > deadline or wm.poll() is not None:
            raise SystemExit("openbox did not start")
        time.sleep(0.05)
    return wm


def report(results, runs):
    print(f"\nmedians of {runs} runs, ms; min..max in brackets\n")
    header = f"{'figure':28} {'pixscope-open':>22} {'feh':>22} {'ratio':>6}  goal"
    print(header)
    print("-" * len(header))
    for figure, (ours, theirs) in results.items():
        if not ours:
            print(f"{figure:28} (a program's key changed nothing on screen: not timed)")
            continue
        cells = [f"{statistics.median(v):.1f} [{min(v):.1f}..{max(v):.1f}]"
                 for v in (ours, theirs)]
        ratio = statistics.median(ours) / statistics.median(theirs)
        print(f"{figure:28} {cells[0]:>22} {cells[1]:>22} {ratio:6.2f}  <= {GOAL} x feh")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pixscope-open", required=True, help="the pixscope-open binary")
    parser.add_argument("--feh", default="feh")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    feh = ensure_feh(args.feh)
    binary = os.path.abspath(args.pixscope_open)
    root = tempfile.mkdtemp(prefix="pixscope-zoom-bench-")
    # The shared segment of every read is the screen's size.
    sb.XVFB_SCREEN = f"{SCREEN[0]}x{SCREEN[1]}x24"
    xvfb, display = sb.start_xvfb(sb.TIMEOUT, screen=sb.XVFB_SCREEN)
    conn = None
    wm = None
    try:
        env = dict(os.environ, DISPLAY=display, HOME=root, XDG_CONFIG_HOME=root)
        conn = sb.open_x(display)
        sb.park_pointer(conn)
        results = {}
        time_cases(conn, env, plan_cases(conn, env, root, binary, feh, CASES), args.runs,
                   results)
        wm = start_openbox(env)
        time_cases(conn, env, plan_cases(conn, env, root, binary, feh, WINDOW_MANAGED_CASES),
                   args.runs, results)
        report(results, args.runs)
    finally:
        if wm is not None:
            wm.terminate()
            wm.wait()
        if conn is not None:
            sb.close_x(conn)
        xvfb.terminate()
        sb.end_process(xvfb)
        shutil.rmtree(root, ignore_errors=True)


def ours_size(size, options):
    """pixscope-open's window before the key: the picture at --zoom N."""
    factor = int(options[options.index("--zoom") + 1])
    return size[0] * factor, size[1] * factor


if __name__ == "__main__":
    main()
