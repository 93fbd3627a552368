"""The D and C commands: deleting and copying image files."""

import os
import unittest

from failure_line import wait_for_title_after
from harness import (ViewerTest, cancel_selector, choose_file, hold, press, press_ok, show,
                     wait_for_desktop, wait_for_screen, wait_for_title)
from screens import RED, SELECTOR_BOX, WHITE, render_image
from texts import (COPY_DESTINATION_LINES, COPY_DESTINATION_MESSAGE, COPY_FAILURE,
                   COPY_SOURCE_LINES, COPY_SOURCE_MESSAGE, DELETE_FAILURE, DELETE_LINES,
                   DELETE_MESSAGE, SAME_FILE)

# The band of the selector's path field.
PATH_ROWS = (170, 184)

SOURCE = "shot_320x200.pcx"


def path_field(screen):
    """The pixels of the selector's path field, to compare two selectors."""
    left, _, right, _ = SELECTOR_BOX
    return [screen.pixel(x, y) for y in range(*PATH_ROWS) for x in range(left + 2, right - 1)]


class FileCommandTest(ViewerTest):

    def setUp(self):
        super().setUp()
        self.image = self.sample(SOURCE)
        self.sample("shot_640x480.bmp", "other.bmp")
        self.write_file("notes", b"a file without an extension\n")
        self.write_file("notes.raw", b"its neighbour with one\n")


class Delete(FileCommandTest):
    def start_delete(self, viewer, failure=None):
        wait_for_title_after(viewer, failure)
        choose_file(viewer, SOURCE)
        wait_for_screen(viewer, render_image(self.image), f"{SOURCE} on screen")
        hold(viewer, "d")
        wait_for_desktop(viewer, RED, DELETE_LINES, DELETE_MESSAGE)

    def test_confirmed_at_once_deletes_the_shown_image(self):
        """Also when the file is marked read-only."""
        for read_only in (False, True):
            with self.subTest(read_only=read_only):
                self.sample(SOURCE)
                if read_only:
                    os.chmod(self.path(SOURCE), 0o444)
                before = self.listing()
                viewer = self.start()
                self.start_delete(viewer)
                choose_file(viewer, None)
                wait_for_title(viewer)
                del before[SOURCE]
                self.assertEqual(self.listing(), before)

    def test_typed_names(self):
        """A name without an extension deletes exactly that file; a name that
        does not exist (also one deleted just before) changes nothing and is
        reported. Each leads to the title screen."""
        viewer = self.start()
        failure = None
        for typed, exists in (("notes", True), ("missing.pcx", False), ("notes", False)):
            with self.subTest(typed=typed):
                before = self.listing()
                self.start_delete(viewer, failure)
                choose_file(viewer, typed, erase=len(SOURCE))
                failure = None if exists else \
                    DELETE_FAILURE % (self.path(typed), "No such file or directory")
                wait_for_title_after(viewer, failure)
                before.pop(typed, None)
                self.assertEqual(self.listing(), before)

    def test_cancel_and_an_empty_name_delete_nothing(self):
        before = self.listing()
        viewer = self.start()
        for how in ("escape", "empty name"):
            with self.subTest(how=how):
                self.start_delete(viewer)
                if how == "escape":
                    cancel_selector(viewer)
                else:
                    press(viewer, *["BackSpace"] * len(SOURCE))
                    press_ok(viewer)
                wait_for_title(viewer)
                self.assertEqual(self.listing(), before)


class Copy(FileCommandTest):
    def start_copy(self, viewer):
        """Shows the image and starts C; returns the load selector's screen."""
        title = wait_for_title(viewer)
        show(viewer, SOURCE, self.image)
        hold(viewer, "c")
        wait_for_desktop(viewer, WHITE, COPY_SOURCE_LINES, COPY_SOURCE_MESSAGE)
        return title

    def confirm_source(self, viewer, title, source=None):
        """Confirms the source (the shown image, or a typed name); the
        destination selector opens in the working directory, as the load
        selector does."""
        if source is None:
            choose_file(viewer, None)
        else:
            choose_file(viewer, source, erase=len(SOURCE))
        destination = wait_for_desktop(viewer, WHITE, COPY_DESTINATION_LINES,
                                       COPY_DESTINATION_MESSAGE)
        self.assertEqual(path_field(destination), path_field(title),
                         "the destination selector does not start in the working directory")

    def test_copy_is_byte_identical_whatever_the_extensions(self):
        viewer = self.start()
        for source, destination in ((None, "COPY.BMP"), (None, "copy_without_extension"),
                                    ("other.bmp", "other_copy.pcx"), (None, "notes.raw")):
            with self.subTest(source=source, destination=destination):
                before = self.listing()
                title = self.start_copy(viewer)
                self.confirm_source(viewer, title, source)
                choose_file(viewer, destination)
                wait_for_title(viewer)
                before[destination] = before[source or SOURCE]
                self.assertEqual(self.listing(), before)

    def test_copy_onto_itself_leaves_the_file_intact(self):
        before = self.listing()
        inode = os.stat(self.path(SOURCE)).st_ino
        viewer = self.start()
        title = self.start_copy(viewer)
        self.confirm_source(viewer, title)
        choose_file(viewer, SOURCE)
        wait_for_title_after(viewer, COPY_FAILURE % (self.path(SOURCE), self.path(SOURCE),
                                                     SAME_FILE))
        self.assertEqual(self.listing(), before)
        self.assertEqual(os.stat(self.path(SOURCE)).st_ino, inode)

    def test_cancel_copies_nothing(self):
        """ESC at the source, ESC at the destination, OK on an empty
        destination name, and a source that does not exist (which is reported;
        the last case, as the report stays on the next title screen)."""
        before = self.listing()
        viewer = self.start()
        for how in ("source", "destination", "empty destination", "missing source"):
            with self.subTest(how=how):
                title = self.start_copy(viewer)
                if how == "source":
                    cancel_selector(viewer)
                elif how == "missing source":
                    self.confirm_source(viewer, title, "missing.pcx")
                    choose_file(viewer, "copy_of_nothing.pcx")
                else:
                    self.confirm_source(viewer, title)
                    if how == "destination":
                        cancel_selector(viewer)
                    else:
                        press_ok(viewer)
                failure = COPY_FAILURE % (self.path("missing.pcx"),
                                          self.path("copy_of_nothing.pcx"),
                                          "No such file or directory")
                wait_for_title_after(viewer, failure if how == "missing source" else None)
                self.assertEqual(self.listing(), before)


if __name__ == "__main__":
    unittest.main()
