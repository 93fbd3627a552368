"""Drives the real pixscope binary in an Xvfb of its own and reads the window
back: starting and ending the viewer, waiting for what it shows, its keys and
its file selectors, and the test case that gives each test a fresh working
directory.

Everything here is Python's standard library plus the X tools of xsession.
The binary and the sample images come from the environment that CTest sets
(settings).
"""

import dataclasses
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from images import read_image
from screens import (WHITE, check_desktop_lines, difference, render_image, selector_message_problem,
                     selector_visible, write_ppm)
from settings import ARTIFACTS, BIN, DUMP_GLYPHS, POLL_INTERVAL, SAMPLES, TIMEOUT
from texts import (COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE, COPY_SOURCE_LINES,
                   COPY_SOURCE_MESSAGE, LOAD_MESSAGE, OPEN_ERROR, OPEN_ERROR_STDERR, TITLE_LINES)
from xsession import (XServer, capture, find_window, missing_tools, press_close_button,
                      start_xserver, stop_xserver, x_env, xdotool)

# The view loop reads held keys, so a key is held about this long.
KEY_HOLD = 0.15
# How long a viewer may take to end once its window is closed.
CLOSE_TIMEOUT = TIMEOUT / 2
# How long a screen must stay as it is to count as "nothing happened".
QUIET_TIME = 0.6

# Every key the tests press.
TEST_KEYS = ("F1", "Escape", "g", "r", "j", "b", "p", "d", "c")

# The save commands' keys and the extensions they save under.
SAVE_EXTENSIONS = {"j": "jpg", "b": "bmp", "p": "pcx"}

# The screens of the viewer: image size, and the screen it is shown on.
MODES = (
    ((320, 200), (320, 200)),
    ((320, 400), (320, 400)),
    ((640, 480), (640, 480)),
    ((800, 600), (800, 600)),
    ((1024, 768), (1024, 768)),
    ((320, 150), (320, 200)),
    ((640, 400), (640, 480)),
)


@dataclasses.dataclass
class Viewer:
    server: XServer
    cwd: str
    process: subprocess.Popen
    stdout_path: str
    stderr_path: str
    result: tuple = None  # (status, stdout, stderr) once it has ended


def start_viewer(server, cwd, env=None, preexec_fn=None):
    """pixscope with its working directory in cwd; its output goes to files.
    preexec_fn runs in the child before the viewer starts (limits, say)."""
    out_path = os.path.join(tempfile.mkdtemp(prefix="pixscope-out-"), "stdout")
    err_path = os.path.join(os.path.dirname(out_path), "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen([BIN], cwd=cwd, env=env or x_env(server),
                                   stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err, preexec_fn=preexec_fn)
    return Viewer(server, cwd, process, out_path, err_path)


def viewer_running(viewer):
    return viewer.process.poll() is None


def wait_for_exit(viewer, timeout=None):
    """(status, stdout, stderr) of the ended viewer."""
    if viewer.result is None:
        try:
            status = viewer.process.wait(timeout=timeout or TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("pixscope did not end in time") from None
        with open(viewer.stdout_path, "rb") as f:
            out = f.read().decode(errors="replace")
        with open(viewer.stderr_path, "rb") as f:
            err = f.read().decode(errors="replace")
        shutil.rmtree(os.path.dirname(viewer.stdout_path), ignore_errors=True)
        viewer.result = (status, out, err)
    return viewer.result


def kill_viewer(viewer):
    """Ends the viewer at once; its result is kept for wait_for_exit."""
    if viewer_running(viewer):
        viewer.process.kill()
    wait_for_exit(viewer)


def finish_viewer(viewer):
    """Ends a viewer that a test leaves running the way a user would, with
    the window's close button, so that every run ends through the program's
    own exit (where the sanitizer build checks for leaks). Returns what went
    wrong: a viewer that had ended unseen, that does not end, or that ends
    with a status other than 0, with anything on its standard output or with
    a sanitizer's report."""
    if not viewer_running(viewer):
        unseen = viewer.result is None
        status, _, err = wait_for_exit(viewer)
        kill_viewer(viewer)
        # An end that the test did not wait for is one it did not expect.
        return [f"pixscope ended by itself with status {status}: {err[-1500:]!r}"] if unseen else []
    try:
        press_close_button(viewer.server)
        status, out, err = wait_for_exit(viewer, CLOSE_TIMEOUT)
    except Exception:  # no window to close, or no end in time
        kill_viewer(viewer)
        return ["pixscope did not end when its window was closed"]
    kill_viewer(viewer)
    if status != 0 or out or "Sanitizer" in err or "runtime error" in err:
        return [f"closing the window ended pixscope with status {status}, stdout {out!r}, "
                f"stderr {err[-1500:]!r}"]
    return []


def save_artifact(name, screen):
    if ARTIFACTS and screen is not None:
        os.makedirs(ARTIFACTS, exist_ok=True)
        write_ppm(os.path.join(ARTIFACTS, name + ".ppm"), screen)


def wait_for(viewer, check, what, timeout=None):
    """Polls the window until check(screen) is true; returns that screen.
    check may also return a string, which counts as false and says why."""
    deadline = time.monotonic() + (timeout or TIMEOUT)
    last, why = None, "no window"
    while True:
        screen = capture(viewer.server)
        verdict = check(screen) if screen is not None else "no window"
        if verdict is True:
            return screen
        last = screen if screen is not None else last
        why = verdict if isinstance(verdict, str) else why
        if not viewer_running(viewer):
            status, out, err = wait_for_exit(viewer)
            raise AssertionError(f"waiting for {what}: pixscope ended with status {status}; "
                                 f"stdout {out!r}, stderr {err[-500:]!r}")
        if time.monotonic() > deadline:
            save_artifact(what.replace(" ", "_"), last)
            raise AssertionError(f"timed out waiting for {what}: {why}")
        time.sleep(POLL_INTERVAL)


def wait_for_screen(viewer, expected, what):
    """Polls until the window shows exactly the expected screen."""
    def check(screen):
        problem = difference(screen, expected)
        return True if problem is None else problem
    return wait_for(viewer, check, what)


def wait_for_size(viewer, w, h):
    return wait_for(viewer, lambda s: (s.w, s.h) == (w, h) or f"window is {s.w}x{s.h}",
                    f"a {w}x{h} window")


def stays(viewer, expected, what, duration=QUIET_TIME):
    """Asserts that the window keeps showing the expected screen for a while."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        problem = difference(capture(viewer.server), expected)
        if problem:
            raise AssertionError(f"{what}: {problem}")
        time.sleep(POLL_INTERVAL)


def wait_for_selector(viewer, what="the file selector"):
    """Waits until a file selector is fully drawn: its box is on screen and
    the screen has stopped changing. Keys typed before that are dropped."""
    deadline = time.monotonic() + TIMEOUT
    first = wait_for(viewer, lambda s: selector_visible(s) or "no selector box", what)
    while True:
        time.sleep(POLL_INTERVAL)
        again = wait_for(viewer, lambda s: selector_visible(s) or "no selector box", what)
        if difference(again, first) is None:
            return again
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} does not stop changing")
        first = again


def focus(viewer):
    """Gives the window the keyboard focus. There is no window manager, and
    every mode change loses the focus, so this runs before any key."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        window = find_window(viewer.server)
        if window and xdotool(viewer.server, "windowfocus", "--sync", window,
                              check=False).returncode == 0:
            return window
        if time.monotonic() > deadline or not viewer_running(viewer):
            raise AssertionError("cannot focus the viewer's window")
        time.sleep(POLL_INTERVAL)


def hold(viewer, *keys, duration=KEY_HOLD):
    """Presses keys together, holds them, and releases them together."""
    focus(viewer)
    xdotool(viewer.server, "keydown", "--delay", "0", *keys)
    time.sleep(duration)
    xdotool(viewer.server, "keyup", "--delay", "0", *keys)


def hold_in_one_pass(viewer, *keys):
    """Makes the view loop see keys held in the same pass: they go down while
    F1 is held (the loop tests nothing else then), and F1 is released last.
    Releasing F1 toggles the help overlay first."""
    focus(viewer)
    xdotool(viewer.server, "keydown", "F1")
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keydown", "--delay", "0", *keys)
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keyup", "F1")
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keyup", "--delay", "0", *keys)


def hold_until_f1(viewer, *keys):
    """Holds keys, then F1 as well; the keys are released while F1 is held
    (the loop tests nothing else then) and F1 last. So the last pass that saw
    the keys saw them all together: none is seen without the others. Releasing
    F1 toggles the help overlay."""
    focus(viewer)
    xdotool(viewer.server, "keydown", "--delay", "0", *keys)
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keydown", "F1")
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keyup", "--delay", "0", *keys)
    time.sleep(KEY_HOLD)
    xdotool(viewer.server, "keyup", "F1")


def type_text(viewer, text):
    focus(viewer)
    xdotool(viewer.server, "type", "--delay", "20", text)


def press(viewer, *keys):
    focus(viewer)
    xdotool(viewer.server, "key", "--delay", "20", *keys)


def choose_file(viewer, name, erase=0):
    """In a selector once it is drawn: erases characters at the end of the
    name field, types name and confirms with Enter."""
    wait_for_selector(viewer)
    if erase:
        press(viewer, *["BackSpace"] * erase)
    if name:
        type_text(viewer, name)
    press(viewer, "Return")


def press_ok(viewer):
    """Presses the selector's OK button, whatever its name field holds (Enter
    in the field would open a directory instead): Tab moves the focus to the
    file list, Tab again to OK, and Enter presses it."""
    wait_for_selector(viewer)
    press(viewer, "Tab", "Tab", "Return")


def cancel_selector(viewer):
    wait_for_selector(viewer)
    press(viewer, "Escape")


def save_start_name(directory, source, key):
    """The name that the save command's selector starts on, for a source in
    directory: the source's with the command's extension in place of its own
    (or added), or "" where that names the source's own file."""
    folder, base = os.path.split(os.path.join(directory, source))
    stem = base.rsplit(".", 1)[0] if "." in base else base
    name = f"{stem}.{SAVE_EXTENSIONS[key]}"
    path = os.path.join(folder, name)
    if os.path.exists(path) and os.path.samefile(path, os.path.join(folder, base)):
        return ""
    return name


# --- the desktop screens ------------------------------------------------------


def desktop_problem(screen, background, lines, message):
    """None for a 640x480 desktop screen of that background with the lines
    (y, text) centred in black and a selector showing the message, every text
    glyph by glyph as Allegro draws it; else what is wrong."""
    if not selector_visible(screen):
        return "no selector on a 640x480 screen"
    problems = check_desktop_lines(screen, background, lines)
    if problems:
        return "not the expected screen: " + "; ".join(problems)
    return selector_message_problem(screen, message)


def wait_for_desktop(viewer, background, lines, message):
    """Waits for a command's desktop screen with its selector fully drawn."""
    wait_for(viewer, lambda s: desktop_problem(s, background, lines, message) or True,
             f"the selector {message!r}")
    return wait_for_selector(viewer, message)


def wait_for_title(viewer):
    """Waits for the title screen with the load selector, fully drawn."""
    return wait_for_desktop(viewer, WHITE, TITLE_LINES, LOAD_MESSAGE)


def copy_with_c(viewer, destination, source=None, erase=0):
    """From the image on screen: C, its source selector (confirmed at once,
    or source typed after erasing characters) and its destination selector,
    where destination is typed and confirmed."""
    hold(viewer, "c")
    wait_for_desktop(viewer, WHITE, COPY_SOURCE_LINES, COPY_SOURCE_MESSAGE)
    choose_file(viewer, source, erase)
    wait_for_desktop(viewer, WHITE, COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE)
    choose_file(viewer, destination)


def load(viewer, name):
    """From the title screen: loads a file of the working directory."""
    wait_for_title(viewer)
    choose_file(viewer, name)


def show(viewer, name, image, screen_size=None):
    """Loads a file and waits until the window shows the image; returns the
    expected screen."""
    load(viewer, name)
    expected = render_image(image, screen_size)
    wait_for_size(viewer, expected.w, expected.h)
    focus(viewer)
    wait_for_screen(viewer, expected, f"{name} on screen")
    return expected


# --- test cases ---------------------------------------------------------------


class ViewerTest(unittest.TestCase):
    """One Xvfb for the class; each test gets a fresh working directory and
    runs the viewer there. A class sets SCREEN ("WxHxDEPTH") for a screen of
    another size than xsession's."""

    SCREEN = None

    @classmethod
    def setUpClass(cls):
        missing = missing_tools()
        if missing:
            raise RuntimeError("end-to-end tests need " + ", ".join(missing))
        if (not os.access(BIN, os.X_OK) or not os.path.isdir(SAMPLES)
                or not os.access(DUMP_GLYPHS, os.X_OK)):
            raise RuntimeError("set PIXSCOPE_BIN, PIXSCOPE_SAMPLES_DIR and PIXSCOPE_DUMP_GLYPHS")
        cls.server = start_xserver(cls.SCREEN)

    @classmethod
    def tearDownClass(cls):
        stop_xserver(cls.server)

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="pixscope-e2e-"))
        self.dir = self.root  # the viewer's working directory
        self.viewers = []

    def tearDown(self):
        # A test that failed while holding keys must not leave them held for
        # the next one on this server.
        xdotool(self.server, "keyup", *TEST_KEYS, check=False)
        problems = self.finish_viewers()
        shutil.rmtree(self.root, ignore_errors=True)
        if problems:
            self.fail("; ".join(problems))

    def finish_viewers(self):
        """Ends the test's viewers (finish_viewer); returns what went wrong."""
        problems = [p for viewer in self.viewers for p in finish_viewer(viewer)]
        self.viewers = []
        return problems

    def path(self, name):
        return os.path.join(self.dir, name)

    def sample(self, name, as_name=None):
        """Copies a sample image into the working directory; returns it read."""
        shutil.copyfile(os.path.join(SAMPLES, name), self.path(as_name or name))
        return read_image(os.path.join(SAMPLES, name))

    def listing(self):
        """Every file of the working directory, name to bytes."""
        return {name: self.read_file(name) for name in os.listdir(self.dir)}

    def save_erase(self, source, key):
        """How many characters to erase in the save selector's name field
        before typing a name: the name it starts on for the source."""
        return len(save_start_name(self.dir, source, key))

    def write_file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read_file(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assert_bytes(self, name, expected):
        """The file holds exactly these bytes (reported briefly if not)."""
        got = self.read_file(name)
        if got != expected:
            self.fail(f"{name}: {len(got)} bytes, not the {len(expected)} bytes expected"
                      f" (starts {got[:8]!r})")

    def start(self, env=None, preexec_fn=None):
        """Starts the viewer; one from earlier in the test is ended first
        (see finish_viewer), so that the server only ever holds one PIXSCOPE
        window."""
        earlier = self.viewers[-1] if self.viewers else None
        problems = self.finish_viewers()
        if problems:
            raise AssertionError("; ".join(problems))
        deadline = time.monotonic() + TIMEOUT
        while earlier and find_window(earlier.server) is not None:
            if time.monotonic() > deadline:
                raise AssertionError("the window of an ended viewer stays")
            time.sleep(POLL_INTERVAL)
        viewer = start_viewer(self.server, self.dir, env, preexec_fn)
        self.viewers.append(viewer)
        return viewer

    def assert_exit(self, viewer, status, stdout="", stderr_empty=False):
        got_status, out, err = wait_for_exit(viewer)
        self.assertEqual((got_status, out), (status, stdout), f"stderr: {err[-1000:]}")
        if stderr_empty:
            self.assertEqual(err, "")
        return err


class FatalErrorTest(ViewerTest):
    """A viewer that must end with status 1 and one message."""

    def assert_fatal(self, viewer, message, reason=None):
        """Status 1 and the message: alone on standard output, and last on
        standard error. A file that cannot be opened has there the reader's
        reason instead: the one given, or any."""
        err = self.assert_exit(viewer, 1, message)
        open_prefix = OPEN_ERROR.split("%s")[0]
        if not message.startswith(open_prefix):
            self.assertTrue(err.endswith(message), f"standard error: {err[-1000:]!r}")
            return
        path = message[len(open_prefix):-1]
        last = err.splitlines()[-1] if err else ""
        if reason is not None:
            self.assertEqual(last + "\n", OPEN_ERROR_STDERR % (path, reason))
        else:
            start = (OPEN_ERROR_STDERR % (path, "")).rstrip("\n")
            self.assertTrue(last.startswith(start) and len(last) > len(start),
                            f"standard error: {err[-1000:]!r}")

    def expect_fatal(self, name, message, later_turn, reason=None):
        """Loads name (after one image has been shown and left, for a later
        turn); the program must end with status 1 and exactly the message."""
        viewer = self.start()
        if later_turn:
            image = self.sample("shot_320x200.pcx", "first.pcx")
            show(viewer, "first.pcx", image)
            hold(viewer, "Escape")
        load(viewer, name)
        self.assert_fatal(viewer, message % self.path(name), reason)

    def in_both_turns(self, name, message):
        for later_turn in (False, True):
            with self.subTest(later_turn=later_turn):
                self.expect_fatal(name, message, later_turn)
