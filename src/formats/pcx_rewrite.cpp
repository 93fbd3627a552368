/* PCX files of the EGA and CGA years, and uncompressed ones, rewritten for
 * Allegro's reader.
 *
 * Allegro 4.4 reads 8 bits in one plane and 8 bits in three, and decodes every
 * file as run-length encoded whatever its header says. Monochrome, CGA (2 bits),
 * packed 4-bit and planar (1 bit in 2 to 4 planes) files are unpacked here into
 * one index per pixel, under the colours of the header's 16-entry map (or
 * pcxtoppm's standard palette where that map is all black), which go into the
 * 256-colour palette after the pixels. A 4-plane 8-bit file becomes three
 * planes, each sample scaled by the fourth plane as pcxtoppm scales it. The
 * rows are run-length encoded again and the result goes through the same check
 * as any file; nothing here decodes more than the run-length code.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "byte_cursor.h"
#include "formats_internal.h"
#include "pcx_layout.h"

/* pcxtoppm's colours for a file whose header map is all black, in 8 bits. */
static const unsigned char STANDARD_PALETTE[PCX_MAP_ENTRIES * PCX_ENTRY_SIZE] = {
   0,  0,   0,   255, 255, 255, 0,   170, 0,  0,   170, 170, 170, 0,   0,   170,
   0,  170, 170, 170, 0,   170, 170, 170, 85, 85,  85,  85,  85,  255, 85,  255,
   85, 85,  255, 255, 255, 85,  85,  255, 85, 255, 255, 255, 85,  255, 255, 255,
};

/* Samples of a truecolour file, and the plane that scales them. */
static const int COLOUR_PLANES = 3;
static const int SCALE_PLANE = 3;
static const int SCALE_SHIFT = 8;

static const int MOST_RUN = PCX_RUN_COUNT_MASK;
/* A few hundred bytes of a true-colour file cut short may claim a picture at
   the pixel limit, which Allegro then allocates at 24 bits and reduces: the
   rows made up for it may take no more than an 8192 x 8192 8-bit picture. */
static const int64_t MOST_MADE_UP_BYTES = MOST_IMAGE_PIXELS;
/* A rewritten row takes a byte a pixel, and bytes_per_line is a 16-bit field;
   the window's fields allow one pixel more. */
static const int64_t MOST_REWRITTEN_WIDTH = 0xFFFF;
static const size_t FIRST_ROOM = 1 << 16;

/* The raster as it is read: the bytes, and the run being given out. */
struct RASTER_READER {
   BYTE_CURSOR in;
   int encoded;
   int value;
   int64_t left;
};

/* next_sample:
 *  The raster's next byte, or EOF at the end of the file. Runs go on across
 *  planes and rows, as pcxtoppm decodes them.
 */
static int next_sample(RASTER_READER *r)
{
   if (!r->encoded)
      return next_byte(&r->in);
   while (r->left == 0) {
      const int c = next_byte(&r->in);
      if (c == EOF)
         return EOF;
      r->left = 1;
      r->value = c;
      if ((c & PCX_RUN_FLAGS) == PCX_RUN_FLAGS) {
         r->left = c & PCX_RUN_COUNT_MASK;
         r->value = next_byte(&r->in);
         if (r->value == EOF)
            return EOF;
      }
   }
   r->left--;
   return r->value;
}

/* read_row:
 *  n bytes of the raster; those past the end of the file are 0. 0 when the
 *  file ended in them.
 */
static int read_row(RASTER_READER *r, unsigned char *row, int64_t n)
{
   for (int64_t i = 0; i < n; i++) {
      const int c = next_sample(r);
      if (c == EOF) {
         memset(row + i, 0, static_cast<size_t>(n - i));
         return 0;
      }
      row[i] = static_cast<unsigned char>(c);
   }
   return 1;
}

/* The rewritten file as it grows. */
struct OUTPUT {
   unsigned char *data;
   size_t size, room;
};

static int put_byte(OUTPUT *out, int c)
{
   if (out->size == out->room) {
      const size_t room = out->room * 2;
      unsigned char *data = static_cast<unsigned char *>(realloc(out->data, room));
      if (!data)
         return 0;
      out->data = data;
      out->room = room;
   }
   out->data[out->size++] = static_cast<unsigned char>(c);
   return 1;
}

/* put_runs:
 *  One plane of a row, run-length encoded; a single byte with both top bits
 *  set is a run of one.
 */
static int put_runs(OUTPUT *out, const unsigned char *p, int64_t n)
{
   int64_t i = 0;
   while (i < n) {
      int run = 1;
      while (i + run < n && run < MOST_RUN && p[i + run] == p[i])
         run++;
      if (run > 1 || (p[i] & PCX_RUN_FLAGS) == PCX_RUN_FLAGS) {
         if (!put_byte(out, PCX_RUN_FLAGS | run))
            return 0;
      }
      if (!put_byte(out, p[i]))
         return 0;
      i += run;
   }
   return 1;
}

static int put_zero_runs(OUTPUT *out, int64_t n)
{
   for (; n > 0; n -= MOST_RUN) {
      const int64_t run = n < MOST_RUN ? n : MOST_RUN;
      if (!put_byte(out, PCX_RUN_FLAGS | static_cast<int>(run)) || !put_byte(out, 0))
         return 0;
   }
   return 1;
}

/* unpack_indices:
 *  One index per pixel from a row of bits in one plane, or of 1 bit in
 *  several: plane k gives bit k of the index.
 */
static void unpack_indices(const PCX_HEADER *h, const unsigned char *row, unsigned char *indices)
{
   const int64_t bpl = h->bytes_per_line;
   for (int64_t x = 0; x < h->width; x++) {
      int index = 0;
      if (h->planes == 1) {
         const int64_t bit = x * h->bits;
         const int shift = 8 - h->bits - static_cast<int>(bit % 8);
         index = (row[bit / 8] >> shift) & ((1 << h->bits) - 1);
      } else {
         for (int k = 0; k < h->planes; k++)
            index |= ((row[k * bpl + x / 8] >> (7 - x % 8)) & 1) << k;
      }
      indices[x] = static_cast<unsigned char>(index);
   }
}

/* scale_by_fourth_plane:
 *  The three colour planes of a 4-plane row, each sample times the fourth
 *  plane's over 256, as pcxtoppm gives them.
 */
static void scale_by_fourth_plane(const PCX_HEADER *h, const unsigned char *row,
                                  unsigned char *planes)
{
   const int64_t bpl = h->bytes_per_line;
   for (int p = 0; p < COLOUR_PLANES; p++) {
      for (int64_t x = 0; x < h->width; x++)
         planes[p * h->width + x] = static_cast<unsigned char>(
            (row[p * bpl + x] * row[SCALE_PLANE * bpl + x]) >> SCALE_SHIFT);
   }
}

static int is_true_colour(const PCX_HEADER *h)
{
   return h->bits == 8 && h->planes > 1;
}

/* put_rows:
 *  Every row of the raster as Allegro reads it: one plane of indices (or
 *  the 8-bit samples as they are), or three of colour samples. *complete
 *  is the rows the file holds in full.
 */
static int put_rows(OUTPUT *out, const PCX_HEADER *h, RASTER_READER *raster, int64_t *complete)
{
   const int64_t in_size = h->bytes_per_line * h->planes;
   const int64_t out_planes = is_true_colour(h) ? COLOUR_PLANES : 1;
   unsigned char *row = static_cast<unsigned char *>(calloc(static_cast<size_t>(in_size), 1));
   unsigned char *put =
      static_cast<unsigned char *>(malloc(static_cast<size_t>(h->width * out_planes)));
   int ok = row && put;
   *complete = 0;
   for (int64_t y = 0; ok && y < h->height; y++) {
      if (*complete < y) {
         /* The file has ended: the rest is rows of index 0, written as runs
            without being unpacked, so that a header claiming more rows than
            the file holds costs little more than the rows it holds. */
         ok = put_zero_runs(out, h->width * out_planes);
         continue;
      }
      if (read_row(raster, row, in_size))
         *complete = y + 1;
      if (h->bits == 8 && h->planes == 4)
         scale_by_fourth_plane(h, row, put);
      else if (h->bits == 8)
         for (int64_t p = 0; p < out_planes; p++)
            memcpy(put + p * h->width, row + p * h->bytes_per_line, static_cast<size_t>(h->width));
      else
         unpack_indices(h, row, put);
      for (int64_t p = 0; ok && p < out_planes; p++)
         ok = put_runs(out, put + p * h->width, h->width);
   }
   free(put);
   free(row);
   return ok;
}

/* header_colours:
 *  The colours of a file of 16 colours or fewer: its header map's, or the
 *  standard palette where the map is all black; the entries past the
 *  layout's colours stay black.
 */
static void header_colours(const unsigned char *data, const PCX_HEADER *h, unsigned char *palette)
{
   const unsigned char *map = data + PCX_COLOUR_MAP_AT;
   const size_t map_size = PCX_MAP_ENTRIES * PCX_ENTRY_SIZE;
   int black = 1;
   for (size_t i = 0; i < map_size; i++)
      black = black && map[i] == 0;
   const size_t used = (static_cast<size_t>(1) << (h->bits * h->planes)) * PCX_ENTRY_SIZE;
   memcpy(palette, black ? STANDARD_PALETTE : map, used);
}

/* palette_after_pixels:
 *  The 256 colours of an uncompressed 8-bit file: after the mark that
 *  follows the pixels, or after the one 769 bytes before the end (where
 *  ZSoft puts the palette, past anything between). Entries the file lacks
 *  stay black. 0 when the file goes on past the pixels without a mark in
 *  either place.
 */
static int palette_after_pixels(const unsigned char *data, size_t size, size_t pixels_end,
                                unsigned char *palette, REASON *reason)
{
   size_t at = pixels_end;
   if (at >= size) {
      note_ends_before(reason, "256-colour palette");
      return 1;
   }
   if (data[at] != PCX_PALETTE_MARK) {
      if (size - at < PCX_PALETTE_SIZE || data[size - PCX_PALETTE_SIZE] != PCX_PALETTE_MARK) {
         refuse(reason, "has no 256-colour palette after its pixels");
         return 0;
      }
      at = size - PCX_PALETTE_SIZE;
   }
   const size_t held = size - at - 1;
   const size_t wanted = PCX_PALETTE_SIZE - 1;
   memcpy(palette, data + at + 1, held < wanted ? held : wanted);
   if (held < wanted)
      note_ends_in(reason, "256-colour palette");
   return 1;
}

/* put_header:
 *  The source's header, as the run-length encoded file of 8 bits in one or
 *  three planes that the rows are rewritten into.
 */
static void put_header(unsigned char *out, const unsigned char *data, const PCX_HEADER *h)
{
   memcpy(out, data, PCX_HEADER_SIZE);
   out[PCX_ENCODING_AT] = PCX_RLE;
   out[PCX_BITS_AT] = 8;
   out[PCX_PLANES_AT] = static_cast<unsigned char>(is_true_colour(h) ? COLOUR_PLANES : 1);
   memset(out + PCX_XMIN_AT, 0, 4);
   const unsigned xmax = static_cast<unsigned>(h->width - 1),
                  ymax = static_cast<unsigned>(h->height - 1);
   out[PCX_XMAX_AT] = static_cast<unsigned char>(xmax);
   out[PCX_XMAX_AT + 1] = static_cast<unsigned char>(xmax >> 8);
   out[PCX_YMAX_AT] = static_cast<unsigned char>(ymax);
   out[PCX_YMAX_AT + 1] = static_cast<unsigned char>(ymax >> 8);
   out[PCX_BYTES_PER_LINE_AT] = static_cast<unsigned char>(h->width);
   out[PCX_BYTES_PER_LINE_AT + 1] = static_cast<unsigned char>(h->width >> 8);
}

/* put_palette:
 *  The mark and the 256 entries Allegro reads after the rows of an 8-bit
 *  file. 0 when the palette cannot be where the layout keeps it.
 */
static int put_palette(OUTPUT *out, const unsigned char *data, size_t size, const PCX_HEADER *h,
                       size_t pixels_end, int *ok, REASON *reason)
{
   unsigned char palette[PCX_PALETTE_SIZE - 1] = {};
   if (h->bits < 8)
      header_colours(data, h, palette);
   else if (!palette_after_pixels(data, size, pixels_end, palette, reason))
      return 0;
   *ok = *ok && put_byte(out, PCX_PALETTE_MARK);
   for (unsigned char c : palette)
      *ok = *ok && put_byte(out, c);
   return 1;
}

unsigned char *rewrite_pcx_for_allegro(const unsigned char *data, size_t size, size_t *out_size,
                                       REASON *reason)
{
   *out_size = 0;
   PCX_HEADER h;
   if (!read_pcx_header(data, size, &h, reason) || pcx_is_allegro_layout(&h))
      return nullptr;
   if (h.width > MOST_REWRITTEN_WIDTH) {
      refuse(reason, "PCX rows of %lld pixels are not read (%lld at most)",
             static_cast<long long>(h.width), static_cast<long long>(MOST_REWRITTEN_WIDTH));
      return nullptr;
   }
   /* The room grows with what is written, so that a header claiming more
      rows than the file holds costs only their runs of zeros. */
   OUTPUT out = {nullptr, PCX_HEADER_SIZE, FIRST_ROOM};
   out.data = static_cast<unsigned char *>(malloc(out.room));
   if (!out.data) {
      refuse_errno(reason, ENOMEM);
      return nullptr;
   }
   put_header(out.data, data, &h);
   RASTER_READER raster = {{data, size, PCX_HEADER_SIZE}, h.encoding == PCX_RLE, 0, 0};
   int64_t complete = 0;
   int ok = put_rows(&out, &h, &raster, &complete);
   if (is_true_colour(&h) && (h.height - complete) * h.width * COLOUR_PLANES > MOST_MADE_UP_BYTES) {
      free(out.data);
      refuse(reason,
             "ends in row %lld of %lld, too early to make up the rest of a picture this large",
             static_cast<long long>(complete) + 1, static_cast<long long>(h.height));
      return nullptr;
   }
   if (complete < h.height)
      note_ends_in_row(reason, complete + 1, h.height);
   if (!is_true_colour(&h) && !put_palette(&out, data, size, &h, raster.in.at, &ok, reason)) {
      free(out.data);
      return nullptr;
   }
   if (!ok) {
      free(out.data);
      refuse_errno(reason, ENOMEM);
      return nullptr;
   }
   *out_size = out.size;
   return out.data;
}
