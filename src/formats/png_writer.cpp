/* PNG writer: 8-bit palette pictures and RGB pictures through libpng, each
 * in the smallest of the forms that keep every pixel's colour exactly:
 *
 * - a palette picture as a palette PNG of the fewest bits (1, 2, 4 or 8) that
 *   hold its highest index, with the palette up to that index;
 * - a picture whose colours are all grey as a grey PNG instead, when its
 *   levels fit as few bits (0 and 255 fit 1 bit, multiples of 85 2 bits, of
 *   17 4 bits) and no PLTE chunk is needed;
 * - an RGB picture of at most 256 colours as such a palette (or grey) PNG,
 *   and any other as an RGB PNG.
 *
 * libpng reports a fatal error by calling our error function and then
 * longjmp-ing to the set-up point of the write; the message becomes the
 * caller's reason. Only plain pointers live across that setjmp, and
 * everything is released by the function that made it.
 */
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "formats_internal.h"

static const int PNG_SAMPLE_BITS = 8;
static const int MOST_LEVEL = 255;
static const int BIT_DEPTHS[] = {1, 2, 4, 8};
static const int PAL_DEPTH = 8;
static const int RGBA_DEPTH = 32;
static const size_t RGBA_SAMPLES = 4;

/* zlib's level and the row filters, measured by the samples' bytes against
   the 25,859 that optipng -o2 makes of them, and by the instructions a batch
   spends on each of 1,000 320 x 200 files (callgrind), at levels 6 to 9:

     8-bit rows filtered by    bytes                       instructions at 8
     libpng's five filters     1.47x 1.46x 1.13x 1.01x     13.4 M
     Sub or Up                 1.24x 1.13x 0.89x 0.85x      9.1 M (9: 11.2 M)
     Up alone                  1.46x 1.35x 1.12x 1.07x      7.1 M

   (no filter at all is 2.55x at level 6). Choosing among all five costs
   libpng more than zlib spends: Average and Paeth are of no use to a
   palette's indices nor to a screenshot's flat greys, so palette and grey
   rows get Sub or Up, at level 8, both smaller and quicker than all five.
   An RGB picture (more than 256 colours: a photograph) keeps all five.
   Pictures of fewer bits a pixel stay unfiltered, as libpng has them, since
   its filters work on whole bytes. */
static const int PNG_ZLIB_LEVEL = 8;
/* A thumbnail is small and made while a file manager waits: at zlib's own
   default level, as desktop thumbnailers write theirs, the whole of a
   128-pixel thumbnail of a 1024 x 768 screenshot takes 7 % (JPEG) to 15 %
   (BMP) fewer instructions than at level 8, for 5 to 8 % more bytes. */
static const int THUMBNAIL_ZLIB_LEVEL = 6;
static const int INDEX_FILTERS = PNG_FILTER_SUB | PNG_FILTER_UP;

/* What one write hands to libpng: the size, the colour type and bit depth,
 * the rows (one byte a sample; libpng packs samples of fewer bits) and, for
 * a palette picture, its entries. */
struct PNG_PICTURE {
   int w, h;
   int colour_type;
   int bit_depth;
   unsigned char *const *rows;
   const png_color *palette;
   int palette_size;
   int zlib_level;
};

/* on_png_error:
 *  Keeps libpng's message as the reason (the write's record is libpng's
 *  error pointer) and jumps back to the writer (were it to return, libpng
 *  would print the message itself).
 */
static void on_png_error(png_structp png, png_const_charp message)
{
   refuse(static_cast<REASON *>(png_get_error_ptr(png)), "%s", message);
   png_longjmp(png, 1);
}

/* on_png_warning:
 *  libpng's warnings on writing concern nothing the picture holds.
 */
static void on_png_warning(png_structp png, png_const_charp message)
{
   (void)png;
   (void)message;
}

/* row_filters:
 *  The filters libpng may choose from for each row.
 */
static int row_filters(const PNG_PICTURE *picture)
{
   if (picture->bit_depth < PNG_SAMPLE_BITS)
      return PNG_FILTER_NONE;
   const int true_colour = picture->colour_type == PNG_COLOR_TYPE_RGB ||
                           picture->colour_type == PNG_COLOR_TYPE_RGB_ALPHA;
   return true_colour ? PNG_ALL_FILTERS : INDEX_FILTERS;
}

/* encode_picture:
 *  The header, the palette, the rows and the end, into the stream of an
 *  existing write. Returns 0, or 1 after a fatal libpng error.
 */
static int encode_picture(png_structp png, png_infop info, FILE *file, const PNG_PICTURE *picture)
{
   if (setjmp(png_jmpbuf(png)))
      return 1;
   png_init_io(png, file);
   png_set_compression_level(png, picture->zlib_level);
   png_set_IHDR(png, info, static_cast<png_uint_32>(picture->w),
                static_cast<png_uint_32>(picture->h), picture->bit_depth, picture->colour_type,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   if (picture->palette)
      png_set_PLTE(png, info, picture->palette, picture->palette_size);
   png_set_filter(png, PNG_FILTER_TYPE_BASE, row_filters(picture));
   png_write_info(png, info);
   if (picture->bit_depth < PNG_SAMPLE_BITS)
      png_set_packing(png);
   for (int y = 0; y < picture->h; y++)
      png_write_row(png, picture->rows[y]);
   png_write_end(png, info);
   return 0;
}

/* write_picture:
 *  Creates the file and libpng's write, encodes the picture, and closes both;
 *  a failed flush or close fails the write too.
 */
static int write_picture(const char *filename, const PNG_PICTURE *picture, REASON *reason)
{
   if (picture->w < 1 || picture->h < 1) {
      refuse_no_pixels(reason, picture->w, picture->h);
      return 1;
   }
   png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, reason, on_png_error, on_png_warning);
   png_infop info = png ? png_create_info_struct(png) : nullptr;
   if (!info) {
      png_destroy_write_struct(&png, nullptr);
      refuse_no_memory(reason);
      return 1;
   }
   FILE *file = fopen(filename, "wb");
   if (!file) {
      refuse_errno(reason, errno);
      png_destroy_write_struct(&png, &info);
      return 1;
   }
   int failed = encode_picture(png, info, file, picture);
   png_destroy_write_struct(&png, &info);
   if (!failed && (fflush(file) != 0 || ferror(file))) {
      refuse_errno(reason, errno ? errno : EIO);
      failed = 1;
   }
   if (fclose(file) != 0 && !failed) {
      refuse_errno(reason, errno);
      failed = 1;
   }
   return failed;
}

/* bits_for_index:
 *  The fewest bits of BIT_DEPTHS that hold every index up to highest.
 */
static int bits_for_index(int highest)
{
   for (const int bits : BIT_DEPTHS)
      if (highest < (1 << bits))
         return bits;
   return PNG_SAMPLE_BITS;
}

/* bits_for_levels:
 *  The fewest bits of BIT_DEPTHS whose grey levels (multiples of
 *  255 / (2^bits - 1)) take in every level used.
 */
static int bits_for_levels(const int *used, const png_color *colours, int count)
{
   for (const int bits : BIT_DEPTHS) {
      const int step = MOST_LEVEL / ((1 << bits) - 1);
      int fits = 1;
      for (int i = 0; i < count && fits; i++)
         fits = !used[i] || colours[i].red % step == 0;
      if (fits)
         return bits;
   }
   return PNG_SAMPLE_BITS;
}

/* An indexed picture: rows of indices from 0 to count - 1 into colours. */
struct INDEXED_PICTURE {
   int w, h;
   unsigned char *const *rows;
   const png_color *colours;
   int count;
   int zlib_level;
};

/* write_grey:
 *  The indices' grey levels as samples of bits bits.
 */
static int write_grey(const char *filename, const INDEXED_PICTURE *indexed, int bits,
                      REASON *reason)
{
   const size_t w = static_cast<size_t>(indexed->w), h = static_cast<size_t>(indexed->h);
   unsigned char *samples = static_cast<unsigned char *>(malloc(w * h));
   unsigned char **rows = static_cast<unsigned char **>(malloc(sizeof(unsigned char *) * h));
   int failed = 1;
   if (!samples || !rows) {
      refuse_no_memory(reason);
   } else {
      const int step = MOST_LEVEL / ((1 << bits) - 1);
      unsigned char level[PAL_SIZE] = {0};
      for (int i = 0; i < indexed->count; i++)
         level[i] = static_cast<unsigned char>(indexed->colours[i].red / step);
      for (size_t y = 0; y < h; y++) {
         rows[y] = samples + w * y;
         for (size_t x = 0; x < w; x++)
            rows[y][x] = level[indexed->rows[y][x]];
      }
      const PNG_PICTURE picture = {indexed->w, indexed->h, PNG_COLOR_TYPE_GRAY, bits, rows,
                                   nullptr,    0,          indexed->zlib_level};
      failed = write_picture(filename, &picture, reason);
   }
   free(samples);
   free(rows);
   return failed;
}

/* write_indexed:
 *  A palette PNG up to the highest index used, or a grey one where every
 *  colour used is grey and the grey form is no larger.
 */
static int write_indexed(const char *filename, const INDEXED_PICTURE *indexed, REASON *reason)
{
   int used[PAL_SIZE] = {0};
   int highest = 0;
   for (int y = 0; y < indexed->h; y++) {
      for (int x = 0; x < indexed->w; x++) {
         const int c = indexed->rows[y][x];
         used[c] = 1;
         highest = c > highest ? c : highest;
      }
   }
   int grey = 1;
   for (int i = 0; i <= highest && grey; i++) {
      const png_color &c = indexed->colours[i];
      grey = !used[i] || (c.red == c.green && c.green == c.blue);
   }
   const int palette_bits = bits_for_index(highest);
   if (grey) {
      const int grey_bits = bits_for_levels(used, indexed->colours, highest + 1);
      if (grey_bits <= palette_bits)
         return write_grey(filename, indexed, grey_bits, reason);
   }
   const PNG_PICTURE picture = {indexed->w,   indexed->h,         PNG_COLOR_TYPE_PALETTE,
                                palette_bits, indexed->rows,      indexed->colours,
                                highest + 1,  indexed->zlib_level};
   return write_picture(filename, &picture, reason);
}

/* save_png:
 *  The bitmap's indices as they are, with the palette at screen values.
 */
int save_png(const char *filename, BITMAP *bmp, const RGB *pal, REASON *reason)
{
   if (bitmap_color_depth(bmp) != 8 || !is_memory_bitmap(bmp)) {
      refuse_not_memory_bitmap(reason);
      return 1;
   }
   if (bmp->w < 1 || bmp->h < 1) {
      refuse_no_pixels(reason, bmp->w, bmp->h);
      return 1;
   }
   png_color palette[PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++) {
      palette[i].red = static_cast<png_byte>(screen_component(pal[i].r));
      palette[i].green = static_cast<png_byte>(screen_component(pal[i].g));
      palette[i].blue = static_cast<png_byte>(screen_component(pal[i].b));
   }
   const INDEXED_PICTURE indexed = {bmp->w, bmp->h, bmp->line, palette, PAL_SIZE, PNG_ZLIB_LEVEL};
   return write_indexed(filename, &indexed, reason);
}

/* The colours of an RGB picture, counted up to one more than a palette holds,
 * in an open-addressed table of 24-bit keys. */
static const size_t COLOUR_SLOTS = 1024; /* a power of two, well above PAL_SIZE */
static const uint32_t EMPTY_SLOT = 0xffffffffu;

struct COLOUR_TABLE {
   uint32_t keys[COLOUR_SLOTS];
   unsigned char index[COLOUR_SLOTS];
   png_color colours[PAL_SIZE];
   int count;
};

/* colour_index:
 *  The palette index of a colour, added in order of first appearance; -1
 *  when a palette would need more than PAL_SIZE entries.
 */
static int colour_index(COLOUR_TABLE *table, const unsigned char *rgb)
{
   const uint32_t key = (static_cast<uint32_t>(rgb[0]) << 16) | (rgb[1] << 8) | rgb[2];
   size_t slot = (key * 2654435761u) & (COLOUR_SLOTS - 1);
   while (table->keys[slot] != EMPTY_SLOT) {
      if (table->keys[slot] == key)
         return table->index[slot];
      slot = (slot + 1) & (COLOUR_SLOTS - 1);
   }
   if (table->count == PAL_SIZE)
      return -1;
   const int i = table->count++;
   table->keys[slot] = key;
   table->index[slot] = static_cast<unsigned char>(i);
   table->colours[i].red = rgb[0];
   table->colours[i].green = rgb[1];
   table->colours[i].blue = rgb[2];
   return i;
}

/* index_rgb_picture:
 *  The picture's pixels as indices into table's colours; 0, or 1 when it
 *  has more than PAL_SIZE colours.
 */
static int index_rgb_picture(const RGB_IMAGE *image, COLOUR_TABLE *table, unsigned char *indices)
{
   for (size_t slot = 0; slot < COLOUR_SLOTS; slot++)
      table->keys[slot] = EMPTY_SLOT;
   table->count = 0;
   const size_t pixels = static_cast<size_t>(image->w) * static_cast<size_t>(image->h);
   for (size_t p = 0; p < pixels; p++) {
      const int i = colour_index(table, image->samples + RGB_SAMPLES * p);
      if (i < 0)
         return 1;
      indices[p] = static_cast<unsigned char>(i);
   }
   return 0;
}

/* write_rgb_picture:
 *  The picture's samples as a palette (or grey) PNG when 256 entries hold
 *  its colours, else as an RGB PNG, at that zlib level.
 */
static int write_rgb_picture(const char *filename, const RGB_IMAGE *image, int zlib_level,
                             REASON *reason)
{
   if (image->w < 1 || image->h < 1) {
      refuse_no_pixels(reason, image->w, image->h);
      return 1;
   }
   const size_t w = static_cast<size_t>(image->w), h = static_cast<size_t>(image->h);
   unsigned char **rows = static_cast<unsigned char **>(malloc(sizeof(unsigned char *) * h));
   unsigned char *indices = static_cast<unsigned char *>(malloc(w * h));
   COLOUR_TABLE *table = static_cast<COLOUR_TABLE *>(malloc(sizeof(COLOUR_TABLE)));
   int result = 1;
   if (!rows || !indices || !table) {
      refuse_no_memory(reason);
   } else if (index_rgb_picture(image, table, indices) == 0) {
      for (size_t y = 0; y < h; y++)
         rows[y] = indices + w * y;
      const INDEXED_PICTURE indexed = {image->w,       image->h,     rows,
                                       table->colours, table->count, zlib_level};
      result = write_indexed(filename, &indexed, reason);
   } else {
      const size_t stride = static_cast<size_t>(RGB_SAMPLES) * w;
      for (size_t y = 0; y < h; y++)
         rows[y] = image->samples + stride * y;
      const PNG_PICTURE picture = {image->w, image->h, PNG_COLOR_TYPE_RGB, PNG_SAMPLE_BITS, rows,
                                   nullptr,  0,        zlib_level};
      result = write_picture(filename, &picture, reason);
   }
   free(rows);
   free(indices);
   free(table);
   return result;
}

int save_rgb_png(const char *filename, const RGB_IMAGE *image, REASON *reason)
{
   return write_rgb_picture(filename, image, PNG_ZLIB_LEVEL, reason);
}

int save_thumbnail_png(const char *filename, const RGB_IMAGE *image, REASON *reason)
{
   return write_rgb_picture(filename, image, THUMBNAIL_ZLIB_LEVEL, reason);
}

/* write_rgba:
 *  A 32-bit bitmap's pixels with their alpha, as an RGBA PNG.
 */
static int write_rgba(const char *filename, BITMAP *bmp, REASON *reason)
{
   const size_t w = static_cast<size_t>(bmp->w), h = static_cast<size_t>(bmp->h);
   const size_t stride = RGBA_SAMPLES * w;
   unsigned char *samples = static_cast<unsigned char *>(malloc(stride * h));
   unsigned char **rows = static_cast<unsigned char **>(malloc(sizeof(unsigned char *) * h));
   int failed = 1;
   if (!samples || !rows) {
      refuse_no_memory(reason);
   } else {
      for (size_t y = 0; y < h; y++) {
         rows[y] = samples + stride * y;
         const uint32_t *pixels = reinterpret_cast<const uint32_t *>(bmp->line[y]);
         for (size_t x = 0; x < w; x++) {
            const int c = static_cast<int>(pixels[x]);
            unsigned char *out = rows[y] + RGBA_SAMPLES * x;
            out[0] = static_cast<unsigned char>(getr32(c));
            out[1] = static_cast<unsigned char>(getg32(c));
            out[2] = static_cast<unsigned char>(getb32(c));
            out[3] = static_cast<unsigned char>(geta32(c));
         }
      }
      const PNG_PICTURE picture = {
         bmp->w, bmp->h,        PNG_COLOR_TYPE_RGB_ALPHA, PNG_SAMPLE_BITS, rows, nullptr,
         0,      PNG_ZLIB_LEVEL};
      failed = write_picture(filename, &picture, reason);
   }
   free(samples);
   free(rows);
   return failed;
}

/* write_png_picture:
 *  A palette picture as save_png writes one, with its entries as they are;
 *  true colour as save_png_of_any_depth writes it, with its alpha where it
 *  has any.
 */
int write_png_picture(const char *filename, const FILE_PICTURE *picture, const WRITE_OPTIONS *,
                      REASON *reason)
{
   BITMAP *bmp = picture->bmp;
   if (!bmp || !is_memory_bitmap(bmp)) {
      refuse_not_memory_bitmap(reason);
      return 1;
   }
   if (bmp->w < 1 || bmp->h < 1) {
      refuse_no_pixels(reason, bmp->w, bmp->h);
      return 1;
   }
   if (bitmap_color_depth(bmp) == PAL_DEPTH) {
      png_color palette[PAL_SIZE];
      for (int i = 0; i < PAL_SIZE; i++)
         palette[i] = png_color{picture->pal[i].r, picture->pal[i].g, picture->pal[i].b};
      const INDEXED_PICTURE indexed = {bmp->w,  bmp->h,   bmp->line,
                                       palette, PAL_SIZE, PNG_ZLIB_LEVEL};
      return write_indexed(filename, &indexed, reason);
   }
   if (picture->has_alpha && bitmap_color_depth(bmp) == RGBA_DEPTH)
      return write_rgba(filename, bmp, reason);
   return save_png_of_any_depth(filename, bmp, nullptr, reason);
}
