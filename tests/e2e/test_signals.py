"""Ended from outside: SIGTERM, SIGINT and SIGHUP while an image is shown,
while a file selector waits and in the middle of a save or a copy end the
viewer quickly and cleanly (its window gone, no temporary or partial file left,
a file being replaced through a file beside it intact) and by the signal
itself, as a parent sees it (a shell: 128 + its number). A signal ignored when
the viewer starts stays ignored. Writers are held in the middle by FIFOs that
the test feeds, or does not drain, as it pleases."""

import fcntl
import os
import resource
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import harness
from screens import WHITE
from texts import (BMP_MESSAGE, COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE,
                   COPY_SOURCE_LINES, COPY_SOURCE_MESSAGE, PCX_MESSAGE)
from xsession import find_window

SOURCE = "shot_320x200.pcx"
LARGER_SOURCE = "shot_640x480.pcx"
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)
# By design the end takes at most about 0.8 s (the main thread's grace, then
# Allegro's shutdown, each bounded); measured 16 to 370 ms. The test allows
# twice a second so that a loaded machine (the sanitizer build, two cores)
# does not fail it, and still tells an end by design from a hang.
END_BOUND = 2.0
PIPE_FILLED = 65536  # bytes a pipe holds before its writer waits
COPY_FEED = 40000  # more than the copy reads at once, so that some is written
TEMPORARY_PREFIX = ".pixscope-"


def no_core_file():
    """SIGQUIT's default action leaves a core file, where the limit allows."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def pipe_filled(fd):
    """Bytes waiting in the pipe behind a read end."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


class SignalTest(harness.ViewerTest):
    def setUp(self):
        super().setUp()
        self.image = self.sample(SOURCE)
        self.fds = []

    def tearDown(self):
        super().tearDown()
        for fd in self.fds:
            os.close(fd)

    def start_ignoring(self, ignored):
        """The viewer started with signals ignored, as a shell starts a
        background job."""
        self.finish_viewers()

        def ignore():
            no_core_file()
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)

        out_dir = tempfile.mkdtemp(prefix="pixscope-out-")
        out_path, err_path = os.path.join(out_dir, "stdout"), os.path.join(out_dir, "stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen([harness.BIN], cwd=self.dir,
                                       env=harness.x_env(self.server), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, preexec_fn=ignore)
        viewer = harness.Viewer(self.server, self.dir, process, out_path, err_path)
        self.viewers.append(viewer)
        return viewer

    def assert_ended_by(self, viewer, sig, sent):
        """The viewer ended by the signal's default action, in time, with
        nothing printed and its window gone."""
        status, out, err = harness.wait_for_exit(viewer)
        took = time.monotonic() - sent
        self.assertEqual((status, out, err), (-sig, "", ""),
                         f"ended by status {status} after {took:.2f} s")
        self.assertLess(took, END_BOUND)
        deadline = time.monotonic() + harness.TIMEOUT
        while find_window(viewer.server) is not None:
            self.assertLess(time.monotonic(), deadline, "the window stays")
            time.sleep(harness.POLL_INTERVAL)

    def temporaries(self):
        return [n for n in os.listdir(self.dir) if n.startswith(TEMPORARY_PREFIX)]

    def wait_until(self, viewer, condition, what):
        deadline = time.monotonic() + harness.TIMEOUT
        while not condition():
            if time.monotonic() > deadline or not harness.viewer_running(viewer):
                raise AssertionError(f"never {what}")
            time.sleep(harness.POLL_INTERVAL)

    # The stages: each brings a fresh viewer to the moment of the signal
    # and returns a check of the files afterwards.

    def stage_image_shown(self, viewer):
        harness.show(viewer, SOURCE, self.image)
        return lambda: None

    def stage_load_selector(self, viewer):
        harness.wait_for_title(viewer)
        return lambda: None

    def stage_save_selector(self, viewer):
        harness.show(viewer, SOURCE, self.image)
        harness.hold(viewer, "p")
        harness.wait_for_desktop(viewer, WHITE, (), PCX_MESSAGE)
        return lambda: None

    def stage_mid_save_into_a_fifo(self, viewer):
        """A BMP written into a FIFO whose reader never reads: the writer
        waits once the pipe is full. The FIFO is written in place and stays."""
        os.mkfifo(self.path("held.bmp"))
        self.fds.append(os.open(self.path("held.bmp"), os.O_RDONLY | os.O_NONBLOCK))
        big = self.sample(LARGER_SOURCE)  # more than the pipe holds
        harness.show(viewer, LARGER_SOURCE, big)
        harness.hold(viewer, "b")
        harness.wait_for_desktop(viewer, WHITE, (), BMP_MESSAGE)
        harness.choose_file(viewer, "held.bmp", erase=self.save_erase(LARGER_SOURCE, "b"))
        self.wait_until(viewer, lambda: pipe_filled(self.fds[-1]) >= PIPE_FILLED,
                        "filled the pipe")
        return lambda: self.assertTrue(os.path.exists(self.path("held.bmp")))

    def copy_from_a_fifo(self, viewer, destination):
        """A copy whose source is a FIFO fed part of its bytes and held open:
        the copy waits for the rest with the part written."""
        os.mkfifo(self.path("feed.pcx"))
        feed = os.open(self.path("feed.pcx"), os.O_RDWR)
        self.fds.append(feed)
        os.write(feed, b"\x0a" * COPY_FEED)
        harness.show(viewer, SOURCE, self.image)
        harness.hold(viewer, "c")
        harness.wait_for_desktop(viewer, WHITE, COPY_SOURCE_LINES, COPY_SOURCE_MESSAGE)
        harness.choose_file(viewer, "feed.pcx", erase=len(SOURCE))
        harness.wait_for_desktop(viewer, WHITE, COPY_DESTINATION_LINES,
                                 COPY_DESTINATION_MESSAGE)
        harness.choose_file(viewer, destination)

    def stage_mid_copy_over_a_file(self, viewer):
        """The destination exists: the copy goes to a file beside it, which
        must go, and the destination stays as it was."""
        old = self.read_file(SOURCE)
        self.copy_from_a_fifo(viewer, SOURCE)
        self.wait_until(viewer, lambda: any(os.path.getsize(self.path(n)) > 0
                                            for n in self.temporaries()),
                        "wrote into a file beside the destination")

        def check():
            self.assertEqual(self.temporaries(), [])
            self.assert_bytes(SOURCE, old)
        return check

    def stage_mid_copy_to_a_new_name(self, viewer):
        self.copy_from_a_fifo(viewer, "new.pcx")
        self.wait_until(viewer, lambda: os.path.exists(self.path("new.pcx")) and
                        os.path.getsize(self.path("new.pcx")) > 0, "wrote into the new file")

        def check():
            self.assertFalse(os.path.exists(self.path("new.pcx")), "the partial copy stays")
            self.assertEqual(self.temporaries(), [])
        return check

    def test_each_signal_at_each_stage(self):
        stages = (self.stage_image_shown, self.stage_load_selector, self.stage_save_selector,
                  self.stage_mid_save_into_a_fifo, self.stage_mid_copy_over_a_file,
                  self.stage_mid_copy_to_a_new_name)
        for stage in stages:
            for sig in ENDING_SIGNALS:
                with self.subTest(stage=stage.__name__, signal=sig.name):
                    for name in os.listdir(self.dir):
                        os.remove(self.path(name))
                    for fd in self.fds:
                        os.close(fd)
                    self.fds = []
                    self.sample(SOURCE)
                    viewer = self.start(preexec_fn=no_core_file)
                    check_files = stage(viewer)
                    viewer.process.send_signal(sig)
                    self.assert_ended_by(viewer, sig, time.monotonic())
                    check_files()

    def test_a_signal_ignored_at_start_stays_ignored(self):
        """Each ending signal, ignored at start: sent while the image is shown
        and while a selector waits, it changes nothing; the viewer goes on and
        ends as ever."""
        for sig in ENDING_SIGNALS:
            with self.subTest(signal=sig.name):
                viewer = self.start_ignoring((sig,))
                expected = harness.show(viewer, SOURCE, self.image)
                viewer.process.send_signal(sig)
                harness.stays(viewer, expected, f"the image after {sig.name}")
                harness.hold(viewer, "Escape")
                harness.wait_for_title(viewer)
                viewer.process.send_signal(sig)
                time.sleep(harness.QUIET_TIME)
                self.assertTrue(harness.viewer_running(viewer), f"ended by {sig.name}")
                harness.show(viewer, SOURCE, self.image)
                harness.hold(viewer, "Escape")
                harness.cancel_selector(viewer)
                status, out, err = harness.wait_for_exit(viewer)
                self.assertEqual((status, out, err), (0, "", ""))


class ServerGone(harness.ViewerTest):
    def test_the_x_server_gone(self):
        """The X server killed while an image is shown, with SIGTERM at the
        same moment and without: the viewer still ends at once, by the signal
        when one came, else with status 1 and one line; never by a crash or
        a deadlock in Allegro's shutdown."""
        image = self.sample(SOURCE)
        for with_signal in (True, False):
            with self.subTest(with_signal=with_signal):
                server = harness.start_xserver()
                try:
                    viewer = harness.start_viewer(server, self.dir)
                    harness.show(viewer, SOURCE, image)
                    server.process.kill()
                    if with_signal:
                        viewer.process.send_signal(signal.SIGTERM)
                    sent = time.monotonic()
                    status, out, err = harness.wait_for_exit(viewer)
                    self.assertLess(time.monotonic() - sent, END_BOUND)
                    if with_signal:
                        self.assertEqual((status, out, err), (-signal.SIGTERM, "", ""))
                    else:
                        self.assertEqual((status, out), (1, ""))
                        self.assertRegex(err, r"^pixscope: lost the connection to the X "
                                              r"display :\d+\n$")
                finally:
                    harness.stop_xserver(server)


if __name__ == "__main__":
    unittest.main()
