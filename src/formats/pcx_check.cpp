/* The check that decides whether Allegro's load_pcx may read a file.
 *
 * Allegro 4.4 allocates its bitmap from the header's window in int arithmetic
 * and fills it from the run-length stream without looking at the file's end
 * or at bytes_per_line: a huge window crashes it, a short bytes_per_line
 * leaves heap garbage in the picture and a huge one costs seconds. The stream
 * is walked here first, row by row as load_pcx reads it. Nothing is
 * allocated, and the time is bounded by the file's size.
 */
#include <climits>
#include <cstdint>
#include <cstdio>

#include "formats.h"

static const int PCX_HEADER_SIZE = 128;
static const int PCX_MANUFACTURER = 10;
static const int PCX_RLE_ENCODING = 1;
static const int PCX_BITS_PER_PLANE = 8;

/* A byte with both top bits set is a run count in its low six bits. */
static const int RUN_FLAGS = 0xC0;
static const int RUN_COUNT_MASK = 0x3F;

/* Allegro may convert the image to any colour depth up to 32 bits, and its
   size arithmetic is done in int: the widest form must still fit. */
static const int64_t WIDEST_BYTES_PER_PIXEL = 4;

/* What the check needs of a PCX header. */
struct PCX_LAYOUT {
   int64_t width, height;
   int planes;
   int64_t bytes_per_line;
};

static unsigned get_le16(const unsigned char *p)
{
   return p[0] | (p[1] << 8);
}

/* read_pcx_layout:
 *  Reads the 128-byte header. Returns 0 for a file too short to hold it, or
 *  one that is not a run-length encoded PCX file of 8 bits per plane (Allegro
 *  decodes every file as run-length encoded, whatever the header says).
 */
static int read_pcx_layout(FILE *f, PCX_LAYOUT *layout)
{
   unsigned char head[PCX_HEADER_SIZE];
   if (fread(head, 1, sizeof head, f) != sizeof head)
      return 0;
   if (head[0] != PCX_MANUFACTURER || head[2] != PCX_RLE_ENCODING || head[3] != PCX_BITS_PER_PLANE)
      return 0;
   layout->width = static_cast<int64_t>(get_le16(head + 8)) - get_le16(head + 4) + 1;
   layout->height = static_cast<int64_t>(get_le16(head + 10)) - get_le16(head + 6) + 1;
   layout->planes = head[65];
   layout->bytes_per_line = get_le16(head + 66);
   return 1;
}

/* sizes_are_sound:
 *  One plane (8-bit) or three (24-bit); a positive window whose pixel byte
 *  count fits in an int at any depth; and rows of at least the window's width,
 *  so that every pixel of the bitmap is written.
 */
static int sizes_are_sound(const PCX_LAYOUT *layout)
{
   if (layout->planes != 1 && layout->planes != 3)
      return 0;
   if (layout->width <= 0 || layout->height <= 0)
      return 0;
   if (layout->width * layout->height > INT_MAX / WIDEST_BYTES_PER_PIXEL)
      return 0;
   return layout->bytes_per_line >= layout->width;
}

/* row_is_complete:
 *  Reads one encoded row, which must yield exactly bytes_per_line bytes per
 *  plane: no run may go past its end, and the file may not end within it.
 */
static int row_is_complete(FILE *f, int64_t row_bytes)
{
   int64_t done = 0;
   while (done < row_bytes) {
      const int c = getc(f);
      if (c == EOF)
         return 0;
      int64_t count = 1;
      if ((c & RUN_FLAGS) == RUN_FLAGS) {
         count = c & RUN_COUNT_MASK;
         if (getc(f) == EOF)
            return 0;
      }
      done += count;
   }
   return done == row_bytes;
}

/* pcx_stream_is_safe:
 *  The whole check on an open file. Every step of the walk reads a byte or
 *  two, so it ends after as many steps as the file has bytes at most.
 */
static int pcx_stream_is_safe(FILE *f)
{
   PCX_LAYOUT layout;
   if (!read_pcx_layout(f, &layout) || !sizes_are_sound(&layout))
      return 0;
   const int64_t row_bytes = layout.bytes_per_line * layout.planes;
   for (int64_t y = 0; y < layout.height; y++) {
      if (!row_is_complete(f, row_bytes))
         return 0;
   }
   return 1;
}

/* pcx_file_is_safe:
 *  1 when Allegro's load_pcx may be given the file: an 8-bit one-plane or
 *  24-bit three-plane PCX file whose every row is in the file in full. 0 for
 *  anything else, and for a file that cannot be opened.
 */
int pcx_file_is_safe(const char *filename)
{
   FILE *f = fopen(filename, "rb");
   if (!f)
      return 0;
   const int safe = pcx_stream_is_safe(f);
   fclose(f);
   return safe;
}
