"""The help overlay: F1 draws 16 outlined lines over the image in palette
entries 159 (outline) and 164 (text), and F1 again restores the image."""

import time
import unittest

from harness import KEY_HOLD, ViewerTest, focus, hold, show, stays, wait_for, wait_for_screen
from images import Image, grey_palette, write_bmp
from screens import FONT_H, render, render_image, screen_colour, text_cells, text_problem
from texts import HELP_LINES
from xsession import xdotool

LINE_PITCH = 11
OUTLINE, TEXT = 159, 164
CROSS = ((1, 0), (-1, 0), (0, 1), (0, -1))
OVERLAY_ROWS = LINE_PITCH * 15 + FONT_H + 1


def overlay_palette():
    """A palette whose entries 159 and 164 have colours no other entry has."""
    pal = [((i * 5) % 60, (i * 11) % 60, (i * 3) % 60) for i in range(256)]
    pal[OUTLINE], pal[TEXT] = (63, 63, 0), (0, 63, 63)
    colours = [screen_colour(entry) for entry in pal]
    assert colours.count(colours[OUTLINE]) == 1 and colours.count(colours[TEXT]) == 1
    return pal


def overlay_image(w, h):
    """Diagonal bands over every entry but 159 and 164, so that any pixel in
    their colours was drawn by the overlay."""
    pixels = bytearray((x + 3 * y) % 256 for y in range(h) for x in range(w))
    for i, p in enumerate(pixels):
        if p in (OUTLINE, TEXT):
            pixels[i] = p + 1
    return Image(w, h, bytes(pixels), overlay_palette())


def read_overlay(screen, image, screen_size):
    """Checks an overlay screen over the image; returns the palette indices it
    shows (image with overlay) or a string saying what is wrong."""
    sw, sh = screen_size
    plain = render_image(image, screen_size)
    if (screen.w, screen.h) != (sw, sh):
        return f"window is {screen.w}x{screen.h}"
    text_colour, outline_colour = (screen_colour(image.pal[i]) for i in (TEXT, OUTLINE))
    text, outline = set(), set()
    for y in range(min(OVERLAY_ROWS, sh)):
        row = slice(y * sw, (y + 1) * sw)
        if (screen.r[row], screen.g[row], screen.b[row]) == (plain.r[row], plain.g[row],
                                                             plain.b[row]):
            continue
        for x in range(sw):
            c = screen.pixel(x, y)
            if c == text_colour:
                text.add((x, y))
            elif c == outline_colour:
                outline.add((x, y))
            elif c != plain.pixel(x, y):
                return f"({x}, {y}) is {c}: neither the image nor the overlay"
    below = slice(OVERLAY_ROWS * sw, sw * sh)
    if (screen.r[below], screen.g[below], screen.b[below]) != (plain.r[below], plain.g[below],
                                                               plain.b[below]):
        return "the image is changed below the overlay"
    if not text:
        return "no overlay"
    ringed = {(x + dx, y + dy) for x, y in text for dx, dy in CROSS
              if 0 <= x + dx < sw and 0 <= y + dy < sh} - text
    if outline != ringed:
        return (f"the outline is not the text shifted by one pixel each way: "
                f"{len(outline - ringed)} extra, {len(ringed - outline)} missing")
    cx = image.w // 2
    for x, y in text:
        i, dy = divmod(y, LINE_PITCH)
        if dy >= FONT_H or i >= len(HELP_LINES):
            return f"text at ({x}, {y}) lies between the lines"
        if not text_cells(len(HELP_LINES[i]), cx)[0] <= x < text_cells(len(HELP_LINES[i]), cx)[1]:
            return f"text at ({x}, {y}) lies outside line {i}"
    is_text = lambda c: c == text_colour
    for i, line in enumerate(HELP_LINES):
        problem = text_problem(screen, LINE_PITCH * i, line, cx, is_text)
        if problem:
            return f"help line {i}: {problem}"
    indices = bytearray(sw * sh)
    for y in range(image.h):
        indices[y * sw : y * sw + image.w] = image.pixels[y * image.w : (y + 1) * image.w]
    for x, y in text:
        indices[y * sw + x] = TEXT
    for x, y in outline:
        indices[y * sw + x] = OUTLINE
    return bytes(indices)


class HelpOverlay(ViewerTest):
    def start_with(self, w, h, screen_size=None):
        image = overlay_image(w, h)
        write_bmp(self.path("help.bmp"), image)
        viewer = self.start()
        size = screen_size or (w, h)
        plain = show(viewer, "help.bmp", image, size)
        return viewer, image, size, plain

    def wait_for_overlay(self, viewer, image, size):
        found = {}

        def check(screen):
            result = read_overlay(screen, image, size)
            if isinstance(result, str):
                return result
            found["indices"] = result
            return True

        wait_for(viewer, check, "the help overlay")
        return found["indices"]

    def test_f1_shows_the_overlay_on_release_and_again_removes_it(self):
        for w, h, size in ((320, 200, None), (800, 600, None), (1024, 768, None),
                           (640, 400, (640, 480))):
            with self.subTest(size=(w, h)):
                viewer, image, size, plain = self.start_with(w, h, size)
                focus(viewer)
                xdotool(viewer.server, "keydown", "F1")
                stays(viewer, plain, "the image while F1 is held")
                xdotool(viewer.server, "keyup", "F1")
                self.wait_for_overlay(viewer, image, size)
                hold(viewer, "F1")
                wait_for_screen(viewer, plain, "the image restored by F1")
                stays(viewer, plain, "the image restored by F1")

    def test_g_and_r_change_the_overlay_with_the_palette(self):
        viewer, image, size, plain = self.start_with(640, 480)
        grey = grey_palette(image.pal)
        hold(viewer, "F1")
        indices = self.wait_for_overlay(viewer, image, size)
        hold(viewer, "g")
        wait_for_screen(viewer, render(640, 480, indices, grey), "the overlay in grey")
        hold(viewer, "r")
        wait_for_screen(viewer, render(640, 480, indices, image.pal), "the overlay in colour")
        # Drawn while the grey palette is on: the same entries, shown grey.
        hold(viewer, "F1")
        wait_for_screen(viewer, plain, "the image without the overlay")
        hold(viewer, "g")
        wait_for_screen(viewer, render_image(image, pal=grey), "the image in grey")
        hold(viewer, "F1")
        wait_for_screen(viewer, render(640, 480, indices, grey), "the overlay drawn in grey")
        hold(viewer, "F1")
        wait_for_screen(viewer, render_image(image, pal=grey), "the grey image restored")

    def test_keys_while_f1_is_held_do_nothing(self):
        """G and ESC pressed and released while F1 is held: no grey, no end of
        the turn; the overlay comes up in colour when F1 is released."""
        viewer, image, size, plain = self.start_with(320, 200)
        focus(viewer)
        xdotool(viewer.server, "keydown", "F1")
        time.sleep(KEY_HOLD)
        for key in ("g", "Escape"):
            xdotool(viewer.server, "keydown", key)
            time.sleep(KEY_HOLD)
            xdotool(viewer.server, "keyup", key)
        stays(viewer, plain, "the image while F1 is held")
        xdotool(viewer.server, "keyup", "F1")
        self.wait_for_overlay(viewer, image, size)
        hold(viewer, "F1")
        wait_for_screen(viewer, plain, "the image restored by F1")

    def test_help_shown_is_carried_into_the_next_turn(self):
        """The turn ends with the overlay on: the next image comes up plain,
        its first F1 only redraws it, the second shows the overlay."""
        viewer, image, size, plain = self.start_with(320, 200)
        hold(viewer, "F1")
        self.wait_for_overlay(viewer, image, size)
        hold(viewer, "Escape")
        show(viewer, "help.bmp", image)
        stays(viewer, plain, "the next image, without an overlay")
        hold(viewer, "F1")
        stays(viewer, plain, "the image after the first F1 of the turn")
        hold(viewer, "F1")
        self.wait_for_overlay(viewer, image, size)


if __name__ == "__main__":
    unittest.main()
