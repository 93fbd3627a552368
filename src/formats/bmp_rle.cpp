/* The one walk of a BMP run-length stream (RLE8, RLE4 and OS/2's RLE24),
 * for the check that guards Allegro's reader and for the decoder of the
 * streams Allegro must not be given.
 *
 * A stream is a list of two-byte steps: a count and a value (RLE24's value
 * takes three bytes), or a zero count and an escape: end of line, end of
 * bitmap, a delta (two more bytes) or an absolute run of that many pixels,
 * padded to a 16-bit word. Each step reads at least two bytes, so the walk is
 * as long as the stream at most, whatever the header claims.
 */
#include <cstdio>

#include "bmp_layout.h"
#include "byte_cursor.h"
#include "formats_internal.h"

/* Escape codes of an RLE stream, after a zero count. */
static const int RLE_END_OF_LINE = 0;
static const int RLE_END_OF_BITMAP = 1;
static const int RLE_DELTA = 2;

static const int RLE24_BYTES = 3;

/* An end-of-bitmap code or a delta lets a few bytes of RLE stand for an
   image of any size, and Allegro allocates and clears the whole bitmap, with
   a row pointer for each row, before it reads the stream. RLE images whose
   bitmap takes more than one of the readers' largest images, 8192 rows of
   8192 pixels of 8 bits with their row pointers, are refused: a tall and
   narrow image of the same pixels needs far more row pointers, an RLE24 one
   three bytes a pixel (in the decoded file and in Allegro's bitmap both),
   and this keeps the load of a small file within a fraction of a second.
   A JPEG or PNG inside a BMP is held to the same bound. */
static const int64_t ROW_POINTER_BYTES = sizeof(unsigned char *);
static const int64_t LARGEST_RLE_SIDE = 8192;
static const int64_t LARGEST_RLE_BITMAP_BYTES =
   LARGEST_RLE_SIDE * (LARGEST_RLE_SIDE + ROW_POINTER_BYTES);

int stand_in_size_is_allowed(int64_t width, int64_t height, int bytes_per_pixel, const char *what,
                             REASON *reason)
{
   if (width > 0 && height > 0 && width <= LARGEST_RLE_BITMAP_BYTES / bytes_per_pixel &&
       height <= LARGEST_RLE_BITMAP_BYTES / (width * bytes_per_pixel + ROW_POINTER_BYTES))
      return 1;
   refuse(reason, "%s of %lld x %lld pixels, more than a %lld x %lld 8-bit image takes", what,
          static_cast<long long>(width), static_cast<long long>(height),
          static_cast<long long>(LARGEST_RLE_SIDE), static_cast<long long>(LARGEST_RLE_SIDE));
   return 0;
}

int rle_size_is_allowed(int64_t width, int64_t height, int bits, REASON *reason)
{
   return stand_in_size_is_allowed(width, height, bits == 24 ? RLE24_BYTES : 1, "RLE image",
                                   reason);
}

/* What one step of an RLE walk leads to. */
enum RLE_STEP { RLE_REFUSE, RLE_GO_ON, RLE_COMPLETE };

/* Where the walk is. */
struct RLE_WALK {
   BYTE_CURSOR c;
   const RLE_IMAGE *image;
   int64_t x, row; /* row counted from the top */
   REASON *reason;
};

/* The stream ends in the row the walk is in, counted in the file's order. */
static RLE_STEP cut_short(const RLE_WALK *w)
{
   refuse_ends_in_row(w->reason, w->image->height - w->row, w->image->height);
   return RLE_REFUSE;
}

static RLE_STEP run_past_row(const RLE_WALK *w)
{
   refuse_run_past_row(w->reason, w->image->height - w->row);
   return RLE_REFUSE;
}

/* absolute_run_bytes:
 *  Bytes that an absolute run of count pixels takes in the stream: RLE8 and
 *  RLE24 pad their bytes, RLE4 its nibbles, to a whole 16-bit word.
 */
static size_t absolute_run_bytes(int bits, int count)
{
   const size_t n = static_cast<size_t>(count);
   if (bits == 4)
      return (n + 3) / 4 * 2;
   const size_t bytes = n * static_cast<size_t>(bits / 8);
   return bytes + (bytes & 1);
}

/* put_pixel:
 *  Stores pixel i of a run at the walk's place, when the image has room for
 *  it; value holds the index, or blue, green and red.
 */
static void put_pixel(const RLE_WALK *w, int64_t x, const unsigned char *value)
{
   const RLE_IMAGE *image = w->image;
   if (!image->out || x >= image->width)
      return;
   unsigned char *row =
      image->out + static_cast<size_t>(image->height - 1 - w->row) * image->out_row_bytes;
   if (image->bits == 24) {
      for (int i = 0; i < RLE24_BYTES; i++)
         row[x * RLE24_BYTES + i] = value[i];
   } else {
      row[x] = value[0];
   }
}

/* count pixels of one value; RLE4 gives two nibbles in turn. */
static RLE_STEP encoded_run(RLE_WALK *w, int count)
{
   unsigned char value[RLE24_BYTES] = {0, 0, 0};
   const int value_bytes = w->image->bits == 24 ? RLE24_BYTES : 1;
   for (int i = 0; i < value_bytes; i++) {
      const int b = next_byte(&w->c);
      if (b == EOF)
         return cut_short(w);
      value[i] = static_cast<unsigned char>(b);
   }
   if (w->x + count > w->image->row_limit)
      return run_past_row(w);
   const unsigned char high = value[0] >> 4, low = value[0] & 15;
   for (int i = 0; i < count; i++) {
      const unsigned char nibble = i & 1 ? low : high;
      put_pixel(w, w->x + i, w->image->bits == 4 ? &nibble : value);
   }
   w->x += count;
   return RLE_GO_ON;
}

static RLE_STEP absolute_run(RLE_WALK *w, int count)
{
   const size_t bytes = absolute_run_bytes(w->image->bits, count);
   if (w->x + count > w->image->row_limit)
      return run_past_row(w);
   if (w->c.size - w->c.at < bytes)
      return cut_short(w);
   const unsigned char *p = w->c.data + w->c.at;
   for (int i = 0; i < count; i++) {
      if (w->image->bits == 4) {
         const unsigned char nibble = i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4;
         put_pixel(w, w->x + i, &nibble);
      } else {
         put_pixel(w, w->x + i, p + static_cast<size_t>(i) * (w->image->bits / 8));
      }
   }
   w->c.at += bytes;
   w->x += count;
   return RLE_GO_ON;
}

static RLE_STEP escape_step(RLE_WALK *w, int code)
{
   if (code == RLE_END_OF_LINE) {
      w->x = 0;
      return --w->row < 0 ? RLE_COMPLETE : RLE_GO_ON;
   }
   if (code == RLE_END_OF_BITMAP)
      return RLE_COMPLETE;
   if (code == RLE_DELTA) {
      const int dx = next_byte(&w->c), dy = next_byte(&w->c);
      if (dy == EOF)
         return cut_short(w);
      w->x += dx;
      w->row -= dy;
      if (w->x > w->image->row_limit || w->row < 0) {
         refuse(w->reason, "RLE delta leaves the image");
         return RLE_REFUSE;
      }
      return RLE_GO_ON;
   }
   return absolute_run(w, code);
}

int rle_stream_is_sound(const unsigned char *data, size_t size, size_t start,
                        const RLE_IMAGE *image, REASON *reason)
{
   RLE_WALK w = {{data, size, start}, image, 0, image->height - 1, reason};
   RLE_STEP step = RLE_GO_ON;
   while (step == RLE_GO_ON) {
      const int count = next_byte(&w.c);
      const int code = count > 0 ? 0 : next_byte(&w.c);
      if (count == EOF || code == EOF)
         step = cut_short(&w);
      else
         step = count > 0 ? encoded_run(&w, count) : escape_step(&w, code);
   }
   return step == RLE_COMPLETE;
}
