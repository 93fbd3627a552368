/* Files read in their own colours, and the pixels of a bitmap of any depth.
 *
 * The viewer runs at 8 bits, and Allegro's colour conversion reduces every
 * true-colour PCX and BMP file to 256 colours as it reads it. Reading at a
 * true-colour depth instead would also expand every 8-bit file, so the depth
 * is chosen per file from its header: 8-bit files come back as the palette
 * pictures the viewer shows, true-colour ones at 24 or 32 bits per pixel.
 * Allegro's colour depth is process-wide; it is set for the one read and put
 * back at once. A plain 8-bit BMP or PCX is taken from its checked bytes
 * without Allegro's reader (index_rows.cpp), to the same bitmap and palette.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmp_layout.h"
#include "byte_order.h"
#include "formats_internal.h"

static const int PALETTE_DEPTH = 8;
static const int TRUE_COLOUR_DEPTH = 24;
static const int WIDE_PIXEL_DEPTH = 32;

/* The header bytes the depth is judged from: a BMP's headers of every form
   with the masks after them, the PCX plane count at 65. */
static const size_t HEAD_BYTES = 256;
static const size_t PCX_BITS_AT = 3;
static const size_t PCX_PLANES_AT = 65;
static const int PCX_TRUE_COLOUR_PLANE_BITS = 8;

/* read_head:
 *  The first bytes of a file, as many as there are up to HEAD_BYTES; 0 when
 *  none can be read (the reader then says why).
 */
static size_t read_head(const char *path, unsigned char *head)
{
   FILE *f = fopen(path, "rb");
   if (!f)
      return 0;
   const size_t n = fread(head, 1, HEAD_BYTES, f);
   fclose(f);
   return n;
}

/* bmp_header_depth:
 *  24 or 32 for a BMP of more than 8 bits a pixel or a picture inside (32
 *  where the file's own pixels are 32 bits, so that nothing is converted),
 *  else 8.
 */
int bmp_header_depth(const unsigned char *head, size_t n)
{
   BMP_HEADER header;
   if (!read_bmp_header(head, n, &header, nullptr))
      return PALETTE_DEPTH;
   if (header.coding == CODING_JPEG || header.coding == CODING_PNG)
      return TRUE_COLOUR_DEPTH;
   if (header.bits <= PALETTE_DEPTH)
      return PALETTE_DEPTH;
   return header.bits == WIDE_PIXEL_DEPTH ? WIDE_PIXEL_DEPTH : TRUE_COLOUR_DEPTH;
}

/* pcx_header_depth:
 *  24 for three or four planes of 8 bits (a four-plane file reaches Allegro
 *  rewritten into three), else 8.
 */
int pcx_header_depth(const unsigned char *head, size_t n)
{
   if (n <= PCX_PLANES_AT || head[PCX_BITS_AT] != PCX_TRUE_COLOUR_PLANE_BITS)
      return PALETTE_DEPTH;
   const int planes = head[PCX_PLANES_AT];
   return planes == 3 || planes == 4 ? TRUE_COLOUR_DEPTH : PALETTE_DEPTH;
}

/* read_at_depth:
 *  One read with Allegro's colour depth set for it.
 */
static BITMAP *read_at_depth(READER_PROC read, const char *path, RGB *pal, int depth,
                             REASON *reason)
{
   const int old_depth = get_color_depth();
   set_color_depth(depth);
   BITMAP *bmp = read(path, pal, reason);
   set_color_depth(old_depth);
   return bmp;
}

/* read_at_header_depth:
 *  A read at the depth that the file's first bytes call for.
 */
static BITMAP *read_at_header_depth(READER_PROC read, int (*depth)(const unsigned char *, size_t),
                                    const char *path, RGB *pal, REASON *reason)
{
   unsigned char head[HEAD_BYTES];
   const size_t n = read_head(path, head);
   return read_at_depth(read, path, pal, depth(head, n), reason);
}

/* read_plain_indices:
 *  A plain 8-bit file as the bitmap Allegro's reader would make of it,
 *  straight from its checked bytes; NULL for every other file.
 */
static BITMAP *read_plain_indices(int (*read)(const char *, INDEX_ROWS *, RGB *), const char *path,
                                  RGB *pal)
{
   INDEX_ROWS rows;
   if (read(path, &rows, pal) != 0)
      return nullptr;
   BITMAP *bmp = bitmap_of_index_rows(&rows);
   destroy_index_rows(&rows);
   return bmp;
}

BITMAP *load_bmp_own_colours(const char *filename, RGB *pal, REASON *reason)
{
   BITMAP *bmp = read_plain_indices(read_bmp_index_rows, filename, pal);
   return bmp ? bmp
              : read_at_header_depth(load_checked_bmp, bmp_header_depth, filename, pal, reason);
}

BITMAP *load_pcx_own_colours(const char *filename, RGB *pal, REASON *reason)
{
   BITMAP *bmp = read_plain_indices(read_pcx_index_rows, filename, pal);
   return bmp ? bmp
              : read_at_header_depth(load_checked_pcx, pcx_header_depth, filename, pal, reason);
}

BITMAP *load_image_own_colours(const IMAGE_FORMAT *format, const char *path, RGB *pal,
                               REASON *reason)
{
   if (format && format->read_own_colours)
      return format->read_own_colours(path, pal, reason);
   return load_image_as(format, path, pal, reason);
}

/* pixel_samples:
 *  The 8-bit R, G, B of one pixel: through the palette at screen values for
 *  an 8-bit bitmap, by Allegro's accessors of the depth for the others.
 */
static void pixel_samples(int depth, int c, const RGB *pal, unsigned char *rgb)
{
   if (depth == PALETTE_DEPTH) {
      const RGB &entry = pal[c];
      rgb[0] = static_cast<unsigned char>(screen_component(entry.r));
      rgb[1] = static_cast<unsigned char>(screen_component(entry.g));
      rgb[2] = static_cast<unsigned char>(screen_component(entry.b));
   } else {
      rgb[0] = static_cast<unsigned char>(getr_depth(depth, c));
      rgb[1] = static_cast<unsigned char>(getg_depth(depth, c));
      rgb[2] = static_cast<unsigned char>(getb_depth(depth, c));
   }
}

int bitmap_to_rgb_image(BITMAP *bmp, const RGB *pal, RGB_IMAGE *image)
{
   image->w = bmp->w;
   image->h = bmp->h;
   image->samples = nullptr;
   if (bmp->w < 1 || bmp->h < 1)
      return 1;
   const size_t stride = static_cast<size_t>(RGB_SAMPLES) * static_cast<size_t>(bmp->w);
   image->samples = static_cast<unsigned char *>(malloc(stride * static_cast<size_t>(bmp->h)));
   if (!image->samples)
      return 1;
   const int depth = bitmap_color_depth(bmp);
   for (int y = 0; y < bmp->h; y++) {
      unsigned char *row = image->samples + stride * static_cast<size_t>(y);
      for (int x = 0; x < bmp->w; x++)
         pixel_samples(depth, getpixel(bmp, x, y), pal, row + RGB_SAMPLES * x);
   }
   return 0;
}

void turn_pixels_grey(BITMAP *bmp)
{
   const int depth = bitmap_color_depth(bmp);
   for (int y = 0; y < bmp->h; y++) {
      for (int x = 0; x < bmp->w; x++) {
         const int c = getpixel(bmp, x, y);
         const int grey =
            grey_level(getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c));
         putpixel(bmp, x, y, makecol_depth(depth, grey, grey, grey));
      }
   }
}

int save_png_of_any_depth(const char *filename, BITMAP *bmp, const RGB *pal, REASON *reason)
{
   if (bitmap_color_depth(bmp) == PALETTE_DEPTH)
      return save_png(filename, bmp, pal, reason);
   RGB_IMAGE image;
   const int failed = bitmap_to_rgb_image(bmp, pal, &image);
   if (failed && (bmp->w < 1 || bmp->h < 1))
      refuse_no_pixels(reason, bmp->w, bmp->h);
   else if (failed)
      refuse_no_memory(reason);
   const int result = failed ? 1 : save_rgb_png(filename, &image, reason);
   destroy_rgb_image(&image);
   return result;
}
