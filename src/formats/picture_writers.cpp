/* FILE_PICTUREs written in their own values: a palette picture's 8-bit
 * entries as they are, true colour as it is.
 *
 * Allegro's BMP and PCX writers, which the viewer's saves use, take 0..63
 * palettes and widen each entry again as they write it. Their layouts are
 * fixed (a BMP's 256-entry table right after its 40-byte header; a PCX's
 * 16-colour map in its header and its 256-colour palette as the last bytes
 * of the file), so a palette picture is written by them and its entries are
 * then put in those places as the file holds them. A JPEG of a palette
 * picture is made from its colours in 8 bits.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats_internal.h"

static const int PALETTE_DEPTH = 8;
static const int TRUE_COLOUR_DEPTH = 24;
static const off_t BMP_TABLE_AT = 54;
static const size_t BMP_ENTRY_BYTES = 4;
static const off_t PCX_MAP_AT = 16;
static const int PCX_MAP_COLOURS = 16;

static int is_palette_picture(const FILE_PICTURE *picture)
{
   return picture->bmp && bitmap_color_depth(picture->bmp) == PALETTE_DEPTH;
}

/* The entries cut to Allegro's 6 bits, for its writers. */
static void allegro_palette(const FILE_PICTURE *picture, RGB *pal)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      pal[i].r = static_cast<unsigned char>(picture->pal[i].r >> PALETTE_SHIFT);
      pal[i].g = static_cast<unsigned char>(picture->pal[i].g >> PALETTE_SHIFT);
      pal[i].b = static_cast<unsigned char>(picture->pal[i].b >> PALETTE_SHIFT);
      pal[i].filler = 0;
   }
}

/* put_bytes:
 *  The bytes written over the file's at `at` (from its end where at is
 *  negative); 0, or 1 with the reason.
 */
static int put_bytes(const char *filename, off_t at, const unsigned char *bytes, size_t size,
                     REASON *reason)
{
   const int fd = open(filename, O_WRONLY | O_CLOEXEC);
   struct stat st;
   int failed = fd < 0 || fstat(fd, &st) != 0;
   const off_t place = !failed && at < 0 ? st.st_size + at : at;
   failed = failed || place < 0 || pwrite(fd, bytes, size, place) != static_cast<ssize_t>(size);
   const int error = errno ? errno : EIO;
   if (fd >= 0 && close(fd) != 0 && !failed)
      failed = 1;
   if (failed)
      refuse_errno(reason, error);
   return failed;
}

static void rgb_bytes(const FILE_COLOUR *colours, int count, unsigned char *out)
{
   for (int i = 0; i < count; i++) {
      out[RGB_SAMPLES * i] = colours[i].r;
      out[RGB_SAMPLES * i + 1] = colours[i].g;
      out[RGB_SAMPLES * i + 2] = colours[i].b;
   }
}

/* write_with_allegro:
 *  The format's own writer (Allegro's, through the checked stream); a
 *  palette picture with its entries cut to 6 bits, put right afterwards.
 */
static int write_with_allegro(const char *extension, const char *filename,
                              const FILE_PICTURE *picture, const WRITE_OPTIONS *options,
                              REASON *reason)
{
   PALETTE pal;
   allegro_palette(picture, pal);
   return find_format(extension)->write(filename, picture->bmp, pal, options, reason);
}

int write_bmp_picture(const char *filename, const FILE_PICTURE *picture,
                      const WRITE_OPTIONS *options, REASON *reason)
{
   if (write_with_allegro("bmp", filename, picture, options, reason) != 0)
      return 1;
   if (!is_palette_picture(picture))
      return 0;
   unsigned char table[BMP_ENTRY_BYTES * PAL_SIZE] = {0};
   for (int i = 0; i < PAL_SIZE; i++) {
      table[BMP_ENTRY_BYTES * i] = picture->pal[i].b;
      table[BMP_ENTRY_BYTES * i + 1] = picture->pal[i].g;
      table[BMP_ENTRY_BYTES * i + 2] = picture->pal[i].r;
   }
   return put_bytes(filename, BMP_TABLE_AT, table, sizeof table, reason);
}

int write_pcx_picture(const char *filename, const FILE_PICTURE *picture,
                      const WRITE_OPTIONS *options, REASON *reason)
{
   if (write_with_allegro("pcx", filename, picture, options, reason) != 0)
      return 1;
   if (!is_palette_picture(picture))
      return 0;
   unsigned char map[RGB_SAMPLES * PCX_MAP_COLOURS];
   unsigned char palette[RGB_SAMPLES * PAL_SIZE];
   rgb_bytes(picture->pal, PCX_MAP_COLOURS, map);
   rgb_bytes(picture->pal, PAL_SIZE, palette);
   return put_bytes(filename, PCX_MAP_AT, map, sizeof map, reason) ||
          put_bytes(filename, -static_cast<off_t>(sizeof palette), palette, sizeof palette, reason);
}

/* A 24-bit bitmap of a palette picture's colours; NULL when memory runs out. */
static BITMAP *true_colour_of(const FILE_PICTURE *picture)
{
   BITMAP *from = picture->bmp;
   BITMAP *to = create_bitmap_ex(TRUE_COLOUR_DEPTH, from->w, from->h);
   for (int y = 0; to && y < from->h; y++) {
      for (int x = 0; x < from->w; x++) {
         const FILE_COLOUR &c = picture->pal[from->line[y][x]];
         _putpixel24(to, x, y, makecol24(c.r, c.g, c.b));
      }
   }
   return to;
}

int write_jpeg_picture(const char *filename, const FILE_PICTURE *picture,
                       const WRITE_OPTIONS *options, REASON *reason)
{
   if (!is_palette_picture(picture))
      return find_format("jpg")->write(filename, picture->bmp, nullptr, options, reason);
   BITMAP *colours = true_colour_of(picture);
   if (!colours) {
      refuse_no_memory(reason);
      return 1;
   }
   const int failed = find_format("jpg")->write(filename, colours, nullptr, options, reason);
   destroy_bitmap(colours);
   return failed;
}

int write_raw_picture(const char *filename, const FILE_PICTURE *picture, const WRITE_OPTIONS *,
                      REASON *reason)
{
   if (!is_palette_picture(picture)) {
      refuse_not_memory_bitmap(reason);
      return 1;
   }
   unsigned char palette[RGB_SAMPLES * PAL_SIZE];
   rgb_bytes(picture->pal, PAL_SIZE, palette);
   return write_raw_with_palette(filename, picture->bmp, palette, reason);
}
