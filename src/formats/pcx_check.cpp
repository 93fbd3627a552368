/* The check that decides whether Allegro's load_pcx may read a file.
 *
 * Allegro 4.4 allocates its bitmap from the header's window in int arithmetic
 * and fills it from the run-length stream without looking at the file's end
 * or at bytes_per_line: a huge window crashes it, a short bytes_per_line
 * leaves heap garbage in the picture and a huge one costs seconds. The stream
 * is walked here first, in the file's bytes, row by row as load_pcx reads it.
 * Nothing is allocated, and the time is bounded by the file's size.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "byte_cursor.h"
#include "byte_order.h"
#include "formats_internal.h"
#include "signatures.h"

static const int PCX_HEADER_SIZE = 128;
static const int PCX_RLE_ENCODING = 1;
static const int PCX_BITS_PER_PLANE = 8;

/* A byte with both top bits set is a run count in its low six bits. */
static const int RUN_FLAGS = 0xC0;
static const int RUN_COUNT_MASK = 0x3F;

/* The most planes a file the check lets through has, the most bytes a
   stored byte takes in the run-length stream (a byte with both top bits set
   needs a run of one), and the palette after the rows: a marker byte and 256
   entries of three bytes. */
static const long long MOST_PLANES = 3;
static const long long MOST_ENCODED_BYTES = 2;
static const long long PALETTE_ROOM = 1 + 256 * 3;
const long long LARGEST_PCX_FILE =
   PCX_HEADER_SIZE + MOST_IMAGE_PIXELS * MOST_PLANES * MOST_ENCODED_BYTES + PALETTE_ROOM;

/* What the check needs of a PCX header. */
struct PCX_LAYOUT {
   int64_t width, height;
   int planes;
   int64_t bytes_per_line;
};

/* read_pcx_layout:
 *  Reads the 128-byte header. Returns 0 for bytes too few to hold it, or a
 *  header that is not that of a run-length encoded PCX file of 8 bits per
 *  plane (Allegro decodes every file as run-length encoded, whatever the
 *  header says).
 */
static int read_pcx_layout(const unsigned char *head, size_t size, PCX_LAYOUT *layout)
{
   if (size < PCX_HEADER_SIZE)
      return 0;
   if (head[0] != PCX_SIGNATURE[0] || head[2] != PCX_RLE_ENCODING || head[3] != PCX_BITS_PER_PLANE)
      return 0;
   layout->width = static_cast<int64_t>(get_le16(head + 8)) - get_le16(head + 4) + 1;
   layout->height = static_cast<int64_t>(get_le16(head + 10)) - get_le16(head + 6) + 1;
   layout->planes = head[65];
   layout->bytes_per_line = get_le16(head + 66);
   return 1;
}

/* sizes_are_sound:
 *  One plane (8-bit) or three (24-bit); a positive window; rows of at least
 *  the window's width, so that every pixel of the bitmap is written; and the
 *  rows as stored, bytes_per_line wide, within MOST_IMAGE_PIXELS, which also
 *  keeps Allegro's int arithmetic in range at any depth.
 */
static int sizes_are_sound(const PCX_LAYOUT *layout)
{
   if (layout->planes != 1 && layout->planes != 3)
      return 0;
   if (layout->width <= 0 || layout->height <= 0)
      return 0;
   if (layout->bytes_per_line < layout->width)
      return 0;
   return layout->bytes_per_line * layout->height <= MOST_IMAGE_PIXELS;
}

/* row_is_complete:
 *  Reads one encoded row, which must yield exactly bytes_per_line bytes per
 *  plane: no run may go past its end, and the file may not end within it.
 */
static int row_is_complete(BYTE_CURSOR *stream, int64_t row_bytes)
{
   int64_t done = 0;
   while (done < row_bytes) {
      const int c = next_byte(stream);
      if (c == EOF)
         return 0;
      int64_t count = 1;
      if ((c & RUN_FLAGS) == RUN_FLAGS) {
         count = c & RUN_COUNT_MASK;
         if (next_byte(stream) == EOF)
            return 0;
      }
      done += count;
   }
   return done == row_bytes;
}

/* pcx_data_is_safe:
 *  1 when Allegro's load_pcx_pf may be given these bytes: an 8-bit one-plane
 *  or 24-bit three-plane PCX file whose every row is there in full. 0 for
 *  anything else. Every step of the walk reads a byte or two, so it ends
 *  after as many steps as there are bytes at most.
 */
int pcx_data_is_safe(const unsigned char *data, size_t size, REASON *)
{
   PCX_LAYOUT layout;
   if (!read_pcx_layout(data, size, &layout) || !sizes_are_sound(&layout))
      return 0;
   BYTE_CURSOR stream = {data, size, PCX_HEADER_SIZE};
   const int64_t row_bytes = layout.bytes_per_line * layout.planes;
   for (int64_t y = 0; y < layout.height; y++) {
      if (!row_is_complete(&stream, row_bytes))
         return 0;
   }
   return 1;
}

/* pcx_file_is_safe:
 *  pcx_data_is_safe on the file's bytes, read as load_checked_pcx reads
 *  them; 0 for a file that cannot be read or is larger than LARGEST_PCX_FILE.
 */
int pcx_file_is_safe(const char *filename)
{
   size_t size = 0;
   unsigned char *data = read_whole_file(filename, LARGEST_PCX_FILE, &size, nullptr);
   if (!data)
      return 0;
   const int safe = pcx_data_is_safe(data, size, nullptr);
   free(data);
   return safe;
}
