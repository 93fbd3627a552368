/* FILE_PICTUREs written in their own values: a palette picture's 8-bit
 * entries as they are, true colour as it is.
 *
 * Allegro's BMP and PCX writers, which the viewer's saves use, take 0..63
 * palettes and widen each entry again as they write it. Their layouts are
 * fixed (a BMP's 256-entry table right after its 40-byte header; a PCX's
 * 16-colour map in its header and its 256-colour palette as the last bytes
 * of the file), so a palette picture is written by them into memory, its
 * entries are put in those places as the file holds them, and only then is
 * the file sent to its output: a pipe or a device takes no second look. A
 * JPEG of a palette picture is made from its colours in 8 bits.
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
 *  The bytes written over a memory file's at `at` (from its end where at is
 *  negative); 0, or 1 with the reason.
 */
static int put_bytes(int fd, off_t at, const unsigned char *bytes, size_t size, REASON *reason)
{
   struct stat st;
   errno = 0;
   int failed = fstat(fd, &st) != 0;
   const off_t place = !failed && at < 0 ? st.st_size + at : at;
   failed = failed || place < 0 || pwrite(fd, bytes, size, place) != static_cast<ssize_t>(size);
   if (failed)
      refuse_errno(reason, errno ? errno : EIO);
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

typedef int (*PALETTE_PLACES_PROC)(int fd, const FILE_PICTURE *picture, REASON *reason);

/* send_to:
 *  A memory file's bytes written to filename as the format writers write a
 *  file (made, or emptied first); 0, or 1 with the reason.
 */
static int send_to(const char *filename, int from, REASON *reason)
{
   const int fd = open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
   if (fd < 0) {
      refuse_errno(reason, errno);
      return 1;
   }
   int failed = send_memory_file(from, fd, reason);
   if (close(fd) != 0 && !failed) {
      refuse_errno(reason, errno);
      failed = 1;
   }
   return failed;
}

/* write_with_allegro:
 *  The format's own writer (Allegro's, through the checked stream), to
 *  filename for true colour; a palette picture with its entries cut to 6
 *  bits into memory, where put_places writes them as they are, then sent.
 */
static int write_with_allegro(const char *extension, const char *filename,
                              const FILE_PICTURE *picture, const WRITE_OPTIONS *options,
                              PALETTE_PLACES_PROC put_places, REASON *reason)
{
   const IMAGE_FORMAT *format = find_format(extension);
   PALETTE pal;
   allegro_palette(picture, pal);
   if (!is_palette_picture(picture))
      return format->write(filename, picture->bmp, pal, options, reason);
   const int memory = make_memory_file(reason);
   if (memory < 0)
      return 1;
   char path[MEMORY_FILE_PATH_SIZE];
   memory_file_path(memory, path, sizeof path);
   const int failed = format->write(path, picture->bmp, pal, options, reason) != 0 ||
                      put_places(memory, picture, reason) != 0 ||
                      send_to(filename, memory, reason) != 0;
   close(memory);
   return failed;
}

static int put_bmp_table(int fd, const FILE_PICTURE *picture, REASON *reason)
{
   unsigned char table[BMP_ENTRY_BYTES * PAL_SIZE] = {0};
   for (int i = 0; i < PAL_SIZE; i++) {
      table[BMP_ENTRY_BYTES * i] = picture->pal[i].b;
      table[BMP_ENTRY_BYTES * i + 1] = picture->pal[i].g;
      table[BMP_ENTRY_BYTES * i + 2] = picture->pal[i].r;
   }
   return put_bytes(fd, BMP_TABLE_AT, table, sizeof table, reason);
}

static int put_pcx_palettes(int fd, const FILE_PICTURE *picture, REASON *reason)
{
   unsigned char map[RGB_SAMPLES * PCX_MAP_COLOURS];
   unsigned char palette[RGB_SAMPLES * PAL_SIZE];
   rgb_bytes(picture->pal, PCX_MAP_COLOURS, map);
   rgb_bytes(picture->pal, PAL_SIZE, palette);
   return put_bytes(fd, PCX_MAP_AT, map, sizeof map, reason) ||
          put_bytes(fd, -static_cast<off_t>(sizeof palette), palette, sizeof palette, reason);
}

int write_bmp_picture(const char *filename, const FILE_PICTURE *picture,
                      const WRITE_OPTIONS *options, REASON *reason)
{
   return write_with_allegro("bmp", filename, picture, options, put_bmp_table, reason);
}

int write_pcx_picture(const char *filename, const FILE_PICTURE *picture,
                      const WRITE_OPTIONS *options, REASON *reason)
{
   return write_with_allegro("pcx", filename, picture, options, put_pcx_palettes, reason);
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
