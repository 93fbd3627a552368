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
#include <cstring>

#include "byte_cursor.h"
#include "formats_internal.h"
#include "pcx_layout.h"

/* The most planes a file the reader takes has (a 4-plane 8-bit file, and
   an uncompressed one of as many bytes), the most bytes a stored byte takes
   in the run-length stream (a byte with both top bits set needs a run of
   one), and the palette after the rows. */
static const long long MOST_PLANES = 4;
static const long long MOST_ENCODED_BYTES = 2;
const long long LARGEST_PCX_FILE =
   PCX_HEADER_SIZE + MOST_IMAGE_PIXELS * MOST_PLANES * MOST_ENCODED_BYTES + PCX_PALETTE_SIZE;

/* row_is_complete:
 *  Reads one encoded row, which must yield exactly bytes_per_line bytes per
 *  plane: no run may go past its end, and the file may not end within it.
 */
static int row_is_complete(BYTE_CURSOR *stream, int64_t row_bytes, int64_t y, int64_t height,
                           REASON *reason)
{
   int64_t done = 0;
   while (done < row_bytes) {
      int c = next_byte(stream);
      int64_t count = 1;
      if (c != EOF && (c & PCX_RUN_FLAGS) == PCX_RUN_FLAGS) {
         count = c & PCX_RUN_COUNT_MASK;
         c = next_byte(stream);
      }
      if (c == EOF) {
         refuse_ends_in_row(reason, y + 1, height);
         return 0;
      }
      done += count;
   }
   if (done != row_bytes) {
      refuse_run_past_row(reason, y + 1);
      return 0;
   }
   return 1;
}

const unsigned char *pcx_palette_mark(const unsigned char *data, size_t size, size_t pixels_end)
{
   return static_cast<const unsigned char *>(
      memchr(data + pixels_end, PCX_PALETTE_MARK, size - pixels_end));
}

size_t pcx_rows_end(const unsigned char *data, size_t size, const PCX_HEADER *header,
                    REASON *reason)
{
   BYTE_CURSOR stream = {data, size, PCX_HEADER_SIZE};
   const int64_t row_bytes = header->bytes_per_line * header->planes;
   for (int64_t y = 0; y < header->height; y++) {
      if (!row_is_complete(&stream, row_bytes, y, header->height, reason))
         return 0;
   }
   return stream.at;
}

/* note_palette_damage:
 *  Allegro looks for the 256-colour palette at the first mark byte after
 *  the pixels and reads black for what is not there: its picture is kept,
 *  but a palette that is missing or cut short is damage to say.
 */
static void note_palette_damage(const unsigned char *data, size_t size, size_t pixels_end,
                                REASON *reason)
{
   const unsigned char *mark = pcx_palette_mark(data, size, pixels_end);
   if (pixels_end == size)
      note_ends_before(reason, "256-colour palette");
   else if (!mark)
      note_none_after_pixels(reason, "256-colour palette");
   else if (static_cast<size_t>(data + size - mark) < PCX_PALETTE_SIZE)
      note_ends_in(reason, "256-colour palette");
}

/* pcx_data_is_safe:
 *  1 when Allegro's load_pcx_pf may be given these bytes: a run-length
 *  encoded file of 8 bits in one plane or in three whose every row is there
 *  in full (an 8-bit file's palette missing or cut short noted as damage).
 *  0 with the reason for anything else (files of the other layouts
 *  reach Allegro only rewritten). Every step of the walk reads a byte or
 *  two, so it ends after as many steps as there are bytes at most.
 */
int pcx_data_is_safe(const unsigned char *data, size_t size, REASON *reason)
{
   PCX_HEADER header;
   if (!read_pcx_header(data, size, &header, reason))
      return 0;
   if (!pcx_is_allegro_layout(&header)) {
      refuse(reason, "not of a layout that Allegro reads unrewritten");
      return 0;
   }
   const size_t pixels_end = pcx_rows_end(data, size, &header, reason);
   if (pixels_end == 0)
      return 0;
   if (header.planes == 1)
      note_palette_damage(data, size, pixels_end, reason);
   return 1;
}
