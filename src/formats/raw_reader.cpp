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
#include <initializer_list>

#include "formats_internal.h"
#include "raw_layout.h"
#include "signatures.h"

static const int RAW_IGNORED_WORDS = 4;
static const int RAW_IGNORED_BYTES = 10;
static const unsigned char RAW_MISSING_BYTE = 0xFF; /* EOF's bits, kept in a byte */
static const int PALETTE_DEPTH = 8;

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
 *  Reads one 8-bit palette component. EOF kept in a byte keeps all its bits,
 *  so a component past the end is 255.
 */
static unsigned char read_component(FILE *f)
{
   const int c = getc(f);
   return c == EOF ? RAW_MISSING_BYTE : static_cast<unsigned char>(c);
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
 *  Reads count entries of red, green and blue into pal, the file's bytes as
 *  they are, and gives how many of their components the file held before it
 *  ended. The palette holds 256 entries; the bytes of any further entries
 *  are read and dropped, so that the pixel rows are still found right after
 *  the palette data.
 */
static int read_palette(FILE *f, int count, FILE_COLOUR *pal)
{
   int held = 0;
   for (int i = 0; i < count; i++) {
      if (i < PAL_SIZE) {
         for (unsigned char *c : {&pal[i].r, &pal[i].g, &pal[i].b}) {
            *c = read_component(f);
            held += !feof(f);
         }
      } else {
         for (int c = 0; c < RAW_ENTRY_BYTES; c++)
            getc(f);
      }
   }
   return held;
}

/* six_bit_palette:
 *  The palette as load_raw has always given it: each byte >> 2, and 255
 *  for a component past the end (EOF shifted keeps all its bits).
 */
static void six_bit_palette(const FILE_COLOUR *own, int count, int held, RGB *pal)
{
   const int entries = count < PAL_SIZE ? count : PAL_SIZE;
   for (int i = 0; i < entries; i++) {
      const int first = i * RAW_ENTRY_BYTES;
      const unsigned char *in[RAW_ENTRY_BYTES] = {&own[i].r, &own[i].g, &own[i].b};
      unsigned char *out[RAW_ENTRY_BYTES] = {&pal[i].r, &pal[i].g, &pal[i].b};
      for (int c = 0; c < RAW_ENTRY_BYTES; c++)
         *out[c] = first + c < held ? static_cast<unsigned char>(*in[c] >> PALETTE_SHIFT)
                                    : RAW_MISSING_BYTE;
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

/* The palette a RAW file gives: its entries' bytes, how many entries the
   header claims and how many components the file held of those read. */
struct RAW_PALETTE {
   FILE_COLOUR entries[PAL_SIZE];
   int count, held;
};

/* read_raw:
 *  The bitmap of the given depth, and the palette, which is filled before
 *  the bitmap is created, so that a file whose size is refused still leaves
 *  its palette behind, as it always has.
 */
static BITMAP *read_raw(const char *filename, int depth, RAW_PALETTE *palette, REASON *reason)
{
   palette->count = palette->held = 0;
   FILE *f = open_raw(filename, reason);
   if (!f)
      return nullptr;
   const int width = read_word(f);
   const int height = read_word(f);
   palette->count = read_word(f);
   for (int i = 0; i < RAW_IGNORED_WORDS; i++)
      read_word(f);
   for (int i = 0; i < RAW_IGNORED_BYTES; i++)
      getc(f);
   const bool header_cut = feof(f);

   palette->held = read_palette(f, palette->count, palette->entries);
   const bool palette_cut = !header_cut && feof(f);
   BITMAP *bmp = nullptr;
   if (!image_size_is_allowed(width, height))
      refuse_claimed_size(reason, width, height);
   else if (!(bmp = create_bitmap_ex(depth, width, height)))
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

BITMAP *load_raw_with_reason(const char *filename, RGB *pal, REASON *reason)
{
   RAW_PALETTE palette;
   BITMAP *bmp = read_raw(filename, get_color_depth(), &palette, reason);
   six_bit_palette(palette.entries, palette.count, palette.held, pal);
   return bmp;
}

BITMAP *load_raw(const char *filename, RGB *pal)
{
   return load_raw_with_reason(filename, pal, nullptr);
}

/* read_raw_picture:
 *  The same pixels as load_raw at 8 bits, and the palette's bytes as they
 *  are: a component past the end is 255, as in load_raw, and the entries
 *  past the header's count are left black.
 */
int read_raw_picture(const char *filename, FILE_PICTURE *picture, REASON *reason)
{
   RAW_PALETTE palette;
   picture->bmp = read_raw(filename, PALETTE_DEPTH, &palette, reason);
   const int entries = palette.count < PAL_SIZE ? palette.count : PAL_SIZE;
   for (int i = 0; i < entries; i++)
      picture->pal[i] = palette.entries[i];
   return picture->bmp ? 0 : 1;
}
