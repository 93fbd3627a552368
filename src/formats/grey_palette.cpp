/* The grey form of a palette: what the viewer shows after G and what its
 * saves and the converter's --grey write; and the same grey of a true-colour
 * pixel, for the converter's --grey of a file it keeps in its own colours. */
#include "formats.h"

/* The luma weights of ITU-R BT.601, the ones JPEG's YCbCr uses too, each the
 * double nearest to its decimal (the JPEG writer's grey has weights of its
 * own). */
static const double GREY_WEIGHT_R = 0.299;
static const double GREY_WEIGHT_G = 0.587;
static const double GREY_WEIGHT_B = 0.114;

/* Allegro's palette components run from 0 to 63. */
static const unsigned char MOST_COMPONENT = 63;

static unsigned char limited(unsigned char v)
{
   return v > MOST_COMPONENT ? MOST_COMPONENT : v;
}

void limit_palette(const RGB *in, RGB *out)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      out[i] = in[i];
      out[i].r = limited(in[i].r);
      out[i].g = limited(in[i].g);
      out[i].b = limited(in[i].b);
   }
}

/* grey_term:
 *  One weighted component, rounded half up on its own.
 */
static int grey_term(double weight, int component)
{
   // NOLINTNEXTLINE(bugprone-incorrect-roundings): rounding half up is meant
   return static_cast<int>(weight * component + 0.5);
}

/* grey_level:
 *  Each term is rounded separately, never the sum, as the viewer always has:
 *  so a few grey levels move by one (32 becomes 33), which the tests pin.
 *  The terms of 255, 255, 255 add up to 255, so 8-bit samples stay 8-bit.
 */
int grey_level(int r, int g, int b)
{
   return grey_term(GREY_WEIGHT_R, r) + grey_term(GREY_WEIGHT_G, g) + grey_term(GREY_WEIGHT_B, b);
}

/* make_grey_palette:
 *  Writes r, g and b of every entry of grey_pal with the grey level of the same
 *  entry of image_pal. The filler byte is left alone.
 */
void make_grey_palette(const RGB *image_pal, RGB *grey_pal)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      const RGB &c = image_pal[i];
      const int grey = grey_level(c.r, c.g, c.b);
      grey_pal[i].r = grey_pal[i].g = grey_pal[i].b = static_cast<unsigned char>(grey);
   }
}

/* turn_picture_grey:
 *  Each palette entry of a palette picture, or each pixel of a true-colour
 *  one, its grey level.
 */
void turn_picture_grey(FILE_PICTURE *picture)
{
   if (bitmap_color_depth(picture->bmp) != 8) {
      turn_pixels_grey(picture->bmp);
      return;
   }
   for (FILE_COLOUR &c : picture->pal) {
      const unsigned char level = static_cast<unsigned char>(grey_level(c.r, c.g, c.b));
      c = FILE_COLOUR{level, level, level};
   }
}
