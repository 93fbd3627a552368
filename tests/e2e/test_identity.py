"""Saves over files that a rename would change, made by the viewer running as
an unprivileged user (nobody, through setpriv; the tests need root to set that
up): a file with another hard link, another user's file (also in a sticky
folder, as the system's temporary folder is) are written in place; the user's
own file keeps its ACL and extended attributes through the file beside it; and
a file the user may not write (another's, or their own read-only one) is
reported, not replaced, by a save or a copy.

The viewer and the sanitizer build's leak suppressions are run from copies in
a folder that nobody may read, as the clone itself may lie in a folder that
only root may enter."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from failure_line import wait_for_title_after
from images import read_pcx
from screens import WHITE, render_image
from texts import (COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE, COPY_FAILURE,
                   COPY_SOURCE_LINES, COPY_SOURCE_MESSAGE, PCX_MESSAGE, SAVE_FAILURE)

SOURCE = "shot_320x200.pcx"
NOBODY = 65534
SOMEONE_ELSE = 4321
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--")
NOTE = b"taken on the test bench"


def attribute(path, name):
    try:
        return os.getxattr(path, name)
    except OSError:
        return None


def readable_copies(env, folder):
    """The viewer, and the leak suppressions that LSAN_OPTIONS names, copied
    into folder for any user to read; env then names the copy."""
    viewer = os.path.join(folder, "pixscope")
    shutil.copy2(harness.BIN, viewer)
    os.chmod(viewer, 0o755)
    options = []
    for option in env.get("LSAN_OPTIONS", "").split(":"):
        key, _, value = option.partition("=")
        if key == "suppressions" and value:
            copy = os.path.join(folder, os.path.basename(value))
            shutil.copyfile(value, copy)
            os.chmod(copy, 0o644)
            option = f"{key}={copy}"
        options.append(option)
    if "LSAN_OPTIONS" in env:
        env["LSAN_OPTIONS"] = ":".join(options)
    return viewer


@unittest.skipUnless(os.geteuid() == 0, "becoming an unprivileged user needs root")
class UnprivilegedSaves(harness.ViewerTest):
    def setUp(self):
        super().setUp()
        missing = [tool for tool in ("setpriv", "setfacl") if shutil.which(tool) is None]
        if missing:
            self.fail("the identity tests need " + ", ".join(missing) +
                      " (tools/dev.sh installs them)")
        self.public = tempfile.mkdtemp(prefix="pixscope-public-")
        os.chmod(self.public, 0o755)
        self.addCleanup(shutil.rmtree, self.public, ignore_errors=True)

    def start_as_nobody(self):
        out_dir = tempfile.mkdtemp(prefix="pixscope-out-")
        out_path, err_path = os.path.join(out_dir, "stdout"), os.path.join(out_dir, "stderr")
        env = harness.x_env(self.server)
        env["HOME"] = self.dir
        viewer_copy = readable_copies(env, self.public)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen([*AS_NOBODY, viewer_copy], cwd=self.dir, env=env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        viewer = harness.Viewer(self.server, self.dir, process, out_path, err_path)
        self.viewers.append(viewer)
        return viewer

    def make_file(self, name, uid, mode, data=b"old bytes"):
        self.write_file(name, data)
        os.chown(self.path(name), uid, uid)
        os.chmod(self.path(name), mode)

    def run_cases(self, folder_mode):
        os.chmod(self.root, 0o755)
        self.dir = os.path.join(self.root, "work")
        os.mkdir(self.dir)
        os.chmod(self.dir, folder_mode)
        image = self.sample(SOURCE)
        saved = None
        self.make_file("linked.pcx", NOBODY, 0o644)
        os.link(self.path("linked.pcx"), self.path("other_name.pcx"))
        self.make_file("theirs.pcx", SOMEONE_ELSE, 0o666)
        self.make_file("mine.pcx", NOBODY, 0o640)
        subprocess.run(["setfacl", "-m", f"u:{SOMEONE_ELSE}:rw-", self.path("mine.pcx")],
                       check=True)
        os.setxattr(self.path("mine.pcx"), "user.pixscope.note", NOTE)
        acl = attribute(self.path("mine.pcx"), "system.posix_acl_access")
        self.make_file("theirs_read_only.pcx", SOMEONE_ELSE, 0o644)
        self.make_file("mine_read_only.pcx", NOBODY, 0o444)
        viewer = self.start_as_nobody()
        # (name, written in place, failure)
        cases = (("linked.pcx", True, None), ("theirs.pcx", True, None), ("mine.pcx", False, None),
                 ("theirs_read_only.pcx", True,
                  SAVE_FAILURE % (self.path("theirs_read_only.pcx"), "Permission denied")),
                 ("mine_read_only.pcx", True,
                  SAVE_FAILURE % (self.path("mine_read_only.pcx"), "Permission denied")))
        failure = None
        for name, in_place, expected_failure in cases:
            with self.subTest(name=name):
                before = os.stat(self.path(name))
                wait_for_title_after(viewer, failure)
                harness.choose_file(viewer, SOURCE)
                harness.wait_for_screen(viewer, render_image(image), "the image")
                harness.hold(viewer, "p")
                harness.wait_for_desktop(viewer, WHITE, (), PCX_MESSAGE)
                harness.choose_file(viewer, name, erase=self.save_erase(SOURCE, "p"))
                failure = expected_failure
                wait_for_title_after(viewer, failure)
                after = os.stat(self.path(name))
                self.assertEqual((after.st_ino == before.st_ino), in_place, "written in place")
                self.assertEqual((after.st_uid, after.st_gid, after.st_mode, after.st_nlink),
                                 (before.st_uid, before.st_gid, before.st_mode, before.st_nlink))
                if failure:
                    self.assert_bytes(name, b"old bytes")
                    continue
                if saved is None:
                    saved = self.read_file(name)
                    self.assertEqual(read_pcx(self.path(name)).pixels, image.pixels)
                self.assert_bytes(name, saved)
        self.copy_onto(viewer, failure, image, "mine_read_only.pcx")
        self.assert_bytes("mine_read_only.pcx", b"old bytes")
        self.assert_bytes("other_name.pcx", saved)
        self.assertEqual(attribute(self.path("mine.pcx"), "system.posix_acl_access"), acl)
        self.assertEqual(attribute(self.path("mine.pcx"), "user.pixscope.note"), NOTE)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted([SOURCE, "linked.pcx", "other_name.pcx", "theirs.pcx", "mine.pcx",
                                 "theirs_read_only.pcx", "mine_read_only.pcx"]),
                         "a file left beside one")

    def copy_onto(self, viewer, failure, image, name):
        """C from the source onto a file that nobody may not write: refused."""
        wait_for_title_after(viewer, failure)
        before = os.stat(self.path(name))
        harness.choose_file(viewer, SOURCE)
        harness.wait_for_screen(viewer, render_image(image), "the image")
        harness.hold(viewer, "c")
        harness.wait_for_desktop(viewer, WHITE, COPY_SOURCE_LINES, COPY_SOURCE_MESSAGE)
        harness.choose_file(viewer, None)
        harness.wait_for_desktop(viewer, WHITE, COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE)
        harness.choose_file(viewer, name)
        wait_for_title_after(viewer, COPY_FAILURE % (self.path(SOURCE), self.path(name),
                                                     "Permission denied"))
        after = os.stat(self.path(name))
        self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))

    def test_in_a_plain_folder(self):
        self.run_cases(0o777)

    def test_in_a_sticky_folder(self):
        self.run_cases(0o1777)


if __name__ == "__main__":
    unittest.main()
