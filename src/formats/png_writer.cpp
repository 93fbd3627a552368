/* PNG writer: 8-bit palette pictures and RGB thumbnails through libpng.
 *
 * libpng reports a fatal error by calling our error function and then
 * longjmp-ing to the set-up point of the write; the message becomes the
 * caller's reason. Only plain pointers live across that setjmp,
 * and everything is released by the function that made it.
 */
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "formats_internal.h"

static const int PNG_SAMPLE_BITS = 8;

/* What one write hands to libpng: the size, the colour type, the rows and,
 * for a palette picture, its 256 entries. */
struct PNG_PICTURE {
   int w, h;
   int colour_type;
   unsigned char *const *rows;
   const png_color *palette;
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

/* encode_picture:
 *  The header, the palette, the rows and the end, into the stream of an
 *  existing write. Returns 0, or 1 after a fatal libpng error.
 */
static int encode_picture(png_structp png, png_infop info, FILE *file, const PNG_PICTURE *picture)
{
   if (setjmp(png_jmpbuf(png)))
      return 1;
   png_init_io(png, file);
   png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
   png_set_IHDR(png, info, static_cast<png_uint_32>(picture->w),
                static_cast<png_uint_32>(picture->h), PNG_SAMPLE_BITS, picture->colour_type,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   if (picture->palette)
      png_set_PLTE(png, info, picture->palette, PAL_SIZE);
   png_write_info(png, info);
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

/* save_png:
 *  The bitmap's rows as they are, with the palette at screen values.
 */
int save_png(const char *filename, BITMAP *bmp, const RGB *pal, REASON *reason)
{
   if (bitmap_color_depth(bmp) != 8 || !is_memory_bitmap(bmp)) {
      refuse(reason, "only 8-bit memory bitmaps are written");
      return 1;
   }
   png_color palette[PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++) {
      palette[i].red = static_cast<png_byte>(screen_component(pal[i].r));
      palette[i].green = static_cast<png_byte>(screen_component(pal[i].g));
      palette[i].blue = static_cast<png_byte>(screen_component(pal[i].b));
   }
   const PNG_PICTURE picture = {bmp->w, bmp->h, PNG_COLOR_TYPE_PALETTE, bmp->line, palette};
   return write_picture(filename, &picture, reason);
}

/* save_rgb_png:
 *  The picture's samples as an RGB PNG.
 */
int save_rgb_png(const char *filename, const RGB_IMAGE *image, REASON *reason)
{
   if (image->w < 1 || image->h < 1) {
      refuse_no_pixels(reason, image->w, image->h);
      return 1;
   }
   unsigned char **rows = static_cast<unsigned char **>(
      malloc(sizeof(unsigned char *) * static_cast<size_t>(image->h)));
   if (!rows) {
      refuse_no_memory(reason);
      return 1;
   }
   const size_t stride = static_cast<size_t>(RGB_SAMPLES) * static_cast<size_t>(image->w);
   for (int y = 0; y < image->h; y++)
      rows[y] = image->samples + stride * static_cast<size_t>(y);
   const PNG_PICTURE picture = {image->w, image->h, PNG_COLOR_TYPE_RGB, rows, nullptr};
   const int result = write_picture(filename, &picture, reason);
   free(rows);
   return result;
}
