/* Draws PIXSCOPE's icon and writes it as a PNG file:
 *
 *    make_icon SIZE FILE
 *
 * The drawing is the icon library's (the viewer's windows show the same);
 * the file is an 8-bit RGBA PNG written by libpng.
 */
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <png.h>

#include "icon.h"

/* write_rows:
 *  The PNG itself. libpng reports an error by longjmp back to here, so this
 *  function holds nothing with a destructor: the caller owns the pixels and
 *  the stream, and the libpng structures are released on both paths.
 */
static int write_rows(FILE *f, int size, png_bytep *rows)
{
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
   if (!png)
      return 0;
   png_infop info = png_create_info_struct(png);
   if (!info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return 0;
   }
   png_init_io(png, f);
   png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                PNG_FILTER_TYPE_DEFAULT);
   png_write_info(png, info);
   png_write_image(png, rows);
   png_write_end(png, info);
   png_destroy_write_struct(&png, &info);
   return 1;
}

/* write_icon:
 *  Draws the icon and writes it to path; 1 on success.
 */
static int write_icon(int size, const char *path)
{
   std::vector<unsigned char> rgba(static_cast<size_t>(size) * size * 4);
   draw_icon(size, rgba.data());
   std::vector<png_bytep> rows(static_cast<size_t>(size));
   for (int y = 0; y < size; y++)
      rows[static_cast<size_t>(y)] = &rgba[static_cast<size_t>(y) * size * 4];

   FILE *f = fopen(path, "wb");
   if (!f) {
      perror(path);
      return 0;
   }
   const int written = write_rows(f, size, rows.data());
   if (fclose(f) != 0 || !written) {
      fprintf(stderr, "make_icon: cannot write %s\n", path);
      remove(path);
      return 0;
   }
   return 1;
}

int main(int argc, char **argv)
{
   const int size = argc == 3 ? atoi(argv[1]) : 0;
   if (size < ICON_MIN_SIZE || size > ICON_MAX_SIZE) {
      fprintf(stderr, "usage: make_icon SIZE FILE  (SIZE from %d to %d)\n", ICON_MIN_SIZE,
              ICON_MAX_SIZE);
      return 2;
   }
   return write_icon(size, argv[2]) ? 0 : 1;
}
