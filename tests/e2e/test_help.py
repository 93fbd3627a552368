"""The help overlay: F1 draws 16 outlined lines over the image in palette
entries 159 (outline) and 164 (text), and F1 again restores the image."""

import time
import unittest

from harness import (FONT_H, FONT_W, KEY_HOLD, TITLE_TEXT, BLACK, Image, ViewerTest, focus,
                     grey_palette, hold, learn_glyphs, misdrawn_characters, render,
                     render_image, screen_colour, show, stays, text_cells, wait_for,
                     wait_for_screen, wait_for_title, write_bmp, xdotool)

HELP_LINES = (
    " ",
    " ",
    "=*= PIXSCOPE Keys =*=",
    " ",
    "G - Change image to greyscale",
    "R - Revert to colour",
    "J - Save image as JPEG",
    "B - Save image as BMP",
    "P - Save image as PCX",
    "D - Delete an image",
    "C - Copy an image",
    "F1 - Toggle this help blurb",
    "ESC - Load a new image",
    " ",
)
CREDIT_LINES = (14, 15)  # their wording is ours to choose: only checked for ink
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


def read_overlay(screen, image, screen_size, glyphs):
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
        n = len(HELP_LINES[i]) if i < len(HELP_LINES) else None
        if dy >= FONT_H or i > 15:
            return f"text at ({x}, {y}) lies between the lines"
        if n is not None and not text_cells(n, cx)[0] <= x < text_cells(n, cx)[1]:
            return f"text at ({x}, {y}) lies outside line {i}"
    is_text = lambda c: c == text_colour
    for i, line in enumerate(HELP_LINES):
        drawn = misdrawn_characters(screen, LINE_PITCH * i, line, cx, is_text, glyphs)
        if drawn:
            return f"line {i} {line!r}: characters {drawn} are not drawn right"
        if line.strip() and not any(y // LINE_PITCH == i for _, y in text):
            return f"line {i} is missing"
    for i in CREDIT_LINES:
        xs = [x for x, y in text if y // LINE_PITCH == i]
        if not xs or abs((min(xs) + max(xs) + 1) - 2 * cx) > FONT_W:
            return f"credit line {i} is missing or not centred"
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
        title = wait_for_title(viewer)
        glyphs = learn_glyphs(title, TITLE_TEXT, lambda c: c == BLACK)
        size = screen_size or (w, h)
        plain = show(viewer, "help.bmp", image, size)
        return viewer, image, size, plain, glyphs

    def wait_for_overlay(self, viewer, image, size, glyphs):
        found = {}

        def check(screen):
            result = read_overlay(screen, image, size, glyphs)
            if isinstance(result, str):
                return result
            found["indices"] = result
            return True

        wait_for(viewer, check, "the help overlay")
        return found["indices"]

    def test_f1_shows_the_overlay_on_release_and_again_removes_it(self):
        for w, h, size in ((320, 200, None), (1024, 768, None), (640, 400, (640, 480))):
            with self.subTest(size=(w, h)):
                viewer, image, size, plain, glyphs = self.start_with(w, h, size)
                focus(viewer)
                xdotool(viewer.server, "keydown", "F1")
                stays(viewer, plain, "the image while F1 is held")
                xdotool(viewer.server, "keyup", "F1")
                self.wait_for_overlay(viewer, image, size, glyphs)
                hold(viewer, "F1")
                wait_for_screen(viewer, plain, "the image restored by F1")
                stays(viewer, plain, "the image restored by F1")

    def test_g_and_r_change_the_overlay_with_the_palette(self):
        viewer, image, size, plain, glyphs = self.start_with(640, 480)
        grey = grey_palette(image.pal)
        hold(viewer, "F1")
        indices = self.wait_for_overlay(viewer, image, size, glyphs)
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
        viewer, image, size, plain, glyphs = self.start_with(320, 200)
        focus(viewer)
        xdotool(viewer.server, "keydown", "F1")
        time.sleep(KEY_HOLD)
        for key in ("g", "Escape"):
            xdotool(viewer.server, "keydown", key)
            time.sleep(KEY_HOLD)
            xdotool(viewer.server, "keyup", key)
        stays(viewer, plain, "the image while F1 is held")
        xdotool(viewer.server, "keyup", "F1")
        self.wait_for_overlay(viewer, image, size, glyphs)
        hold(viewer, "F1")
        wait_for_screen(viewer, plain, "the image restored by F1")

    def test_help_shown_is_carried_into_the_next_turn(self):
        """The turn ends with the overlay on: the next image comes up plain,
        its first F1 only redraws it, the second shows the overlay."""
        viewer, image, size, plain, glyphs = self.start_with(320, 200)
        hold(viewer, "F1")
        self.wait_for_overlay(viewer, image, size, glyphs)
        hold(viewer, "Escape")
        show(viewer, "help.bmp", image)
        stays(viewer, plain, "the next image, without an overlay")
        hold(viewer, "F1")
        stays(viewer, plain, "the image after the first F1 of the turn")
        hold(viewer, "F1")
        self.wait_for_overlay(viewer, image, size, glyphs)


if __name__ == "__main__":
    unittest.main()
