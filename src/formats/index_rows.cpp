/* The indices and palette of the plainest 8-bit BMP and PCX files, straight
 * from their bytes, for a thumbnail and for the converter: no byte goes
 * through Allegro's stream one call at a time, which is most of what reading
 * such a file would otherwise cost (and a thumbnail needs no bitmap at all).
 *
 * After a look at its head, the file is read whole once, and its bytes pass
 * the very checks that stand before Allegro's readers; only the forms in
 * which those readers and this code cannot differ are taken here (a BMP's
 * colour table right before its pixels, with as many entries as it says; a
 * PCX whose 256-colour palette is there in full), and the palette comes out
 * as Allegro's readers give it, in 6 bits. Every other file, sound or not,
 * is left to the full reader, which then also gives the reason for one it
 * refuses.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmp_layout.h"
#include "byte_cursor.h"
#include "byte_order.h"
#include "formats_internal.h"
#include "pcx_layout.h"

static const int INDEX_BITS = 8;
static const size_t BMP_COLOURS_AT = FILE_HEADER_SIZE + WIN_INFO_SIZE;
static const size_t BMP_COLOUR_BYTES = 4;
static const size_t BMP_COLOURS_USED_AT = FILE_HEADER_SIZE + 32;
/* A file's 8-bit components as Allegro's 6-bit palette entries hold them. */
static const int TO_PALETTE_SHIFT = 2;
/* Runs are stored eight bytes at a time. */
static const uint64_t FILL_PATTERN = 0x0101010101010101u;
static const size_t FILL_SLACK = sizeof(uint64_t) - 1;

/* palette_entry:
 *  One 6-bit entry from 8-bit red, green and blue.
 */
static void palette_entry(RGB *entry, int r, int g, int b)
{
   entry->r = static_cast<unsigned char>(r >> TO_PALETTE_SHIFT);
   entry->g = static_cast<unsigned char>(g >> TO_PALETTE_SHIFT);
   entry->b = static_cast<unsigned char>(b >> TO_PALETTE_SHIFT);
}

/* head_is:
 *  Whether the file's first n bytes can be read and pass the test: a file
 *  of another form is then left before it is read whole.
 */
static int head_is(const char *filename, size_t n, int (*test)(const unsigned char *, size_t))
{
   unsigned char head[PCX_HEADER_SIZE];
   if (n > sizeof head)
      return 0;
   FILE *f = fopen(filename, "rb");
   if (!f)
      return 0;
   const size_t got = fread(head, 1, n, f);
   fclose(f);
   return got == n && test(head, n);
}

static int bmp_head_is_plain(const unsigned char *head, size_t n)
{
   BMP_HEADER header;
   return read_bmp_header(head, n, &header, nullptr) && header.info_size == WIN_INFO_SIZE &&
          header.bits == INDEX_BITS && header.coding == CODING_RGB;
}

static int pcx_head_is_plain(const unsigned char *head, size_t n)
{
   PCX_HEADER header;
   return read_pcx_header(head, n, &header, nullptr) && pcx_is_allegro_layout(&header) &&
          header.planes == 1;
}

/* suited_file:
 *  The whole file, of at most `largest` bytes, where its head passes the
 *  test (see head_is); NULL for a file of another form or one not read.
 */
static unsigned char *suited_file(const char *filename, size_t head_size,
                                  int (*test)(const unsigned char *, size_t), long long largest,
                                  size_t *size)
{
   if (!head_is(filename, head_size, test))
      return nullptr;
   return read_whole_file(filename, largest, size, nullptr);
}

/* make_row_table:
 *  Room for the pointers to h rows; 0 when memory runs out.
 */
static int make_row_table(INDEX_ROWS *rows, int64_t w, int64_t h)
{
   rows->w = static_cast<int>(w);
   rows->h = static_cast<int>(h);
   rows->rows =
      static_cast<const unsigned char **>(malloc(sizeof(unsigned char *) * static_cast<size_t>(h)));
   return rows->rows != nullptr;
}

/* plain_bmp_rows:
 *  The rows (stored bottom-up, each padded to 4 bytes) and the colour table
 *  of a bitmap that bmp_data_is_safe has let through as it is, when it is
 *  one of the plain form: 40-byte header, 8 bits a pixel, uncompressed, and
 *  the pixels right after a colour table of the entries it claims (all 256
 *  where it claims 0). 0 for any other.
 */
static int plain_bmp_rows(const unsigned char *data, size_t size, INDEX_ROWS *rows, RGB *pal)
{
   BMP_HEADER header;
   if (!read_bmp_header(data, size, &header, nullptr) || header.info_size != WIN_INFO_SIZE ||
       header.bits != INDEX_BITS || header.coding != CODING_RGB || header.height <= 0 ||
       header.data_offset < BMP_COLOURS_AT)
      return 0;
   const size_t table = header.data_offset - BMP_COLOURS_AT;
   const size_t count = table / BMP_COLOUR_BYTES;
   const uint32_t claimed = get_le32(data + BMP_COLOURS_USED_AT);
   if (table % BMP_COLOUR_BYTES != 0 || count > PAL_SIZE ||
       count != (claimed == 0 ? static_cast<size_t>(PAL_SIZE) : claimed))
      return 0;
   const size_t row_bytes = static_cast<size_t>(bmp_row_bytes(header.width, INDEX_BITS));
   if (size - header.data_offset < row_bytes * static_cast<size_t>(header.height) ||
       !make_row_table(rows, header.width, header.height))
      return 0;
   for (size_t i = 0; i < count; i++) {
      const unsigned char *c = data + BMP_COLOURS_AT + BMP_COLOUR_BYTES * i;
      palette_entry(&pal[i], c[2], c[1], c[0]);
   }
   const unsigned char *bottom =
      data + header.data_offset + row_bytes * static_cast<size_t>(header.height - 1);
   for (int y = 0; y < rows->h; y++)
      rows->rows[y] = bottom - row_bytes * static_cast<size_t>(y);
   return 1;
}

int bmp_index_rows_of(const unsigned char *data, size_t size, INDEX_ROWS *rows, RGB *pal)
{
   memset(rows, 0, sizeof *rows);
   if (size < BMP_COLOURS_AT || !bmp_head_is_plain(data, size))
      return INDEX_ROWS_UNSUITED;
   unsigned char *rewritten = nullptr;
   size_t bytes_size = 0;
   REASON own;
   clear_reason(&own);
   const unsigned char *bytes = checked_bmp_bytes(data, size, &rewritten, &bytes_size, &own);
   free(rewritten);
   if (bytes == data && own.level == REASON_NONE && plain_bmp_rows(data, size, rows, pal))
      return 0;
   destroy_index_rows(rows);
   return INDEX_ROWS_UNSUITED;
}

int read_bmp_index_rows(const char *filename, INDEX_ROWS *rows, RGB *pal)
{
   memset(rows, 0, sizeof *rows);
   size_t size = 0;
   unsigned char *data =
      suited_file(filename, BMP_COLOURS_AT, bmp_head_is_plain, LARGEST_BMP_FILE, &size);
   if (!data)
      return INDEX_ROWS_UNSUITED;
   if (bmp_index_rows_of(data, size, rows, pal) != 0) {
      free(data);
      return INDEX_ROWS_UNSUITED;
   }
   rows->bytes = data;
   return 0;
}

/* fill_run:
 *  count bytes of value at, eight at a time: up to FILL_SLACK bytes after
 *  them are written too. The rows are decoded in order, so those bytes are
 *  written again by the runs after, or lie in the slack after the last row.
 */
static void fill_run(unsigned char *at, int value, int64_t count)
{
   const uint64_t pattern = FILL_PATTERN * static_cast<unsigned char>(value);
   for (int64_t k = 0; k < count; k += FILL_SLACK + 1)
      memcpy(at + k, &pattern, sizeof pattern);
}

/* decode_pcx_rows:
 *  The run-length stream of a one-plane 8-bit file that pcx_data_is_safe
 *  has let through (every row there in full, no run past a row's end), each
 *  row's first w bytes into one buffer; the stream is left after the
 *  pixels. 0 when memory runs out.
 */
static int decode_pcx_rows(const PCX_HEADER *header, BYTE_CURSOR *stream, INDEX_ROWS *rows)
{
   const size_t w = static_cast<size_t>(header->width);
   const size_t h = static_cast<size_t>(header->height);
   unsigned char *pixels = static_cast<unsigned char *>(malloc(w * h + FILL_SLACK));
   rows->bytes = pixels;
   if (!pixels || !make_row_table(rows, header->width, header->height))
      return 0;
   for (size_t y = 0; y < h; y++) {
      unsigned char *row = pixels + w * y;
      rows->rows[y] = row;
      int64_t x = 0;
      while (x < header->bytes_per_line) {
         int c = next_byte(stream);
         int64_t count = 1;
         if ((c & PCX_RUN_FLAGS) == PCX_RUN_FLAGS) {
            count = c & PCX_RUN_COUNT_MASK;
            c = next_byte(stream);
         }
         if (c == EOF)
            return 0;
         const int64_t end = x + count;
         const int64_t kept = (end < header->width ? end : header->width) - x;
         if (kept > 0)
            fill_run(row + x, c, kept);
         x = end;
      }
   }
   return 1;
}

int pcx_index_rows_of(const unsigned char *data, size_t size, INDEX_ROWS *rows, RGB *pal)
{
   memset(rows, 0, sizeof *rows);
   PCX_HEADER header;
   REASON own;
   clear_reason(&own);
   int taken = read_pcx_header(data, size, &header, nullptr) && pcx_is_allegro_layout(&header) &&
               header.planes == 1 && pcx_data_is_safe(data, size, &own) && own.level == REASON_NONE;
   BYTE_CURSOR stream = {data, size, PCX_HEADER_SIZE};
   taken = taken && decode_pcx_rows(&header, &stream, rows);
   if (taken) {
      /* A palette noted as neither missing nor cut short is all there after
         the first mark byte past the pixels, where Allegro reads it. */
      const unsigned char *mark = pcx_palette_mark(data, size, stream.at);
      for (int i = 0; i < PCX_PALETTE_ENTRIES; i++) {
         const unsigned char *c = mark + 1 + PCX_ENTRY_SIZE * i;
         palette_entry(&pal[i], c[0], c[1], c[2]);
      }
   }
   if (taken)
      return 0;
   destroy_index_rows(rows);
   return INDEX_ROWS_UNSUITED;
}

int read_pcx_index_rows(const char *filename, INDEX_ROWS *rows, RGB *pal)
{
   memset(rows, 0, sizeof *rows);
   size_t size = 0;
   unsigned char *data =
      suited_file(filename, PCX_HEADER_SIZE, pcx_head_is_plain, LARGEST_PCX_FILE, &size);
   if (!data)
      return INDEX_ROWS_UNSUITED;
   const int result = pcx_index_rows_of(data, size, rows, pal);
   free(data);
   return result;
}

void destroy_index_rows(INDEX_ROWS *rows)
{
   free(rows->rows);
   free(rows->bytes);
   memset(rows, 0, sizeof *rows);
}

BITMAP *bitmap_of_index_rows(const INDEX_ROWS *rows)
{
   BITMAP *bmp = create_bitmap_ex(INDEX_BITS, rows->w, rows->h);
   if (!bmp)
      return nullptr;
   for (int y = 0; y < rows->h; y++)
      memcpy(bmp->line[y], rows->rows[y], static_cast<size_t>(rows->w));
   return bmp;
}
