/* BMP and PCX files in their own values, through the same checked bytes as
 * the viewer's readers: the file read once, rewritten where Allegro does not
 * read its layout, checked, and read by Allegro at 8 bits for a palette file
 * (its indices are the viewer's) or at 24 or 32 for true colour. Allegro
 * gives a palette in 6 bits; the 8-bit entries are taken here from the very
 * bytes it read them from, by its own rules: a BMP's table is read while an
 * entry's three bytes lie before the pixels, whatever the header says it
 * holds, and a PCX's 256 colours after the first mark byte past the pixels,
 * over the header's 16, a component past the end black. The rewritings
 * carry the 8-bit colours over as they are (a BMP's table, the PCX header's
 * map or the standard colours that stand for an all-black one).
 *
 * BMP pixels of 16 and 32 bits and bit fields are read from the file
 * itself (bmp_fields_picture.cpp), widened by the one rule, alpha kept.
 */
#include <cstdlib>

#include "bmp_layout.h"
#include "formats_internal.h"
#include "pcx_layout.h"

static const int PALETTE_DEPTH = 8;
static const size_t ENTRY_BYTES = 3;

/* How one format's file is read. */
struct PICTURE_FORMAT {
   long long most_bytes;
   const unsigned char *(*checked_bytes)(const unsigned char *data, size_t size,
                                         unsigned char **rewritten, size_t *bytes_size,
                                         REASON *reason);
   BITMAP *(*load)(const unsigned char *bytes, size_t size, RGB *pal, REASON *reason);
   int (*depth)(const unsigned char *bytes, size_t size);
   void (*colours)(const unsigned char *bytes, size_t size, FILE_COLOUR *pal);
   /* the reading of the forms that do not go through Allegro: -1 for the
      others; NULL where there are none */
   int (*read_own)(const unsigned char *data, size_t size, FILE_PICTURE *picture, REASON *reason);
   int (*index_rows)(const unsigned char *data, size_t size, INDEX_ROWS *rows, RGB *pal);
};

/* bmp_table_colours:
 *  The colour table of checked bytes, blue, green, red, in entries of 4
 *  bytes (3 under an OS/2 1.x header) from the end of the headers to the
 *  pixels.
 */
static void bmp_table_colours(const unsigned char *bytes, size_t size, FILE_COLOUR *pal)
{
   BMP_HEADER h;
   if (!read_bmp_header(bytes, size, &h, nullptr))
      return;
   const size_t room = h.data_offset - h.headers_end;
   for (size_t i = 0; i < PAL_SIZE && i * h.colour_bytes + ENTRY_BYTES <= room; i++) {
      const unsigned char *c = bytes + h.headers_end + i * h.colour_bytes;
      pal[i] = FILE_COLOUR{c[2], c[1], c[0]};
   }
}

/* pcx_colours:
 *  The header's 16 colours, then the 256-colour palette over them where
 *  there is one, each of its components past the end of the file 0.
 */
static void pcx_colours(const unsigned char *bytes, size_t size, FILE_COLOUR *pal)
{
   const unsigned char *map = bytes + PCX_COLOUR_MAP_AT;
   for (int i = 0; i < PCX_MAP_ENTRIES; i++, map += PCX_ENTRY_SIZE)
      pal[i] = FILE_COLOUR{map[0], map[1], map[2]};
   PCX_HEADER h;
   if (!read_pcx_header(bytes, size, &h, nullptr))
      return;
   const size_t pixels_end = pcx_rows_end(bytes, size, &h, nullptr);
   const unsigned char *mark = pixels_end ? pcx_palette_mark(bytes, size, pixels_end) : nullptr;
   if (!mark)
      return;
   const size_t at = static_cast<size_t>(mark + 1 - bytes);
   unsigned char entries[PCX_PALETTE_SIZE - 1] = {};
   for (size_t i = 0; i < sizeof entries && at + i < size; i++)
      entries[i] = bytes[at + i];
   for (int i = 0; i < PCX_PALETTE_ENTRIES; i++) {
      const unsigned char *c = entries + PCX_ENTRY_SIZE * i;
      pal[i] = FILE_COLOUR{c[0], c[1], c[2]};
   }
}

/* read_plain_picture:
 *  A plain 8-bit file straight from its checked bytes, without Allegro's
 *  reader (index_rows.cpp), as that reader would give it; -1 for every other
 *  file, which Allegro then reads.
 */
static int read_plain_picture(const unsigned char *data, size_t size, const PICTURE_FORMAT *format,
                              FILE_PICTURE *picture)
{
   INDEX_ROWS rows;
   PALETTE six_bits;
   if (format->index_rows(data, size, &rows, six_bits) != 0)
      return -1;
   picture->bmp = bitmap_of_index_rows(&rows);
   destroy_index_rows(&rows);
   if (!picture->bmp)
      return -1;
   format->colours(data, size, picture->pal);
   return 0;
}

/* read_through_allegro:
 *  The checked bytes read by Allegro at the depth their header calls for,
 *  put back at once, and a palette picture's 8-bit colours.
 */
static int read_through_allegro(const unsigned char *data, size_t size,
                                const PICTURE_FORMAT *format, FILE_PICTURE *picture, REASON *reason)
{
   unsigned char *rewritten = nullptr;
   size_t bytes_size = 0;
   const unsigned char *bytes = format->checked_bytes(data, size, &rewritten, &bytes_size, reason);
   if (bytes) {
      const int depth = format->depth(bytes, bytes_size);
      const int old_depth = get_color_depth();
      PALETTE six_bits;
      set_color_depth(depth);
      picture->bmp = format->load(bytes, bytes_size, six_bits, reason);
      set_color_depth(old_depth);
      if (picture->bmp && depth == PALETTE_DEPTH)
         format->colours(bytes, bytes_size, picture->pal);
   }
   free(rewritten);
   return picture->bmp ? 0 : 1;
}

static int read_checked_picture(const char *filename, const PICTURE_FORMAT *format,
                                FILE_PICTURE *picture, REASON *reason)
{
   size_t size = 0;
   unsigned char *data = read_whole_file(filename, format->most_bytes, &size, reason);
   if (!data)
      return 1;
   int result = format->read_own ? format->read_own(data, size, picture, reason) : -1;
   if (result < 0)
      result = read_plain_picture(data, size, format, picture);
   if (result < 0)
      result = read_through_allegro(data, size, format, picture, reason);
   free(data);
   return result;
}

int read_bmp_picture(const char *filename, FILE_PICTURE *picture, REASON *reason)
{
   static const PICTURE_FORMAT bmp = {LARGEST_BMP_FILE, checked_bmp_bytes, load_bmp_bytes,
                                      bmp_header_depth, bmp_table_colours, read_bmp_fields_picture,
                                      bmp_index_rows_of};
   return read_checked_picture(filename, &bmp, picture, reason);
}

int read_pcx_picture(const char *filename, FILE_PICTURE *picture, REASON *reason)
{
   static const PICTURE_FORMAT pcx = {LARGEST_PCX_FILE, checked_pcx_bytes, load_pcx_bytes,
                                      pcx_header_depth, pcx_colours,       nullptr,
                                      pcx_index_rows_of};
   return read_checked_picture(filename, &pcx, picture, reason);
}
