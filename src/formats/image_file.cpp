/* What the readers share before any format is known: the limit on the size
 * of an image, and a whole file read into memory at once.
 *
 * Allegro's BMP and PCX readers are given the bytes our checks have read, not
 * the file again: a file replaced between the check and the read would reach
 * them unchecked. So such files are read once, here, and a file larger than
 * any image the checks let through could need is refused before a byte of it
 * is read.
 */
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "formats.h"

/* image_size_is_allowed:
 *  1 when create_bitmap may be asked for the size: at most MOST_IMAGE_PIXELS
 *  pixels, counted as create_bitmap counts its bytes, width times height.
 *  Sizes of 0 pass, and so do two negative sizes of a small product, which
 *  create_bitmap turns into a bitmap without pixels. Signs that differ give
 *  a negative count, which it would take for a huge one.
 */
int image_size_is_allowed(int w, int h)
{
   const long long pixels = static_cast<long long>(w) * h;
   return pixels >= 0 && pixels <= MOST_IMAGE_PIXELS;
}

/* size_to_read:
 *  The size of an open file, or -1 when it is not known or above most_bytes.
 */
static long long size_to_read(FILE *f, long long most_bytes)
{
   struct stat info;
   if (fstat(fileno(f), &info) != 0 || info.st_size < 0 || info.st_size > most_bytes)
      return -1;
   return info.st_size;
}

/* read_whole_file:
 *  Reads the file into a new buffer of as many bytes as it holds; *size is
 *  set to the number read. NULL when the file cannot be opened or read, or is
 *  larger than most_bytes.
 */
unsigned char *read_whole_file(const char *filename, long long most_bytes, size_t *size)
{
   FILE *f = fopen(filename, "rb");
   if (!f)
      return nullptr;
   const long long expected = size_to_read(f, most_bytes);
   /* One byte more than the size, so that an empty file has a buffer too. */
   unsigned char *data =
      expected < 0 ? nullptr : static_cast<unsigned char *>(malloc(expected + 1));
   if (data) {
      *size = fread(data, 1, static_cast<size_t>(expected), f);
      if (ferror(f)) {
         free(data);
         data = nullptr;
      }
   }
   fclose(f);
   return data;
}
