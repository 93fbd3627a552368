/* RAW screenshot reader: the "mhwanh" header, an 8-bit palette and the pixel
 * rows, read once from front to back without seeking.
 *
 * The reader does not look for the end of the file: a byte past the end reads
 * as getc's EOF, whose bits are all ones. A header word cut short is negative,
 * a palette component past the end is stored as 255 and a missing pixel gets
 * index 255.
 */
#include <cstdio>
#include <cstring>

#include "formats.h"

static const unsigned char raw_signature[] = {'m', 'h', 'w', 'a', 'n', 'h'};
static const int raw_signature_size = sizeof(raw_signature);
static const int raw_version = 4;
static const int raw_ignored_words = 4;
static const int raw_ignored_bytes = 10;
static const int raw_entry_bytes = 3;
static const unsigned char raw_missing_byte = 0xFF; /* EOF's bits, kept in a byte */

/* read_word:
 *  Reads a signed big-endian 16-bit word. EOF in either byte brings in its
 *  set bits, as (high << 8) | low does with getc's results, so a word cut
 *  short is always negative.
 */
static int read_word(FILE *f)
{
   const unsigned high = static_cast<unsigned>(getc(f));
   const unsigned low = static_cast<unsigned>(getc(f));
   const unsigned bits = ((high << 8) | low) & 0xFFFF;
   return bits >= 0x8000 ? static_cast<int>(bits) - 0x10000 : static_cast<int>(bits);
}

/* read_component:
 *  Reads one 8-bit palette component and scales it to Allegro's 6 bits. EOF
 *  shifted right keeps all its bits, so a component past the end is 255.
 */
static unsigned char read_component(FILE *f)
{
   const int c = getc(f);
   return c == EOF ? raw_missing_byte : static_cast<unsigned char>(c >> 2);
}

/* signature_matches:
 *  Reads the six signature bytes, then compares them in order.
 */
static bool signature_matches(FILE *f)
{
   int bytes[raw_signature_size];
   for (int i = 0; i < raw_signature_size; i++)
      bytes[i] = getc(f);
   for (int i = 0; i < raw_signature_size; i++) {
      if (bytes[i] != raw_signature[i])
         return false;
   }
   return true;
}

/* read_palette:
 *  Reads count entries of red, green and blue into pal. The palette holds 256
 *  entries; the bytes of any further entries are read and dropped, so that the
 *  pixel rows are still found right after the palette data.
 */
static void read_palette(FILE *f, int count, RGB *pal)
{
   for (int i = 0; i < count; i++) {
      if (i < PAL_SIZE) {
         pal[i].r = read_component(f);
         pal[i].g = read_component(f);
         pal[i].b = read_component(f);
      } else {
         for (int c = 0; c < raw_entry_bytes; c++)
            getc(f);
      }
   }
}

/* read_bytes:
 *  Fills size bytes from the file; what the file lacks gets index 255,
 *  exactly as byte-by-byte reading with getc would give.
 */
static void read_bytes(FILE *f, unsigned char *dest, size_t size)
{
   const size_t got = fread(dest, 1, size, f);
   if (got < size)
      memset(dest + got, raw_missing_byte, size - got);
}

/* rows_follow_each_other:
 *  Whether each row of the bitmap starts where the one above it ends, as in
 *  an 8-bit memory bitmap, so that all rows can be read in one go.
 */
static bool rows_follow_each_other(const BITMAP *bmp, size_t row_size)
{
   for (int y = 1; y < bmp->h; y++) {
      if (bmp->line[y] != bmp->line[y - 1] + row_size)
         return false;
   }
   return true;
}

/* read_pixels:
 *  Reads the pixel rows straight into the bitmap's rows: with one fread when
 *  they lie back to back (stdio then reads large blocks past its own buffer),
 *  otherwise one fread per row.
 */
static void read_pixels(FILE *f, BITMAP *bmp, int width, int height)
{
   if (width <= 0 || height <= 0)
      return;
   const size_t row_size = static_cast<size_t>(width);
   if (rows_follow_each_other(bmp, row_size)) {
      read_bytes(f, bmp->line[0], row_size * static_cast<size_t>(height));
      return;
   }
   for (int y = 0; y < height; y++)
      read_bytes(f, bmp->line[y], row_size);
}

/* open_raw:
 *  Opens the file and reads its signature and version: the open file, or
 *  NULL (closed again) when either is wrong.
 */
static FILE *open_raw(const char *filename)
{
   FILE *f = fopen(filename, "rb");
   if (!f)
      return nullptr;
   if (!signature_matches(f) || read_word(f) != raw_version) {
      fclose(f);
      return nullptr;
   }
   return f;
}

/* read_raw_size:
 *  The width and height words of the header; -1 when the file cannot be
 *  opened or its signature or version is wrong.
 */
int read_raw_size(const char *filename, int *w, int *h)
{
   FILE *f = open_raw(filename);
   if (!f)
      return -1;
   *w = read_word(f);
   *h = read_word(f);
   fclose(f);
   return 0;
}

/* load_raw:
 *  Reads a RAW screenshot into a new bitmap and fills entries 0 to count - 1
 *  of pal (the palette is filled before the bitmap is created). Returns NULL
 *  for a file that cannot be opened, a wrong signature or version, a size
 *  beyond MOST_IMAGE_PIXELS, or a size that create_bitmap refuses.
 */
BITMAP *load_raw(const char *filename, RGB *pal)
{
   FILE *f = open_raw(filename);
   if (!f)
      return nullptr;
   const int width = read_word(f);
   const int height = read_word(f);
   const int count = read_word(f);
   for (int i = 0; i < raw_ignored_words; i++)
      read_word(f);
   for (int i = 0; i < raw_ignored_bytes; i++)
      getc(f);

   read_palette(f, count, pal);
   BITMAP *bmp = image_size_is_allowed(width, height) ? create_bitmap(width, height) : nullptr;
   if (bmp)
      read_pixels(f, bmp, width, height);
   fclose(f);
   return bmp;
}
