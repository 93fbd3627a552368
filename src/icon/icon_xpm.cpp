/* The icon as XPM data. An X window's icon (WM_HINTS) is a pixmap with a
 * one-bit mask, and XPM is the form Allegro's X11 driver makes it from, so
 * the drawing's alpha becomes "None" below half opacity.
 */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "icon.h"

/* The characters that name a colour: printable, and neither quote nor
 * backslash, so each line is also a valid C string in an .xpm file. */
static const char COLOUR_CHARS[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
static const int COLOUR_CHAR_COUNT = static_cast<int>(sizeof COLOUR_CHARS - 1);
static const unsigned long TRANSPARENT_KEY = 0x1000000UL; /* beside every RGB value */
static const int HEADER_SIZE = 48;                        /* "W H COLOURS CHARS" */
static const int COLOUR_SPEC_SIZE = 12;                   /* " c #RRGGBB" or " c None" */

/* XPM_LAYOUT:
 *  The icon's pixels as colour numbers, and what the text needs.
 */
struct XPM_LAYOUT {
   std::vector<int> pixel_colour;   /* per pixel, rows top first */
   std::vector<unsigned long> keys; /* per colour: RGB, or TRANSPARENT_KEY */
   int chars_per_pixel;
};

/* pixel_key:
 *  What an RGBA pixel shows in the XPM: its RGB, or transparency.
 */
static unsigned long pixel_key(const unsigned char *px)
{
   if (px[3] < ICON_OPAQUE_FROM)
      return TRANSPARENT_KEY;
   return (static_cast<unsigned long>(px[0]) << 16) | (static_cast<unsigned long>(px[1]) << 8) |
          px[2];
}

/* lay_out_colours:
 *  Numbers the icon's colours in the order they first appear, and finds how
 *  many characters a pixel needs to name them all.
 */
static void lay_out_colours(const std::vector<unsigned char> &rgba, XPM_LAYOUT *layout)
{
   std::map<unsigned long, int> numbers;
   const size_t pixels = rgba.size() / 4;
   layout->pixel_colour.resize(pixels);
   for (size_t i = 0; i < pixels; i++) {
      const unsigned long key = pixel_key(&rgba[i * 4]);
      const auto found = numbers.emplace(key, static_cast<int>(layout->keys.size()));
      if (found.second)
         layout->keys.push_back(key);
      layout->pixel_colour[i] = found.first->second;
   }
   layout->chars_per_pixel = 1;
   for (long names = COLOUR_CHAR_COUNT; names < static_cast<long>(layout->keys.size());
        names *= COLOUR_CHAR_COUNT)
      layout->chars_per_pixel++;
}

/* put_colour_name:
 *  The characters that name colour number n, most significant first.
 */
static char *put_colour_name(char *out, int n, int chars_per_pixel)
{
   for (int i = chars_per_pixel - 1; i >= 0; i--) {
      out[i] = COLOUR_CHARS[n % COLOUR_CHAR_COUNT];
      n /= COLOUR_CHAR_COUNT;
   }
   return out + chars_per_pixel;
}

/* fill_xpm:
 *  Writes the lines into the block: the pointers first, then their text.
 */
static void fill_xpm(char **lines, int size, const XPM_LAYOUT &layout)
{
   const int colours = static_cast<int>(layout.keys.size());
   const int cpp = layout.chars_per_pixel;
   char *text = reinterpret_cast<char *>(lines + 1 + colours + size);
   lines[0] = text;
   text += snprintf(text, HEADER_SIZE, "%d %d %d %d", size, size, colours, cpp) + 1;
   for (int c = 0; c < colours; c++) {
      lines[1 + c] = text;
      text = put_colour_name(text, c, cpp);
      const unsigned long key = layout.keys[static_cast<size_t>(c)];
      if (key == TRANSPARENT_KEY)
         text += snprintf(text, COLOUR_SPEC_SIZE, " c None") + 1;
      else
         text += snprintf(text, COLOUR_SPEC_SIZE, " c #%06lX", key) + 1;
   }
   size_t pixel = 0;
   for (int y = 0; y < size; y++) {
      lines[1 + colours + y] = text;
      for (int x = 0; x < size; x++)
         text = put_colour_name(text, layout.pixel_colour[pixel++], cpp);
      *text++ = '\0';
   }
}

/* make_icon_xpm:
 *  The icon drawn at that size, as XPM lines in one block from malloc.
 */
char **make_icon_xpm(int size)
{
   if (size < ICON_MIN_SIZE || size > ICON_MAX_SIZE)
      return nullptr;
   std::vector<unsigned char> rgba(static_cast<size_t>(size) * size * 4);
   draw_icon(size, rgba.data());
   XPM_LAYOUT layout;
   lay_out_colours(rgba, &layout);

   const size_t line_count = 1 + layout.keys.size() + static_cast<size_t>(size);
   const size_t cpp = static_cast<size_t>(layout.chars_per_pixel);
   const size_t text_size = HEADER_SIZE + layout.keys.size() * (cpp + COLOUR_SPEC_SIZE) +
                            static_cast<size_t>(size) * (cpp * static_cast<size_t>(size) + 1);
   char **lines = static_cast<char **>(malloc(line_count * sizeof(char *) + text_size));
   if (lines)
      fill_xpm(lines, size, layout);
   return lines;
}
