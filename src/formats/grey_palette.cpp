/* The grey form of a palette: what the viewer shows after G and what its
 * saves and the converter's --grey write. */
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
static int grey_term(double weight, unsigned char component)
{
   // NOLINTNEXTLINE(bugprone-incorrect-roundings): rounding half up is meant
   return static_cast<int>(weight * component + 0.5);
}

/* make_grey_palette:
 *  Writes r, g and b of every entry of grey_pal with the grey level of the same
 *  entry of image_pal. Each term is rounded separately, never the sum, as the
 *  viewer always has: so a few grey levels move by one (32 becomes 33), which
 *  the tests pin. The filler byte is left alone.
 */
void make_grey_palette(const RGB *image_pal, RGB *grey_pal)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      const RGB &c = image_pal[i];
      const int grey = grey_term(GREY_WEIGHT_R, c.r) + grey_term(GREY_WEIGHT_G, c.g) +
                       grey_term(GREY_WEIGHT_B, c.b);
      grey_pal[i].r = grey_pal[i].g = grey_pal[i].b = static_cast<unsigned char>(grey);
   }
}
