/* The PCX header, judged once for the check, the rewriting and the size
 * reader, so that a file is refused for the same reason whichever meets it
 * first. The bits and planes a file may have are those netpbm's pcxtoppm
 * reads; bytes_per_line may be odd, as ppmtopcx and ImageMagick write it. */
#include <cerrno>
#include <cstdio>

#include "byte_order.h"
#include "formats_internal.h"
#include "pcx_layout.h"
#include "signatures.h"

/* The pairs of bits per pixel and planes of the layouts read. */
static const struct {
   int bits, planes;
} PCX_LAYOUTS[] = {
   {1, 1}, {2, 1}, {4, 1}, {8, 1}, {1, 2}, {1, 3}, {1, 4}, {8, 3}, {8, 4},
};

static int layout_is_read(int bits, int planes)
{
   for (const auto &layout : PCX_LAYOUTS) {
      if (layout.bits == bits && layout.planes == planes)
         return 1;
   }
   return 0;
}

static const char *plural(int64_t n)
{
   return n == 1 ? "" : "s";
}

/* sizes_are_sound:
 *  A window of at least one pixel and at most MOST_IMAGE_PIXELS; rows that
 *  hold the width; and the rows as stored, bytes_per_line wide, within
 *  MOST_IMAGE_PIXELS too, which bounds the work of a huge bytes_per_line and
 *  keeps Allegro's int arithmetic in range at any depth.
 */
static int sizes_are_sound(const PCX_HEADER *h, REASON *reason)
{
   if (h->width <= 0 || h->height <= 0 || h->width * h->height > MOST_IMAGE_PIXELS) {
      refuse_claimed_size(reason, h->width, h->height);
      return 0;
   }
   if (h->bytes_per_line * 8 < h->width * h->bits) {
      refuse(reason, "bytes per line %lld is too few for %lld pixels of %d bit%s",
             static_cast<long long>(h->bytes_per_line), static_cast<long long>(h->width), h->bits,
             plural(h->bits));
      return 0;
   }
   if (h->bytes_per_line * h->height > MOST_IMAGE_PIXELS) {
      refuse_claimed_rows(reason, h->height, h->bytes_per_line);
      return 0;
   }
   return 1;
}

/* A file that does not begin as a PCX does is none; one that does and ends
 * within the header is one cut short. */
static int header_begins(const unsigned char *data, size_t size, REASON *reason)
{
   if (size == 0 || data[0] != PCX_SIGNATURE[0]) {
      refuse_not_format(reason, "PCX");
      return 0;
   }
   if (size < PCX_HEADER_SIZE) {
      refuse_ends_in(reason, "header");
      return 0;
   }
   return 1;
}

int read_pcx_header(const unsigned char *data, size_t size, PCX_HEADER *header, REASON *reason)
{
   if (!header_begins(data, size, reason))
      return 0;
   header->encoding = data[PCX_ENCODING_AT];
   header->bits = data[PCX_BITS_AT];
   header->planes = data[PCX_PLANES_AT];
   header->width =
      static_cast<int64_t>(get_le16(data + PCX_XMAX_AT)) - get_le16(data + PCX_XMIN_AT) + 1;
   header->height =
      static_cast<int64_t>(get_le16(data + PCX_YMAX_AT)) - get_le16(data + PCX_YMIN_AT) + 1;
   header->bytes_per_line = get_le16(data + PCX_BYTES_PER_LINE_AT);
   if (header->encoding != PCX_UNCOMPRESSED && header->encoding != PCX_RLE) {
      refuse_layout(reason, "PCX encoding %d", header->encoding);
      return 0;
   }
   if (!layout_is_read(header->bits, header->planes)) {
      refuse_layout(reason, "PCX with %d plane%s of %d bit%s", header->planes,
                    plural(header->planes), header->bits, plural(header->bits));
      return 0;
   }
   return sizes_are_sound(header, reason);
}

int pcx_is_allegro_layout(const PCX_HEADER *header)
{
   return header->encoding == PCX_RLE && header->bits == 8 &&
          (header->planes == 1 || header->planes == 3);
}

/* read_pcx_size:
 *  The window the header claims, whatever its layout, for the viewer to
 *  judge before a pixel is decoded; -1 for a file that cannot be read or
 *  does not begin with a PCX header.
 */
int read_pcx_size(const char *filename, int *w, int *h, REASON *reason)
{
   FILE *f = fopen(filename, "rb");
   if (!f) {
      refuse_errno(reason, errno);
      return -1;
   }
   unsigned char head[PCX_HEADER_SIZE];
   const size_t n = fread(head, 1, sizeof head, f);
   fclose(f);
   if (!header_begins(head, n, reason))
      return -1;
   *w = static_cast<int>(get_le16(head + PCX_XMAX_AT)) -
        static_cast<int>(get_le16(head + PCX_XMIN_AT)) + 1;
   *h = static_cast<int>(get_le16(head + PCX_YMAX_AT)) -
        static_cast<int>(get_le16(head + PCX_YMIN_AT)) + 1;
   return 0;
}
