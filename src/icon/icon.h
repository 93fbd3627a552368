/* PIXSCOPE's icon, drawn from its shapes: the installed icons (make_icon
 * writes them as PNG files at build time) and the icon of the viewer's
 * windows (as XPM data, which Allegro's X11 driver takes) come from the same
 * drawing. Nothing here knows of Allegro or of a file.
 */
#ifndef PIXSCOPE_ICON_H
#define PIXSCOPE_ICON_H

/* The sizes the drawing is made for, in pixels a side. */
constexpr int ICON_MIN_SIZE = 8;
constexpr int ICON_MAX_SIZE = 512;

/* The alpha from which a pixel is drawn where an icon has only a one-bit
 * mask (an X window's WM_HINTS icon). */
constexpr unsigned char ICON_OPAQUE_FROM = 128;

/* icon_drawing.cpp: size x size RGBA pixels into rgba (size * size * 4
 * bytes), 8 bits a sample, not premultiplied, rows top first. */
void draw_icon(int size, unsigned char *rgba);

/* icon_xpm.cpp: the icon of that size as XPM data, the array of strings that
 * an .xpm file spells out: pixels at least half opaque keep their colour, the
 * others are transparent. One block from malloc (release it with free), or
 * NULL when the size is outside the drawing's or there is no memory. */
char **make_icon_xpm(int size);

#endif
