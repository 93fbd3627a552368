/* EXIF orientation: how a camera's JPEG says it was held, and the picture
 * turned to stand that way.
 *
 * The APP1 marker holds "Exif\0\0" and then a small TIFF file: a byte-order
 * mark ("II" little-endian, "MM" big-endian), 42, the offset of the first
 * directory (IFD0), and there a count of 12-byte entries. Orientation is tag
 * 0x0112, one value that sits in the entry itself: a SHORT as the standard
 * has it, or a LONG or SLONG as some writers give it, which ImageMagick and
 * gdk-pixbuf honour too. Offsets count from
 * the TIFF header, and a file may give any of them: every one is checked
 * against the bytes there are, and only IFD0 is walked, once.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats.h"

static const unsigned char EXIF_HEADER[] = {'E', 'x', 'i', 'f', 0, 0};
static const size_t TIFF_HEADER_SIZE = 8;
static const unsigned TIFF_MAGIC = 42;
static const size_t ENTRY_SIZE = 12;
static const unsigned ORIENTATION_TAG = 0x0112;
static const unsigned SHORT_TYPE = 3;
static const unsigned LONG_TYPE = 4;
static const unsigned SLONG_TYPE = 9;
static const int UPRIGHT = 1;
static const int MOST_ORIENTATION = 8;

/* The TIFF part, in its byte order. */
struct TIFF_BYTES {
   const unsigned char *data;
   size_t size;
   int big_endian;
};

static unsigned tiff16(const TIFF_BYTES *t, size_t at)
{
   const unsigned char *p = t->data + at;
   return t->big_endian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
}

static uint32_t tiff32(const TIFF_BYTES *t, size_t at)
{
   const uint32_t high = tiff16(t, at), low = tiff16(t, at + 2);
   return t->big_endian ? (high << 16) | low : high | (low << 16);
}

/* orientation_value:
 *  The orientation an entry of the tag holds, or UPRIGHT for one of
 *  another type, of more values than one, or outside 1 to 8 (a negative
 *  SLONG among them).
 */
static int orientation_value(const TIFF_BYTES *t, size_t at)
{
   const unsigned type = tiff16(t, at + 2);
   if (tiff32(t, at + 4) != 1)
      return UPRIGHT;
   uint32_t v = 0;
   if (type == SHORT_TYPE)
      v = tiff16(t, at + 8);
   else if (type == LONG_TYPE || type == SLONG_TYPE)
      v = tiff32(t, at + 8);
   return v >= 1 && v <= MOST_ORIENTATION ? static_cast<int>(v) : UPRIGHT;
}

int exif_orientation(const unsigned char *data, size_t size)
{
   if (!data || size < sizeof EXIF_HEADER + TIFF_HEADER_SIZE ||
       memcmp(data, EXIF_HEADER, sizeof EXIF_HEADER) != 0)
      return UPRIGHT;
   TIFF_BYTES t = {data + sizeof EXIF_HEADER, size - sizeof EXIF_HEADER, 0};
   if (t.data[0] == 'M' && t.data[1] == 'M')
      t.big_endian = 1;
   else if (t.data[0] != 'I' || t.data[1] != 'I')
      return UPRIGHT;
   if (tiff16(&t, 2) != TIFF_MAGIC)
      return UPRIGHT;
   const uint32_t ifd = tiff32(&t, 4);
   if (ifd < TIFF_HEADER_SIZE || ifd > t.size - 2)
      return UPRIGHT;
   const size_t entries = tiff16(&t, ifd);
   const size_t room = (t.size - ifd - 2) / ENTRY_SIZE;
   for (size_t i = 0; i < entries && i < room; i++) {
      const size_t at = ifd + 2 + i * ENTRY_SIZE;
      if (tiff16(&t, at) != ORIENTATION_TAG)
         continue;
      return orientation_value(&t, at);
   }
   return UPRIGHT;
}

/* source_pixel:
 *  Which pixel of the stored w x h picture lands at (x, y) of the upright
 *  one. Orientations 5 to 8 swap the sides: the upright picture is h x w.
 */
static void source_pixel(int orientation, int w, int h, int x, int y, int *sx, int *sy)
{
   switch (orientation) {
   case 2: /* mirrored left to right */
      *sx = w - 1 - x, *sy = y;
      break;
   case 3: /* turned half round */
      *sx = w - 1 - x, *sy = h - 1 - y;
      break;
   case 4: /* mirrored top to bottom */
      *sx = x, *sy = h - 1 - y;
      break;
   case 5: /* mirrored along the main diagonal */
      *sx = y, *sy = x;
      break;
   case 6: /* stored turned left: turn it a quarter clockwise */
      *sx = y, *sy = h - 1 - x;
      break;
   case 7: /* mirrored along the other diagonal */
      *sx = w - 1 - y, *sy = h - 1 - x;
      break;
   case 8: /* stored turned right: turn it a quarter anticlockwise */
      *sx = w - 1 - y, *sy = x;
      break;
   default:
      *sx = x, *sy = y;
      break;
   }
}

int orient_rgb_image(RGB_IMAGE *image, int orientation)
{
   if (orientation <= UPRIGHT || orientation > MOST_ORIENTATION || !image->samples)
      return 0;
   const int w = image->w, h = image->h;
   const int swapped = orientation >= 5;
   const int out_w = swapped ? h : w, out_h = swapped ? w : h;
   const size_t total =
      static_cast<size_t>(RGB_SAMPLES) * static_cast<size_t>(w) * static_cast<size_t>(h);
   unsigned char *out = static_cast<unsigned char *>(malloc(total));
   if (!out)
      return 1;
   for (int y = 0; y < out_h; y++) {
      for (int x = 0; x < out_w; x++) {
         int sx, sy;
         source_pixel(orientation, w, h, x, y, &sx, &sy);
         const size_t from = RGB_SAMPLES * (static_cast<size_t>(sy) * w + sx);
         const size_t to = RGB_SAMPLES * (static_cast<size_t>(y) * out_w + x);
         memcpy(out + to, image->samples + from, RGB_SAMPLES);
      }
   }
   free(image->samples);
   image->samples = out;
   image->w = out_w;
   image->h = out_h;
   return 0;
}
