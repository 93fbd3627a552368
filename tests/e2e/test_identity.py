"""Saves over files that a rename would change, made by the viewer running as
an unprivileged user (nobody, through setpriv; the tests need root to set that
up): a file with another hard link, another user's file (also in a sticky
folder, as the system's temporary folder is) are written in place; the user's
own file keeps its ACL and extended attributes through the file beside it; and
a file the user may not write is reported, not replaced."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from failure_line import wait_for_title_after
from images import read_pcx
from screens import WHITE, render_image
from texts import PCX_MESSAGE, SAVE_FAILURE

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


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv") and shutil.which("setfacl"),
                     "becoming an unprivileged user needs root, setpriv and setfacl")
class UnprivilegedSaves(harness.ViewerTest):
    def start_as_nobody(self):
        out_dir = tempfile.mkdtemp(prefix="pixscope-out-")
        out_path, err_path = os.path.join(out_dir, "stdout"), os.path.join(out_dir, "stderr")
        env = harness.x_env(self.server)
        env["HOME"] = self.dir
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen([*AS_NOBODY, harness.BIN], cwd=self.dir, env=env,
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
        viewer = self.start_as_nobody()
        # (name, written in place, failure)
        cases = (("linked.pcx", True, None), ("theirs.pcx", True, None), ("mine.pcx", False, None),
                 ("theirs_read_only.pcx", True,
                  SAVE_FAILURE % (self.path("theirs_read_only.pcx"), "Permission denied")))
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
        self.assert_bytes("other_name.pcx", saved)
        self.assertEqual(attribute(self.path("mine.pcx"), "system.posix_acl_access"), acl)
        self.assertEqual(attribute(self.path("mine.pcx"), "user.pixscope.note"), NOTE)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted([SOURCE, "linked.pcx", "other_name.pcx", "theirs.pcx", "mine.pcx",
                                 "theirs_read_only.pcx"]), "a file left beside one")

    def test_in_a_plain_folder(self):
        self.run_cases(0o777)

    def test_in_a_sticky_folder(self):
        self.run_cases(0o1777)


if __name__ == "__main__":
    unittest.main()
