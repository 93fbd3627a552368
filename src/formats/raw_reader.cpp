/* RAW screenshot reader: the "mhwanh" header, an 8-bit palette and the pixel
 * rows, read once from front to back without seeking.
 *
 * The reader does not look for the end of the file: a byte past the end reads
 * as getc's EOF, whose bits are all ones. A header word cut short is negative,
 * a palette component past the end is stored as 255 and a missing pixel gets
 * index 255.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats_internal.h"
#include "raw_layout.h"
#include "signatures.h"

static const int RAW_IGNORED_WORDS = 4;
static const int RAW_IGNORED_BYTES = 10;
static const unsigned char RAW_MISSING_BYTE = 0xFF; /* EOF's bits, kept in a byte */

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
   return c == EOF ? RAW_MISSING_BYTE : static_cast<unsigned char>(c >> PALETTE_SHIFT);
}

static bool signature_matches(FILE *f)
{
   int bytes[RAW_SIGNATURE_SIZE];
   for (int i = 0; i < RAW_SIGNATURE_SIZE; i++)
      bytes[i] = getc(f);
   for (int i = 0; i < RAW_SIGNATURE_SIZE; i++) {
      if (bytes[i] != RAW_SIGNATURE[i])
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
         for (int c = 0; c < RAW_ENTRY_BYTES; c++)
            getc(f);
      }
   }
}

/* read_bytes:
 *  Fills size bytes from the file; what the file lacks gets index 255,
 *  exactly as byte-by-byte reading with getc would give. Returns how many
 *  bytes the file had.
 */
static size_t read_bytes(FILE *f, unsigned char *dest, size_t size)
{
   const size_t got = fread(dest, 1, size, f);
   if (got < size)
      memset(dest + got, RAW_MISSING_BYTE, size - got);
   return got;
}

/* Rows back to back, as in an 8-bit memory bitmap, are read in one go. */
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
 *  otherwise one fread per row. A file that ends before the last pixel is
 *  noted as damaged, in the row (from 1) where its data ends.
 */
static void read_pixels(FILE *f, BITMAP *bmp, int width, int height, REASON *reason)
{
   if (width <= 0 || height <= 0)
      return;
   const size_t row_size = static_cast<size_t>(width);
   const size_t all = row_size * static_cast<size_t>(height);
   size_t got = 0;
   if (rows_follow_each_other(bmp, row_size)) {
      got = read_bytes(f, bmp->line[0], all);
   } else {
      for (int y = 0; y < height; y++)
         got += read_bytes(f, bmp->line[y], row_size);
   }
   if (got < all)
      note_ends_in_row(reason, static_cast<int>(got / row_size) + 1, height);
}

static FILE *open_raw(const char *filename, REASON *reason)
{
   FILE *f = fopen(filename, "rb");
   if (!f) {
      refuse_errno(reason, errno);
      return nullptr;
   }
   if (!signature_matches(f)) {
      refuse_not_format(reason, "RAW");
      fclose(f);
      return nullptr;
   }
   const int version = read_word(f);
   if (version != RAW_VERSION) {
      refuse_layout(reason, "RAW version %d", version);
      fclose(f);
      return nullptr;
   }
   return f;
}

int read_raw_size(const char *filename, int *w, int *h, REASON *reason)
{
   FILE *f = open_raw(filename, reason);
   if (!f)
      return -1;
   *w = read_word(f);
   *h = read_word(f);
   fclose(f);
   return 0;
}

/* load_raw_with_reason:
 *  The palette is filled before the bitmap is created, so that a file whose
 *  size is refused still leaves its palette behind, as it always has.
 */
BITMAP *load_raw_with_reason(const char *filename, RGB *pal, REASON *reason)
{
   FILE *f = open_raw(filename, reason);
   if (!f)
      return nullptr;
   const int width = read_word(f);
   const int height = read_word(f);
   const int count = read_word(f);
   for (int i = 0; i < RAW_IGNORED_WORDS; i++)
      read_word(f);
   for (int i = 0; i < RAW_IGNORED_BYTES; i++)
      getc(f);
   const bool header_cut = feof(f);

   read_palette(f, count, pal);
   const bool palette_cut = !header_cut && feof(f);
   BITMAP *bmp = nullptr;
   if (!image_size_is_allowed(width, height))
      refuse_claimed_size(reason, width, height);
   else if (!(bmp = create_bitmap(width, height)))
      refuse_no_memory(reason);
   if (bmp) {
      if (header_cut)
         note_ends_in(reason, "header");
      else if (palette_cut)
         note_ends_in(reason, "palette");
      read_pixels(f, bmp, width, height, reason);
   }
   fclose(f);
   return bmp;
}

BITMAP *load_raw(const char *filename, RGB *pal)
{
   return load_raw_with_reason(filename, pal, nullptr);
}
